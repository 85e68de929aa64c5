// Where a restore writes: each target path is walked from a directory held
// open, one component at a time, so that nothing swapped on the way is
// followed (platform/directory_handle.h). This object keeps the handles of
// the last path walked (the next file usually shares most of it), the
// directories the run created or was given rows for, and the links it
// restored, which no later path of the run may pass through.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/directory_handle.h"

// A target path: a start directory named by the person (or a drive's root)
// and the stored components below it.
struct TargetPath {
    std::string start;                 // stored or native path the walk starts from
    std::vector<std::string> directories;  // components between start and name
    std::string name;                  // the last component
    platform::LinkRule rule = platform::LinkRule::FollowNone;
    std::string display;               // the whole path, for log lines
};

// Splits the stored path `file` into root and components. False, with
// `reason` set, when a component could lead elsewhere than its place: "."
// or "..", or one holding "/" or a NUL byte; empty components are dropped.
bool StoredComponents(const std::string& file, std::string& root,
                      std::vector<std::string>& components, std::string& reason);

class RestorePlaces {
public:
    // Forgets every handle and note of the previous run; `log` receives
    // the lines of this one.
    void Reset(LogFunction log);

    // The held directory of `directories` below `start` (the start itself
    // when empty), making missing levels when `create`. Null, logged with
    // `file` (the stored path restored), when it cannot be reached. The
    // handle stays valid until the next call.
    const platform::DirectoryHandle* Open(const TargetPath& target,
                                          const std::vector<std::string>& directories,
                                          bool create, const std::string& file);
    // The directory `target` goes into.
    const platform::DirectoryHandle* OpenParent(const TargetPath& target, const std::string& file) {
        return Open(target, target.directories, true, file);
    }
    // The handle Open returned last, kept open for as long as the caller
    // holds it (another thread may write into it meanwhile).
    std::shared_ptr<const platform::DirectoryHandle> Held() const { return chain_.back(); }
    // Whether this run made the directory Open returned last: whatever
    // stands in it, the run put there.
    bool HeldIsFresh() const { return chainFresh_.back(); }
    // Whether `key` (the start and the names, each after a NUL) is a
    // directory the run made or has a row for.
    bool IsNoted(const std::string& key) const { return directories_.count(key) != 0; }

    // True (logged) when the target's directories pass through a link this
    // run restored.
    bool PassesThroughRestoredLink(const TargetPath& target, const std::string& file);
    void NoteRestoredLink(const TargetPath& target);
    // A stored directory row for `target` itself: its mode (0: none stored)
    // and times are set by Finish.
    void NoteDirectoryRow(const TargetPath& target, unsigned mode, uint64_t lastAccess,
                          uint64_t lastWrite);

    // After every file is written: deepest first, each directory this run
    // created or has a row for gets its stored permission bits and times (an
    // existing directory only with `overwrite`); one created without a row
    // gets the default mode.
    void Finish(bool overwrite);

private:
    struct DirectoryNote {
        std::string start;
        std::vector<std::string> components;
        platform::LinkRule rule = platform::LinkRule::FollowNone;
        bool created = false;
        bool hasRow = false;
        unsigned mode = 0;
        uint64_t lastAccess = 0, lastWrite = 0;
    };
    static std::string KeyOf(const std::string& start, const std::vector<std::string>& names,
                             size_t count);
    static std::string DisplayOf(const std::string& start, const std::vector<std::string>& names,
                                 size_t count);
    void LogRefusal(const std::string& file, int error, const std::string& at,
                    platform::LinkRule rule) const;
    void FinishDirectory(const DirectoryNote& note, bool overwrite);
    template <typename... Args>
    void Log(const char* format, Args... args) const {
        if (log_) log_(format, args...);
    }

    LogFunction log_ = nullptr;
    // The handles of the last walk: chain_[0] is the start, chain_[i] the
    // directory of chainNames_[i - 1].
    std::string chainStart_;
    std::vector<std::string> chainNames_;
    std::vector<std::shared_ptr<platform::DirectoryHandle>> chain_;
    std::vector<bool> chainFresh_;
    std::map<std::string, DirectoryNote> directories_;
    std::unordered_set<std::string> restoredLinks_;
};
