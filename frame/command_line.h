// The command line and the start-up shared by both modes.
#pragma once

#include <string>

class SettingsFile;

// The usage text shown for an unknown option (caption "Usage").
extern const char* const kUsageText;

// Exit statuses of the program: the run finished; it stopped or could not
// start; the command line was not understood.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitBadUsage = 2;

// Splits `commandLine` (the arguments without the program name, joined by
// blanks) and fills `jobText` with the text after "-J". True to go on; false
// to end the program after the usage box, for an option other than "-J" or a
// word before any "-J"; `exitCode` (when given) is then 0 for "-?" and
// kExitBadUsage for anything else.
bool ParseCommandLine(const std::string& commandLine, std::string& jobText, int* exitCode = nullptr);

// Joins argv[1..] with single blanks, the form ParseCommandLine reads.
std::string JoinArguments(int argc, char** argv);

// Hands WriteLog to the window's `settings`, writes the start line, sets the
// per-user key path and records the executable's path under "Program". True
// to go on.
bool InitProgram(SettingsFile& settings);
