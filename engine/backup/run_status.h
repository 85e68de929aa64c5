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
    uint64_t filesUnchanged = 0;   // as the set holds them: not stored again
    uint64_t bytesSkipped = 0;
    uint64_t filesExcluded = 0;     // left out by the job's exclude rules
    uint64_t bytesExcluded = 0;
    // What the run before saw and how long it took; 0 when unknown.
    uint64_t previousFilesSeen = 0;
    uint64_t previousBytesSeen = 0;
    int64_t previousSeconds = 0;
    // Why a failed run failed, when it found the set damaged; and since when
    // (seconds since 1970, UTC) the runs find it so: the first run that did.
    // A failed or stopped run always has a reason.
    std::string reason;
    int64_t damagedSince = 0;
    // What the run was asked to back up and could not, by kind, and the
    // first few of them (kLeftOutTextItems, "; " between them).
    uint64_t leftOutFiles = 0;        // not readable (or not storable: a path too long)
    uint64_t leftOutDirectories = 0;  // not listable
    uint64_t leftOutSelections = 0;   // naming nothing, or not usable
    uint64_t leftOutShares = 0;       // not reachable
    uint64_t leftOutChanged = 0;      // changed while read: stored as read, or not at all
    std::string leftOutText;
    // The last good run (this one, or one before it): when it ended, what
    // it stored; lastGoodTime 0 when there was none.
    int64_t lastGoodTime = 0;
    uint64_t lastGoodFiles = 0;
    uint64_t lastGoodBytes = 0;

    uint64_t LeftOut() const {
        return leftOutFiles + leftOutDirectories + leftOutSelections + leftOutShares + leftOutChanged;
    }
};

// A good run finished and left out nothing it was asked to back up.
bool IsGoodRun(const RunStatus& status);

// The kinds of what a run leaves out.
enum class LeftOutKind { File, Directory, Selection, Share, Changed };
inline constexpr size_t kLeftOutTextItems = 3;
// Counts one item of `kind`; the first few keep their `text` too.
void AddLeftOut(RunStatus& status, LeftOutKind kind, const std::string& text);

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
