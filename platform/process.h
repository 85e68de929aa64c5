// Starting other programs with an argument vector, never through a shell.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform {

// Runs `argv` (argv[0] looked up on PATH), feeds it `input` on standard
// input, collects standard output and standard error, and waits for it. It
// gets this process's environment plus `environment`.
// Returns 0 and the exit code (128 + signal when it was killed) in
// `exitCode`, or an errno value when it could not be started.
int RunCommand(const std::vector<std::string>& argv, const std::string& input,
               std::string& output, std::string& errorOutput, int& exitCode,
               const std::map<std::string, std::string>& environment = {});

// Runs `argv` (argv[0] looked up on PATH) with every standard stream on
// /dev/null and waits for it: for commands that leave daemons behind, which
// would hold an output pipe open. 0 and the exit code, or an errno value.
int RunCommandQuietly(const std::vector<std::string>& argv, int& exitCode);

// Starts `argv` (argv[0] a path, or looked up on PATH) as a detached process
// in a new session, in `workingDirectory`, with this process's environment
// plus `environment`, its standard streams on /dev/null, and returns without
// waiting. The child is reaped in the background. 0, or an errno value.
int SpawnDetached(const std::vector<std::string>& argv, const std::string& workingDirectory,
                  const std::map<std::string, std::string>& environment = {});

// Whether a process with this id exists.
bool ProcessExists(long pid);

// This process's id.
long CurrentProcessId();

// Makes every heap block of 1 MiB or more its own mapping, given back to the
// system when freed. The allocator otherwise raises that threshold to the
// largest block freed, and each worker thread's arena then keeps what its
// largest files needed: measured on a first backup of /usr/include and
// /usr/share with zstd on 15 threads, a peak of 240 MB against 165 MB.
// Call once, first thing in main.
void ReturnLargeBlocksPromptly();

// The processors this process may run on (its affinity), at least 1.
int UsableProcessors();

// Whether this process has the rights to start system services (root).
bool MayStartServices();

}  // namespace platform
