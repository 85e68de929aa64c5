#include "platform/table_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/system_error.h"
#include "platform/table_file.h"
#include "platform/table_write_hooks.h"

namespace platform {
namespace {

// Version 1 journals (written by earlier releases) name no synced length;
// they are still played back by their own rule (invariant 11).
constexpr char kMagicV1[8] = {'K', 'L', 'D', 'J', 'R', 'N', 'L', '1'};
constexpr char kMagic[8] = {'K', 'L', 'D', 'J', 'R', 'N', 'L', '2'};
constexpr int64_t kPageSize = 4096;
constexpr size_t kHeaderSizeV1 = 32;      // magic, L0, page size, salt, reserved, checksum
constexpr size_t kHeaderSize = 40;        // magic, L0, page size, salt, synced end, reserved, checksum
constexpr size_t kSyncedEndAt = 24;
constexpr size_t kHeaderSumAt = kHeaderSize - 4;
constexpr size_t kRecordHeaderSize = 16;  // offset, length, checksum
constexpr int kDamagedJournal = EBADMSG;

uint32_t Checksum(uint32_t salt, const uint8_t* data, size_t n, uint32_t hash = 2166136261u) {
    hash ^= salt;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

[[noreturn]] void Throw(int code, const std::string& what) {
    throw TableFileError(code, "journal " + what + ": " + ErrorMessage(static_cast<uint32_t>(code)));
}

int ErrorOf(const File& file) { return file.Error() != 0 ? file.Error() : EIO; }

std::string DirectoryOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// A sound record: a page record (`offset` >= 0) or a checkpoint marker
// (`offset` kMarker, whose 8 bytes are the table's length at that
// checkpoint); `at` is where its bytes lie in the journal.
using RecordSink = std::function<bool(int64_t offset, const std::vector<uint8_t>& bytes, int64_t at)>;

constexpr int64_t kMarker = -1;
constexpr int kRetry = -1;

// Whether `head` (kRecordHeaderSize bytes) and the `available` bytes after
// it make a whole record with a right checksum.
bool SoundRecord(const uint8_t* head, const uint8_t* data, int64_t available, uint32_t salt) {
    const int64_t offset = Get<int64_t>(head);
    const uint32_t length = Get<uint32_t>(head + 8);
    if (offset == kMarker) {
        if (length != 8) return false;
    } else if (offset < 0 || offset % kPageSize != 0 || length == 0 || length > kPageSize) {
        return false;
    }
    if (static_cast<int64_t>(length) > available) return false;
    return Get<uint32_t>(head + 12) == Checksum(salt, data, length, Checksum(salt, head, 12));
}

// Reads from `at` to the journal's end.
int ReadRest(File& journal, int64_t at, std::vector<uint8_t>& rest) {
    rest.clear();
    const int64_t length = journal.Length();
    if (length < 0) return ErrorOf(journal);
    if (length <= at) return 0;
    rest.resize(static_cast<size_t>(length - at));
    if (journal.Seek(at, SeekOrigin::Begin) != at) return ErrorOf(journal);
    size_t done = 0;
    while (done < rest.size()) {
        const int64_t got = journal.Read(rest.data() + done, rest.size() - done);
        if (got < 0) return ErrorOf(journal);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    rest.resize(done);
    return 0;
}

// A record that is not sound at `at` is the torn end of the last append
// only when no sound record starts anywhere after it; otherwise the journal
// was damaged after it was written. Returns 0 (torn), kRetry (the record is
// whole now: a writer was appending it), kDamagedJournal or the errno value
// of a failed read.
int CheckTornEnd(File& journal, int64_t at, uint32_t salt) {
    std::vector<uint8_t> rest;
    if (const int error = ReadRest(journal, at, rest); error != 0) return error;
    for (size_t from = 0; from + kRecordHeaderSize <= rest.size(); ++from) {
        const uint8_t* head = rest.data() + from;
        const int64_t available = static_cast<int64_t>(rest.size() - from - kRecordHeaderSize);
        if (SoundRecord(head, head + kRecordHeaderSize, available, salt)) return from == 0 ? kRetry : kDamagedJournal;
    }
    return 0;
}

// Whether every byte of the journal is zero: a header whose bytes never
// reached the disk, so no write of the table followed it (invariant 1).
int AllZero(File& journal, bool& zero) {
    std::vector<uint8_t> rest;
    if (const int error = ReadRest(journal, 0, rest); error != 0) return error;
    zero = std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
    return 0;
}

struct JournalScan {
    bool hot = false;
    int version = 2;
    uint32_t salt = 0;
    int64_t length = 0;     // the table's length at the last checkpoint the journal names
    int64_t soundEnd = 0;   // the end of the last sound record (version 2: the synced end)
    int64_t headerLength = 0;  // L0 in the header
};

struct JournalHeader {
    int version = 0;
    int64_t size = 0;
    int64_t startLength = 0;
    uint32_t salt = 0;
    int64_t syncedEnd = 0;  // version 2 only
};

// Whether the `got` bytes at the journal's start make a right header.
bool ParseHeader(const uint8_t* bytes, int64_t got, JournalHeader& header) {
    if (got >= static_cast<int64_t>(kHeaderSize) && std::memcmp(bytes, kMagic, sizeof kMagic) == 0) {
        if (Get<uint32_t>(bytes + kHeaderSumAt) != Checksum(0, bytes, kHeaderSumAt)) return false;
        header.version = 2;
        header.size = static_cast<int64_t>(kHeaderSize);
        header.syncedEnd = Get<int64_t>(bytes + kSyncedEndAt);
    } else if (got >= static_cast<int64_t>(kHeaderSizeV1) && std::memcmp(bytes, kMagicV1, sizeof kMagicV1) == 0) {
        if (Get<uint32_t>(bytes + 28) != Checksum(0, bytes, 28)) return false;
        header.version = 1;
        header.size = static_cast<int64_t>(kHeaderSizeV1);
    } else {
        return false;
    }
    header.startLength = Get<int64_t>(bytes + 8);
    header.salt = Get<uint32_t>(bytes + 20);
    return Get<uint32_t>(bytes + 16) == kPageSize;
}

// Reads the journal of a table `tableLength` bytes long (invariants 5, 9
// and 11) and calls `record` for each sound record, in order. Returns 0,
// kDamagedJournal when the journal cannot be played back whole, or the errno
// value of a failed read.
int ReadJournal(File& journal, int64_t tableLength, JournalScan& scan, const RecordSink& record,
                bool salvage = false) {
    scan = JournalScan{};
    uint8_t bytes0[kHeaderSize];
    if (journal.Seek(0, SeekOrigin::Begin) != 0) return ErrorOf(journal);
    const int64_t got = journal.Read(bytes0, kHeaderSize);
    if (got < 0) return ErrorOf(journal);
    if (got == 0) return 0;
    JournalHeader header;
    if (!ParseHeader(bytes0, got, header)) {
        bool zero = false;
        if (const int error = AllZero(journal, zero); error != 0) return error;
        return zero || salvage ? 0 : kDamagedJournal;
    }
    scan.version = header.version;
    scan.length = header.startLength;
    scan.headerLength = header.startLength;
    scan.salt = header.salt;
    const auto possibleLength = [&](int64_t length, int64_t from) {
        // The table only grows from checkpoint to checkpoint, and never past the format's limit.
        return length >= from && length <= TableFile::kMaxLength && length <= tableLength;
    };
    if (!possibleLength(scan.length, 0)) return salvage ? 0 : kDamagedJournal;
    const bool synced = header.version == 2;
    if (synced) {
        // What the header says was synced must all be there (invariant 11).
        const int64_t journalLength = journal.Length();
        if (journalLength < 0) return ErrorOf(journal);
        if (salvage) header.syncedEnd = std::clamp(header.syncedEnd, header.size, journalLength);
        if (header.syncedEnd < header.size || header.syncedEnd > journalLength) return kDamagedJournal;
    }
    scan.hot = true;
    uint8_t head[kRecordHeaderSize];
    std::vector<uint8_t> bytes;
    int64_t at = header.size;
    for (;;) {
        // Past the synced end lies an unsynced tail: never read, never damage.
        if (synced && at == header.syncedEnd) break;
        // A short read is the journal's end; a failed one is not.
        if (journal.Seek(at, SeekOrigin::Begin) != at) return ErrorOf(journal);
        const int64_t headGot = journal.Read(head, kRecordHeaderSize);
        if (headGot < 0) return ErrorOf(journal);
        if (headGot == 0) {
            if (synced) return kDamagedJournal;
            break;
        }
        const uint32_t length = Get<uint32_t>(head + 8);
        int64_t bytesGot = 0;
        if (headGot == static_cast<int64_t>(kRecordHeaderSize) && length != 0 && length <= kPageSize) {
            bytes.resize(length);
            bytesGot = journal.Read(bytes.data(), length);
            if (bytesGot < 0) return ErrorOf(journal);
            if (synced) bytesGot = std::min(bytesGot, header.syncedEnd - at - static_cast<int64_t>(kRecordHeaderSize));
        }
        if (headGot != static_cast<int64_t>(kRecordHeaderSize) || !SoundRecord(head, bytes.data(), bytesGot, scan.salt)) {
            if (salvage) {
                // Past a record whose length still makes sense; else the rest is lost.
                const int64_t next = at + static_cast<int64_t>(kRecordHeaderSize) + length;
                if (headGot != static_cast<int64_t>(kRecordHeaderSize) || length == 0 || length > kPageSize ||
                    (synced && next > header.syncedEnd))
                    break;
                at = next;
                continue;
            }
            if (synced) return kDamagedJournal;
            const int end = CheckTornEnd(journal, at, scan.salt);
            if (end == kRetry) continue;
            return end;
        }
        const int64_t offset = Get<int64_t>(head);
        bool skip = false;
        if (offset == kMarker) {
            const int64_t next = Get<int64_t>(bytes.data());
            if (possibleLength(next, scan.length)) scan.length = next;
            else if (salvage) skip = true;
            else return kDamagedJournal;
        } else if (offset + static_cast<int64_t>(length) > scan.length) {
            if (!salvage) return kDamagedJournal;  // only bytes below L0 are ever journaled (invariant 3)
            skip = true;
        }
        if (skip) {
            at += static_cast<int64_t>(kRecordHeaderSize) + length;
            continue;
        }
        at += static_cast<int64_t>(kRecordHeaderSize);
        if (!record(offset, bytes, at)) return 0;
        at += length;
        scan.soundEnd = at;
    }
    if (scan.soundEnd == 0) scan.soundEnd = header.size;
    return 0;
}

// Holds the readers' lock byte of a table for the writer (invariant 10):
// `held` when no reader has the table open, or when the file system has no
// such locks.
class ReadersExcluded {
public:
    explicit ReadersExcluded(File& table) : table_(table) {
        locked_ = table_.LockByte(kReaderLockOffset, true, false);
        held_ = locked_ || table_.Error() != EWOULDBLOCK;
    }
    ~ReadersExcluded() {
        if (locked_) table_.UnlockByte(kReaderLockOffset);
    }
    ReadersExcluded(const ReadersExcluded&) = delete;
    ReadersExcluded& operator=(const ReadersExcluded&) = delete;
    bool held() const { return held_; }

private:
    File& table_;
    bool locked_ = false;
    bool held_ = false;
};

// Invariant 5: the table back to its last checkpoint, then the journal
// emptied, or, while readers hold the table, cut after its last sound record
// so that the writer goes on appending to it. The whole journal is checked
// before the first byte of the table is written.
int PlayBack(File& journal, File& table, JournalScan& scan, bool& kept) {
    kept = false;
    const int64_t tableLength = table.Length();
    if (tableLength < 0) return ErrorOf(table);
    int64_t lastMarker = -1;
    const RecordSink check = [&](int64_t offset, const std::vector<uint8_t>&, int64_t at) {
        if (offset == kMarker) lastMarker = at;
        return true;
    };
    if (const int error = ReadJournal(journal, tableLength, scan, check); error != 0) return error;
    int writeError = 0;
    // Only the records since the last checkpoint: the table was synced there.
    const RecordSink write = [&](int64_t offset, const std::vector<uint8_t>& bytes, int64_t at) {
        if (offset == kMarker || at < lastMarker) return true;
        if (table.Seek(offset, SeekOrigin::Begin) != offset || !table.Write(bytes.data(), bytes.size())) {
            writeError = ErrorOf(table);
            return false;
        }
        return true;
    };
    if (scan.hot) {
        if (const int error = ReadJournal(journal, tableLength, scan, write); error != 0) return error;
        if (writeError != 0) return writeError;
        if (!table.Truncate(scan.length) || !table.Sync()) return ErrorOf(table);
    }
    const ReadersExcluded excluded(table);
    if (!excluded.held() && scan.hot) {
        kept = true;
        if (!journal.Truncate(scan.soundEnd) || !journal.Sync()) return ErrorOf(journal);
        return 0;
    }
    if (!journal.Truncate(0) || !journal.Sync()) return ErrorOf(journal);
    return 0;
}

}  // namespace

std::string JournalPathOf(const std::string& tablePath) { return tablePath + "-journal"; }

TableJournal::~TableJournal() { Abandon(); }

int TableJournal::Open(const std::string& tablePath, File& table, bool discard) {
    path_ = JournalPathOf(tablePath);
    hasHeader_ = false;
    end_ = 0;
    const bool existed = PathExists(path_);
    int error = 0;
    file_ = OpenFile(path_, kOpenRead | kOpenWrite | kOpenCreate | kOpenNoFollow, error, kPrivateFileMode);
    if (!file_) return error != 0 ? error : EIO;
    // A file system without locks (some shares) is used without one, like
    // the table itself.
    if (!file_->TryLock(true) && file_->Error() == EWOULDBLOCK) {
        Abandon();
        return EWOULDBLOCK;
    }
    if (existed && file_->Length() != 0) {
        if (!discard) {
            JournalScan scan;
            bool kept = false;
            error = PlayBack(*file_, table, scan, kept);
            if (error == 0 && kept) {
                hasHeader_ = true;
                end_ = scan.soundEnd;
                salt_ = scan.salt;
                version_ = scan.version;
                headerLength_ = scan.headerLength;
            }
        } else if (!file_->Truncate(0) || !file_->Sync()) {
            error = ErrorOf(*file_);
        }
    }
    // The name of a journal this open made is synced with its first header (1).
    nameSynced_ = existed;
    if (error != 0) Abandon();
    return error;
}

void TableJournal::StartSession(int64_t length) {
    wrote_ = false;
    startLength_ = length;
    journaled_.clear();
    unsynced_.clear();
}

std::vector<uint8_t> TableJournal::Header(int64_t syncedEnd) const {
    std::vector<uint8_t> header(kHeaderSize, 0);
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    Put<int64_t>(header, 8, headerLength_);
    Put<uint32_t>(header, 16, static_cast<uint32_t>(kPageSize));
    Put<uint32_t>(header, 20, salt_);
    Put<int64_t>(header, kSyncedEndAt, syncedEnd);
    Put<uint32_t>(header, kHeaderSumAt, Checksum(0, header.data(), kHeaderSumAt));
    return header;
}

void TableJournal::WriteHeader() {
    salt_ = std::random_device{}();
    version_ = 2;
    headerLength_ = startLength_;
    end_ = 0;
    Append(Header(static_cast<int64_t>(kHeaderSize)));
    SyncJournal();
    // The journal's name must outlive a power loss, or a hot journal could vanish.
    if (!nameSynced_) {
        if (const int error = SyncDirectory(DirectoryOf(path_)); error != 0) Throw(error, "sync");
        nameSynced_ = true;
    }
    hasHeader_ = true;
}

void TableJournal::SyncAndMark() {
    SyncJournal();
    if (version_ == 1) return;  // a kept journal of an earlier release goes on by its own rule
    // Invariant 11: the synced end reaches the disk before any page the
    // records protect is overwritten. The header lies in one sector, which
    // a power cut leaves either old or new.
    const std::vector<uint8_t> header = Header(end_);
    if (const int fault = TableWriteHook()) Throw(fault, "write");
    if (file_->Seek(0, SeekOrigin::Begin) != 0 || !file_->Write(header.data(), header.size()))
        Throw(ErrorOf(*file_), "write");
    SyncJournal();
}

void TableJournal::Append(const std::vector<uint8_t>& bytes) {
    if (!file_) Throw(EBADF, "write");
    if (const int fault = TableWriteHook()) Throw(fault, "write");
    if (file_->Seek(end_, SeekOrigin::Begin) != end_ || !file_->Write(bytes.data(), bytes.size()))
        Throw(ErrorOf(*file_), "write");
    end_ += static_cast<int64_t>(bytes.size());
}

void TableJournal::SyncJournal() {
    if (!file_->Sync()) Throw(ErrorOf(*file_), "sync");
}

void TableJournal::BeforeWrite(int64_t offset, int64_t n, const OldBytesReader& readOld) {
    if (!hasHeader_) WriteHeader();
    wrote_ = true;
    if (n <= 0 || offset >= startLength_) return;
    std::vector<uint8_t> records;
    std::vector<int64_t> pages;
    const int64_t last = std::min(offset + n, startLength_) - 1;
    for (int64_t page = offset / kPageSize; page <= last / kPageSize; ++page) {
        if (journaled_.count(page) != 0) continue;
        const int64_t at = page * kPageSize;
        const int64_t bytes = std::min(kPageSize, startLength_ - at);
        const size_t base = records.size();
        records.resize(base + kRecordHeaderSize + static_cast<size_t>(bytes));
        uint8_t* record = records.data() + base;
        if (readOld(at, record + kRecordHeaderSize, bytes) != bytes) Throw(EIO, "read of old bytes");
        std::memcpy(record, &at, 8);
        const uint32_t length = static_cast<uint32_t>(bytes);
        std::memcpy(record + 8, &length, 4);
        const uint32_t sum =
            Checksum(salt_, record + kRecordHeaderSize, length, Checksum(salt_, record, 12));
        std::memcpy(record + 12, &sum, 4);
        pages.push_back(page);
    }
    if (pages.empty()) return;
    Append(records);
    journaled_.insert(pages.begin(), pages.end());
    unsynced_.insert(pages.begin(), pages.end());
}

void TableJournal::SyncRecords() {
    if (unsynced_.empty()) return;
    SyncAndMark();
    unsynced_.clear();
}

void TableJournal::EndSession(File& table, int64_t length, bool remove) {
    const ReadersExcluded excluded(table);
    if (!excluded.held()) {
        // Readers still see an older checkpoint through the journal: it
        // stays, and a marker starts the next session's records.
        if (!wrote_) return;
        std::vector<uint8_t> marker(kRecordHeaderSize + 8);
        Put<int64_t>(marker, 0, kMarker);
        Put<uint32_t>(marker, 8, 8);
        Put<int64_t>(marker, kRecordHeaderSize, length);
        Put<uint32_t>(marker, 12, Checksum(salt_, marker.data() + kRecordHeaderSize, 8, Checksum(salt_, marker.data(), 12)));
        Append(marker);
        SyncAndMark();
        return;
    }
    if (hasHeader_) {
        if (!file_->Truncate(0)) Throw(ErrorOf(*file_), "truncate");
        SyncJournal();
    }
    hasHeader_ = false;
    end_ = 0;
    // Removed while both locks are ours: once they are released, a new
    // writer may have a live session in a journal of this name, and a new
    // reader must not hold a journal that is no longer there.
    if (remove) RemoveFile(path_);
}

void TableJournal::Commit(File& table, int64_t length) {
    if (wrote_) {
        if (!table.Sync()) throw TableFileError(ErrorOf(table), "sync: " + ErrorMessage(static_cast<uint32_t>(ErrorOf(table))));
        EndSession(table, length, false);
    }
    StartSession(length);
}

void TableJournal::Finish(File& table, int64_t length) {
    if (wrote_ && !table.Sync())
        throw TableFileError(ErrorOf(table), "sync: " + ErrorMessage(static_cast<uint32_t>(ErrorOf(table))));
    EndSession(table, length, true);
    Abandon();
}

void TableJournal::Abandon() {
    if (file_) file_->Close();
    file_.reset();
}

int JournalView::Open(const std::string& tablePath, File& table, int64_t& length, std::unique_ptr<JournalView>& view,
                      bool salvage) {
    auto loaded = std::make_unique<JournalView>();
    loaded->tablePath_ = tablePath;
    loaded->journalPath_ = JournalPathOf(tablePath);
    loaded->length_ = length;
    loaded->identityKnown_ = table.Identity(loaded->device_, loaded->inode_);
    if (const int error = loaded->Attach(); error != 0) return error;
    if (loaded->journal_) {
        JournalScan scan;
        const RecordSink collect = [&](int64_t offset, const std::vector<uint8_t>& bytes, int64_t at) {
            // The view is the last checkpoint: what a marker ends is older.
            if (offset == kMarker) loaded->pages_.clear();
            else loaded->pages_.emplace(offset, Entry{at, static_cast<uint32_t>(bytes.size())});
            return true;
        };
        int error = ReadJournal(*loaded->journal_, length, scan, collect);
        if (error == kDamagedJournal && salvage) {
            loaded->pages_.clear();
            loaded->frozen_ = true;
            error = ReadJournal(*loaded->journal_, length, scan, collect, true);
        }
        if (error != 0) return error;
        if (scan.hot) {
            loaded->hot_ = true;
            loaded->version_ = scan.version;
            loaded->syncedEnd_ = scan.soundEnd;
            loaded->salt_ = scan.salt;
            loaded->scanned_ = scan.soundEnd;
            loaded->length_ = scan.length;
        }
    }
    length = loaded->length_;
    view = std::move(loaded);
    return 0;
}

JournalView::~JournalView() {
    if (journal_) journal_->Close();
}

int JournalView::Attach() {
    if (journal_ || moved_) return 0;
    if (!PathExists(journalPath_)) return 0;
    int error = 0;
    std::unique_ptr<File> journal = OpenFile(journalPath_, kOpenRead | kOpenNoFollow, error);
    // Gone meanwhile: its writer closed cleanly.
    if (!journal) return error == ENOENT ? 0 : (error != 0 ? error : EIO);
    // A journal at the name of a table that was moved away (a rotation)
    // belongs to another table.
    uint64_t device = 0, inode = 0;
    if (identityKnown_ && (!FileIdentity(tablePath_, device, inode) || device != device_ || inode != inode_)) {
        journal->Close();
        moved_ = true;
        return 0;
    }
    journal_ = std::move(journal);
    return 0;
}

void JournalView::Refresh() {
    if (frozen_) return;
    if (!journal_ && Attach() != 0) return;
    if (!journal_) return;
    uint8_t head[kHeaderSize];
    // A header written after the view was taken starts at its checkpoint;
    // one already read may name a later synced end by now (invariant 11).
    const bool recordsKnown = hot_ && (version_ == 1 || scanned_ < syncedEnd_);
    if (!recordsKnown) {
        if (journal_->Seek(0, SeekOrigin::Begin) != 0) return;
        const int64_t got = journal_->Read(head, kHeaderSize);
        JournalHeader header;
        if (got <= 0 || !ParseHeader(head, got, header)) return;
        if (hot_ && header.salt != salt_) return;
        if (!hot_) scanned_ = header.size;
        hot_ = true;
        version_ = header.version;
        salt_ = header.salt;
        syncedEnd_ = header.syncedEnd;
    }
    std::vector<uint8_t> bytes;
    for (;;) {
        if (version_ == 2 && scanned_ >= syncedEnd_) return;
        if (journal_->Seek(scanned_, SeekOrigin::Begin) != scanned_) return;
        if (journal_->Read(head, kRecordHeaderSize) != static_cast<int64_t>(kRecordHeaderSize)) return;
        const int64_t offset = Get<int64_t>(head);
        const uint32_t length = Get<uint32_t>(head + 8);
        if (length == 0 || length > kPageSize) return;
        bytes.resize(length);
        const int64_t got = journal_->Read(bytes.data(), length);
        // Not yet whole: the writer is appending it.
        if (got < 0 || !SoundRecord(head, bytes.data(), got, salt_)) return;
        if (offset != kMarker) pages_.emplace(offset, Entry{scanned_ + static_cast<int64_t>(kRecordHeaderSize), length});
        scanned_ += static_cast<int64_t>(kRecordHeaderSize) + length;
    }
}

void JournalView::Patch(int64_t offset, uint8_t* buffer, int64_t n) {
    if (n <= 0) return;
    // After the read of the table: a page read in a form newer than the
    // view's has its older form in the journal by now (invariant 2).
    Refresh();
    for (auto it = pages_.lower_bound(offset - kPageSize + 1); it != pages_.end() && it->first < offset + n; ++it) {
        const int64_t from = std::max(offset, it->first);
        const int64_t to = std::min(offset + n, it->first + static_cast<int64_t>(it->second.length));
        if (from >= to) continue;
        const int64_t at = it->second.at + (from - it->first);
        if (journal_->Seek(at, SeekOrigin::Begin) != at ||
            journal_->Read(buffer + (from - offset), static_cast<size_t>(to - from)) != to - from)
            throw TableFileError(ErrorOf(*journal_), "journal read: " + ErrorMessage(static_cast<uint32_t>(ErrorOf(*journal_))));
    }
}

}  // namespace platform
