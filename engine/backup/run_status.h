// The progress of a backup run as others see it: the run keeps it in
// "<job>.status" beside its lock file (written whole and renamed into place,
// a few times a second at most), and marks it finished, stopped or failed at
// its end. The window reads it to show the run. It holds no secret: no
// password, no file contents.
#pragma once

#include <cstdint>
#include <string>

struct RunStatus {
    std::string state;  // kRunRunning and the others below
    std::string job;
    long pid = 0;
    int64_t started = 0;  // seconds since 1970, UTC
    int64_t updated = 0;
    std::string source;   // the selection being walked
    std::string current;  // the file being stored or last looked at
    uint64_t filesSeen = 0;
    uint64_t bytesSeen = 0;
    uint64_t filesStored = 0;
    uint64_t bytesStored = 0;      // native bytes of the stored files
    uint64_t bytesCompressed = 0;  // what they take in the set
    uint64_t filesSkipped = 0;     // unchanged, or not readable
    uint64_t bytesSkipped = 0;
    uint64_t filesExcluded = 0;     // left out by the job's exclude rules
    uint64_t bytesExcluded = 0;
    // What the run before saw and how long it took; 0 when unknown.
    uint64_t previousFilesSeen = 0;
    uint64_t previousBytesSeen = 0;
    int64_t previousSeconds = 0;
    // Why a failed run failed, when it found the set damaged; and since when
    // (seconds since 1970, UTC) the runs find it so: the first run that did.
    std::string reason;
    int64_t damagedSince = 0;
};

inline constexpr const char* kRunRunning = "running";
inline constexpr const char* kRunFinished = "finished";
inline constexpr const char* kRunStopped = "stopped";  // by the user or a signal
inline constexpr const char* kRunFailed = "failed";    // ended on a failure

// One "Name=value" line per field. Control characters in texts become '?',
// so a file name cannot add lines.
std::string FormatRunStatus(const RunStatus& status);
// False when the text has no state line; unknown lines are ignored.
bool ParseRunStatus(const std::string& text, RunStatus& status);

// The fraction of the work done, from the previous run's totals: bytes seen
// of the bytes the last run saw (files when it saw no bytes), below 1 while
// running. -1 when there is nothing to compare with.
double RunFraction(const RunStatus& status);
// The seconds left at that pace after `elapsed` seconds; -1 when unknown.
int64_t SecondsLeft(const RunStatus& status, int64_t elapsed);
