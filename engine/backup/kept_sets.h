// The previous full sets a job keeps beside its current set. The newest copy
// lies in "backup" below the backup directory, as it always has; older ones
// in "backup.YYYYMMDD-HHMMSS" directories named after their last write, so
// that the names sort by age. Several jobs may share these directories: only
// the job's own set files are moved or removed. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/log.h"

struct Retention {
    // Full sets kept, the current one included: 1 keeps no copy, 2 one copy
    // in "backup", N also N - 2 dated ones.
    int keepFullSets = 2;
    // The most bytes the copies may hold together; 0: no bound. The oldest
    // copies go first; the current set never counts.
    uint64_t keepHistoryBytes = 0;
};

class KeptSets {
public:
    KeptSets(std::string backupDirectory, std::string jobName, LogFunction log);

    // Every run, before the set is opened: a rotation that a crash or power
    // cut stopped is finished (see MoveSet). True when there was one; the
    // run then starts a new set and rotates no further.
    bool FinishStoppedRotation();
    // Before a full: the copy in "backup" moves to a dated directory of its
    // own, and the current set moves into "backup". Nothing is removed, so a
    // full that fails costs no copy. Every move is logged when it fails.
    void RotateBeforeFull();
    // After a full that finished: the copies beyond what `retention` keeps
    // are removed, oldest first.
    void PruneAfterFull(const Retention& retention);

    // The directories holding a copy of the job's set, newest first.
    std::vector<std::string> CopyDirectories() const;

private:
    // Moves the job's set from one directory to another. The catalog moves
    // first and is the move's commit point: a directory whose set has lost
    // its catalog to the other one (StoppedMove) is a move to finish, never
    // a set to delete or to start anew beside its blob files. Each table
    // moves before its journal, and each step reaches the disk before the
    // next one depends on it. False when a file could not be moved.
    bool MoveSet(const std::string& from, const std::string& to);
    bool MoveSetFile(const std::string& from, const std::string& to);
    // Whether `from` holds what a stopped MoveSet to `to` left: set files
    // but no catalog, while `to` has the catalog and none of those names.
    bool StoppedMove(const std::string& from, const std::string& to) const;
    // The names of the dated directories, in listing order.
    std::vector<std::string> DatedNames() const;
    // The newest dated copy, or "" when there is none.
    std::string NewestDatedDirectory() const;
    void RemoveSetFiles(const std::string& directory);
    uint64_t SetBytesIn(const std::string& directory) const;
    // "backup.YYYYMMDD-HHMMSS" for a copy last written at `lastWrite`.
    std::string DatedDirectoryFor(const std::string& copy) const;

    std::string backupDirectory_;
    std::string jobName_;
    LogFunction log_;
};
