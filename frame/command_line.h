// The command line of the program and its exit statuses.
#pragma once

#include <string>

// The usage text shown for an unknown option (caption "Usage").
extern const char* const kUsageText;

// Exit statuses of the program: the run finished; it stopped or could not
// start; the command line was not understood; the run finished but left out
// something it was asked to back up.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitBadUsage = 2;
inline constexpr int kExitLeftOut = 3;

// Splits `commandLine` (the arguments without the program name, joined by
// blanks) and fills `jobText` with the text after "-J". True to go on; false
// to end the program after the usage box, for an option other than "-J" or a
// word before any "-J"; `exitCode` (when given) is then 0 for "-?" and
// kExitBadUsage for anything else.
bool ParseCommandLine(const std::string& commandLine, std::string& jobText, int* exitCode = nullptr);

// Joins argv[1..] with single blanks, the form ParseCommandLine reads.
std::string JoinArguments(int argc, char** argv);
