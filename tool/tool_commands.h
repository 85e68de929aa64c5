// The commands of keldra-tool. Each takes the words after its command word
// and returns the exit code: kExitSuccess, kExitFailure (the work failed; the
// reason is on standard error) or kExitUsage (bad arguments).
#pragma once

#include <string>
#include <vector>

#include "tool/tool_arguments.h"

using Words = std::vector<std::string>;

int RunListCommand(const Words& args);
int RunVerifyCommand(const Words& args);
int RunRestoreCommand(const Words& args);
int RunCompactCommand(const Words& args);
int RunDumpCommand(const Words& args);
int RunSalvageCommand(const Words& args);
int RunChangesCommand(const Words& args);
int RunSetsCommand(const Words& args);
int RunStatusCommand(const Words& args);
int RunPreviewCommand(const Words& args);

// The full help text (for --help, on standard output).
std::string HelpText();
// Reports bad usage on standard error: the problem, then a pointer to --help.
// Returns kExitUsage.
int UsageError(const std::string& problem);
// Reports a failure on standard error ("keldra-tool: " and the text).
// Returns kExitFailure.
int Failure(const std::string& problem);
// Whether `args` asks for help (a word "--help" or "-h" before any "--").
bool AsksForHelp(const Words& args);
