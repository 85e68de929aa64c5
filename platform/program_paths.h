// Where the program lives: its executable, its directory and its settings file.
#pragma once

#include <string>

namespace platform {

// The running executable's full native path (from /proc/self/exe).
std::string ExecutablePath();

// Where the settings and the log live, in this order: $KELDRA_HOME when set
// and not empty; the executable's directory when it holds the settings file
// (a portable or build copy); else the per-user $XDG_CONFIG_HOME/keldra, with
// the log in $XDG_STATE_HOME/keldra. $KELDRA_LOG_DIR, when set, moves the log
// in every case (a scheduled run of a per-user copy gets it from its line).
// No trailing slash (except for "/" itself). Creates nothing.
struct ProgramLocations {
    std::string programDirectory;
    std::string logDirectory;
    bool perUser = false;  // the XDG case
};
ProgramLocations FindProgramLocations();

// The program directory of FindProgramLocations; in the per-user case it is
// created (mode 0700, with any missing parents) when missing.
std::string ProgramDirectory();

// The log directory of FindProgramLocations, created (mode 0700) when it is
// not the program directory and is missing.
std::string LogDirectoryPath();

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
