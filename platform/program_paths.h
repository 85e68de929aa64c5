// Where the program lives: its executable, its directory and its settings file.
#pragma once

#include <string>

namespace platform {

// The running executable's full native path (from /proc/self/exe).
std::string ExecutablePath();

// The program directory: $KELDRA_HOME when set and not empty, else the
// executable's directory. No trailing slash (except for "/" itself).
std::string ProgramDirectory();

// The settings file: the executable's file name with its extension replaced by
// "ini" (".ini" appended when it has none), in the program directory.
std::string SettingsPath();

// Makes SettingsPath use `executableName` in place of the running
// executable's name: a companion program reads the main program's settings.
// Call before the first SettingsPath.
void UseSettingsOf(const std::string& executableName);

// The settings-path rule on its own, for an executable file name.
std::string SettingsFileName(const std::string& executableName);

// The machine's name, at most `maxLength` characters; empty when unknown.
std::string ComputerName(size_t maxLength);

// The value of an environment variable, empty when unset.
std::string EnvironmentValue(const char* name);

}  // namespace platform
