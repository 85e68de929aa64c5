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

// After "-J N": run the job only when its latest scheduled run was missed
// (the catch-up line of the crontab; app/missed_run.h).
inline constexpr const char* kIfMissedOption = "--if-missed";

// Splits `commandLine` (the arguments without the program name, joined by
// blanks) and fills `jobText` with the text after "-J". True to go on; false
// to end the program after the usage box, for an option other than "-J" or a
// word before any "-J"; `exitCode` (when given) is then 0 for "-?" and
// kExitBadUsage for anything else. kIfMissedOption sets `ifMissed`; it is
// bad usage where `ifMissed` is null or no job is named.
bool ParseCommandLine(const std::string& commandLine, std::string& jobText, int* exitCode = nullptr,
                      bool* ifMissed = nullptr);

// True when `commandLine` is "--log N" (N a job number), which opens the
// window on job N's Log page: what a desktop notification's action runs.
// `jobText` is then N.
bool ParseLogPageRequest(const std::string& commandLine, std::string& jobText);

// Joins argv[1..] with single blanks, the form ParseCommandLine reads.
std::string JoinArguments(int argc, char** argv);
