/*
 * Simulates a power cut for tests: it logs unsynced writes, truncations and name changes, and at a
 * chosen event undoes a random part of them and kills the process. The Before functions count an
 * event first and, where old content is at stake, log it while it can still be read. The After
 * functions log new names or drop what a sync has settled. All share one Disk and take no lock
 * themselves; Hold hands out its mutex.
 */
#include "platform/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace platform::power {
namespace {

constexpr int64_t kSector = 512;

// Unset, empty or partly numeric text gives the fallback: "50%" counts as no number.
long long Number(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

std::string Text(const char* name) {
    const char* text = std::getenv(name);
    return text ? text : "";
}

std::string ParentOf(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// One write or truncation since the file's last sync.
struct FileChange {
    bool truncate = false;
    int64_t offset = 0;       // a write's position, a truncation's new length
    std::string bytes;        // what a write wrote
    std::string replaced;     // the bytes it replaced (a truncation: those it cut off)
    // The length before the change. Undoing a write cuts the file back to it, which removes
    // appended bytes.
    int64_t oldLength = 0;
};

struct TrackedFile {
    int fd = -1;  // our own read-write descriptor of the file
    // Oldest first; CutFile undoes them from the back.
    std::vector<FileChange> changes;
};

enum class NameKind { Create, Rename, Unlink, MakeDirectory };

// One name change since the last sync of the directories it changed.
struct NameChange {
    NameKind kind;
    std::string a, b;      // the name (a rename: from a to b)
    std::string stash;     // the file that b (a rename) or a (an unlink) named before
    std::set<std::string> unsynced;  // directories not yet synced since
};

struct Disk {
    std::string scope = Text("KELDRA_TEST_POWER_SCOPE");
    long long cutAt = Number("KELDRA_TEST_POWER_CUT_AT", 0);
    std::string countFile = Text("KELDRA_TEST_POWER_COUNT");
    unsigned long long seed = static_cast<unsigned long long>(Number("KELDRA_TEST_POWER_SEED", 1));
    int keep = static_cast<int>(Number("KELDRA_TEST_POWER_KEEP", 50));
    int tear = static_cast<int>(Number("KELDRA_TEST_POWER_TEAR", 20));
    // Members are initialised in declaration order, so this must stay below scope, cutAt and
    // countFile. With a count file and no cut, a run goes to its end and writes its event total,
    // which gives the range of useful cutAt values.
    bool active = !scope.empty() && (cutAt > 0 || !countFile.empty());
    std::mutex mutex;
    long long events = 0;
    long long stashed = 0;
    // Keyed by device and inode, so several descriptors of one file share a log and a rename does
    // not split it.
    std::map<std::pair<dev_t, ino_t>, TrackedFile> files;
    std::vector<NameChange> names;

    std::string StashDirectory() const { return scope + "/.power-stash"; }
};

Disk& TheDisk() {
    static Disk* disk = [] {
        Disk* made = new Disk;  // never destroyed: threads may still call in at exit
        if (made->active) {
            // Runs at a normal exit. SIGKILL skips it, so Cut removes the stash itself and a run
            // that was cut writes no count.
            std::atexit([] {
                Disk& d = TheDisk();
                std::error_code ignored;
                std::filesystem::remove_all(d.StashDirectory(), ignored);
                if (d.countFile.empty()) return;
                if (FILE* out = std::fopen(d.countFile.c_str(), "w")) {
                    std::fprintf(out, "%lld\n", d.events);
                    std::fclose(out);
                }
            });
        }
        return made;
    }();
    return *disk;
}

// 0 never succeeds and 100 always does, yet each call draws one number.
bool Chance(std::mt19937_64& random, int percent) {
    return static_cast<int>(random() % 100) < percent;
}

void PutAt(int fd, const std::string& bytes, int64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

// A negative count reads nothing, and the end of the file shortens the result.
std::string GetAt(int fd, int64_t offset, int64_t count) {
    std::string bytes(static_cast<size_t>(std::max<int64_t>(0, count)), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// Name changes: a consistent subset stays, the others are undone, last first.
void CutNames(Disk& disk, std::mt19937_64& random) {
    std::vector<bool> kept(disk.names.size());
    // Names touched by an undone change. Later changes to them, or to anything below them, must be
    // undone too: when the making of directory d is lost, a file created as d/f cannot stay.
    std::set<std::string> dropped;
    const auto touchesDropped = [&](const std::string& name) {
        if (name.empty()) return false;
        for (const std::string& gone : dropped)
            if (name == gone || name.rfind(gone + "/", 0) == 0) return true;
        return false;
    };
    for (size_t i = 0; i < disk.names.size(); ++i) {
        const NameChange& change = disk.names[i];
        kept[i] = Chance(random, disk.keep) && !touchesDropped(change.a) && !touchesDropped(change.b);
        if (!kept[i]) {
            dropped.insert(change.a);
            if (!change.b.empty()) dropped.insert(change.b);
        }
    }
    // For "create t, rename t to f", the rename is undone first, which brings t back for the
    // unlink to remove. In the other order the unlink would find nothing and t would be left over.
    for (size_t i = disk.names.size(); i-- > 0;) {
        if (kept[i]) continue;
        const NameChange& change = disk.names[i];
        std::error_code ignored;
        switch (change.kind) {
            case NameKind::Create: ::unlink(change.a.c_str()); break;
            // Moving the file back frees the name b, which link needs, as it does not replace an
            // existing name.
            case NameKind::Rename:
                ::rename(change.b.c_str(), change.a.c_str());
                if (!change.stash.empty()) ::link(change.stash.c_str(), change.b.c_str());
                break;
            case NameKind::Unlink:
                if (!change.stash.empty()) ::link(change.stash.c_str(), change.a.c_str());
                break;
            case NameKind::MakeDirectory: std::filesystem::remove_all(change.a, ignored); break;
        }
    }
}

// One file back to its synced bytes, then a subset of its unsynced changes
// in a shuffled order, writes possibly torn at a sector boundary.
void CutFile(Disk& disk, TrackedFile& file, std::mt19937_64& random) {
    // Going backwards, each step meets the file as its change left it. For 600 bytes written at
    // 700 into a 1000-byte file, the 300 replaced bytes go back and the length returns to 1000.
    for (auto it = file.changes.rbegin(); it != file.changes.rend(); ++it) {
        // A write gets its old bytes back and loses what it added past the
        // old end; a truncation gets back what it cut off.
        if (!it->truncate) PutAt(file.fd, it->replaced, it->offset);
        if (::ftruncate(file.fd, static_cast<off_t>(it->oldLength)) != 0) continue;
        if (it->truncate) PutAt(file.fd, it->replaced, it->offset);
    }
    std::vector<const FileChange*> kept;
    for (const FileChange& change : file.changes)
        if (Chance(random, disk.keep)) kept.push_back(&change);
    // With keep at 100 every change is put back in its order and untorn, so just the process is
    // lost. Below that, overlapping writes can land in either order.
    if (disk.keep < 100) std::shuffle(kept.begin(), kept.end(), random);
    for (const FileChange* change : kept) {
        if (change->truncate) {
            (void)::ftruncate(file.fd, static_cast<off_t>(change->offset));
            continue;
        }
        int64_t from = change->offset, to = change->offset + static_cast<int64_t>(change->bytes.size());
        // The first boundary after the start, even if the write starts on one, so neither piece is
        // empty. For bytes 1000 to 3000 it is 1024, and boundaries is 4: 1024, 1536, 2048 and
        // 2560. A cut at 1536 keeps either 1000 to 1536 or 1536 to 3000.
        const int64_t firstBoundary = (from / kSector + 1) * kSector;
        if (disk.keep < 100 && firstBoundary < to && Chance(random, disk.tear)) {
            const int64_t boundaries = (to - 1 - firstBoundary) / kSector + 1;
            const int64_t cut = firstBoundary + static_cast<int64_t>(random() % boundaries) * kSector;
            if (random() % 2 == 0) to = cut;
            else from = cut;
        }
        PutAt(file.fd, change->bytes.substr(static_cast<size_t>(from - change->offset), static_cast<size_t>(to - from)),
              from);
    }
}

// The stash goes last, since CutNames links old files back from it. File contents are restored
// through the tracked descriptors, so it does not matter which names were undone.
[[noreturn]] void Cut(Disk& disk) {
    std::mt19937_64 random(disk.seed);
    CutNames(disk, random);
    for (auto& [key, file] : disk.files) CutFile(disk, file, random);
    std::error_code ignored;
    std::filesystem::remove_all(disk.StashDirectory(), ignored);
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
}

void Event(Disk& disk) {
    ++disk.events;
    // The cut comes before the operation that was counted: with cutAt 3, two operations go through
    // and the third never starts.
    if (disk.cutAt > 0 && disk.events == disk.cutAt) Cut(disk);
}

TrackedFile* Track(Disk& disk, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    TrackedFile& file = disk.files[{st.st_dev, st.st_ino}];
    // Opened anew through /proc rather than duplicated: the caller's descriptor may be write-only,
    // and a duplicate would share its O_APPEND, with which Linux ignores the offset of pwrite. It
    // also stays usable after the caller closes its own.
    if (file.fd < 0) file.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    return file.fd < 0 ? nullptr : &file;
}

int64_t LengthOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A hard link to what `native` names now, or "" when it names nothing.
std::string Stash(Disk& disk, const std::string& native) {
    // The link keeps the old content reachable without copying it, once its name is replaced or
    // removed. Directories and symbolic links are not stashed. Hard links cannot cross file
    // systems, so the stash lies inside the scope.
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    ::mkdir(disk.StashDirectory().c_str(), 0700);
    const std::string stash = disk.StashDirectory() + "/" + std::to_string(++disk.stashed);
    return ::link(native.c_str(), stash.c_str()) == 0 ? stash : "";
}

void AddName(Disk& disk, NameKind kind, const std::string& a, const std::string& b, const std::string& stash) {
    // Parents form a set: a rename within one directory waits for one sync, a move between two
    // directories for both.
    NameChange change{kind, a, b, stash, {ParentOf(a)}};
    if (!b.empty()) change.unsynced.insert(ParentOf(b));
    disk.names.push_back(std::move(change));
}

}  // namespace

bool Active() { return TheDisk().active; }

bool InScope(const std::string& native) {
    const Disk& disk = TheDisk();
    // The added slash keeps /t/ab out of the scope /t/a.
    return disk.active && (native == disk.scope || native.rfind(disk.scope + "/", 0) == 0) &&
           native.rfind(disk.StashDirectory(), 0) != 0;
}

std::unique_lock<std::mutex> Hold() {
    Disk& disk = TheDisk();
    // When inactive, the lock returned is empty and callers do not wait for each other.
    if (!disk.active) return {};
    return std::unique_lock<std::mutex>(disk.mutex);
}

void BeforeWrite(int fd, int64_t offset, const void* data, size_t count) {
    Disk& disk = TheDisk();
    Event(disk);
    TrackedFile* file = Track(disk, fd);
    if (!file) return;
    FileChange change;
    change.oldLength = LengthOf(fd);
    // A negative offset stands for a write at the descriptor's own position, which is the end of
    // the file under O_APPEND.
    if (offset < 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        offset = (flags >= 0 && (flags & O_APPEND)) ? change.oldLength : static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
    }
    change.offset = offset;
    change.bytes.assign(static_cast<const char*>(data), count);
    // Only bytes before the old end are replaced. A write starting past it makes the count
    // negative, and nothing is saved.
    change.replaced = GetAt(file->fd, offset, std::min<int64_t>(static_cast<int64_t>(count), change.oldLength - offset));
    file->changes.push_back(std::move(change));
}

void BeforeTruncate(int fd, int64_t length) {
    Disk& disk = TheDisk();
    Event(disk);
    TrackedFile* file = Track(disk, fd);
    if (!file) return;
    FileChange change;
    change.truncate = true;
    change.offset = length;
    change.oldLength = LengthOf(fd);
    // Empty when the file is being lengthened.
    change.replaced = GetAt(file->fd, length, change.oldLength - length);
    file->changes.push_back(std::move(change));
}

void BeforeSync(int fd) {
    (void)fd;
    // Counted before the sync, so a cut here still puts the file's logged changes at risk.
    Event(TheDisk());
}

void AfterSync(int fd) {
    Disk& disk = TheDisk();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const auto found = disk.files.find({st.st_dev, st.st_ino});
    // The entry and its descriptor stay for later writes. Name changes are not settled here; they
    // wait for AfterSyncDirectory.
    if (found != disk.files.end()) found->second.changes.clear();
}

void BeforeCreate(const std::string& native) { Event(TheDisk()); (void)native; }

void AfterCreate(const std::string& native) { AddName(TheDisk(), NameKind::Create, native, "", ""); }

// Logged before the rename, unlike a creation, because the file that `to` names must be stashed
// while it still has that name.
void BeforeRename(const std::string& from, const std::string& to) {
    Disk& disk = TheDisk();
    Event(disk);
    AddName(disk, NameKind::Rename, from, to, Stash(disk, to));
}

void BeforeUnlink(const std::string& native) {
    Disk& disk = TheDisk();
    Event(disk);
    AddName(disk, NameKind::Unlink, native, "", Stash(disk, native));
}

void BeforeMakeDirectory(const std::string& native) { Event(TheDisk()); (void)native; }

void AfterMakeDirectory(const std::string& native) { AddName(TheDisk(), NameKind::MakeDirectory, native, "", ""); }

void BeforeSyncDirectory(const std::string& native) { Event(TheDisk()); (void)native; }

void AfterSyncDirectory(const std::string& native) {
    Disk& disk = TheDisk();
    // The match is by exact text, so native must be spelled as ParentOf gives it, without a
    // trailing slash.
    for (NameChange& change : disk.names) change.unsynced.erase(native);
    // remove_if keeps the remaining changes in order, which CutNames relies on.
    disk.names.erase(std::remove_if(disk.names.begin(), disk.names.end(),
                                    [](const NameChange& change) { return change.unsynced.empty(); }),
                     disk.names.end());
}

}  // namespace platform::power
