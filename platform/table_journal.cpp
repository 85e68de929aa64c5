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

constexpr char kMagic[8] = {'K', 'L', 'D', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kPageSize = 4096;
constexpr size_t kHeaderSize = 32;        // magic, L0, page size, salt, reserved, checksum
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

using RecordSink = std::function<bool(int64_t offset, const std::vector<uint8_t>& bytes)>;

// Whether `head` (kRecordHeaderSize bytes) and the `available` bytes after
// it make a whole record with a right checksum.
bool SoundRecord(const uint8_t* head, const uint8_t* data, int64_t available, uint32_t salt) {
    const int64_t offset = Get<int64_t>(head);
    const uint32_t length = Get<uint32_t>(head + 8);
    if (offset < 0 || offset % kPageSize != 0 || length == 0 || length > kPageSize) return false;
    if (static_cast<int64_t>(length) > available) return false;
    return Get<uint32_t>(head + 12) == Checksum(salt, data, length, Checksum(salt, head, 12));
}

// A record that is not sound at `at` is the torn end of the last append
// only when no sound record starts anywhere after it; otherwise the journal
// was damaged after it was written. Returns 0 (torn), kDamagedJournal or the
// errno value of a failed read.
int CheckTornEnd(File& journal, int64_t at, uint32_t salt) {
    const int64_t length = journal.Length();
    if (length < 0) return ErrorOf(journal);
    if (length <= at + 1) return 0;
    std::vector<uint8_t> rest(static_cast<size_t>(length - at - 1));
    if (journal.Seek(at + 1, SeekOrigin::Begin) != at + 1) return ErrorOf(journal);
    for (size_t done = 0; done < rest.size();) {
        const int64_t got = journal.Read(rest.data() + done, rest.size() - done);
        if (got < 0) return ErrorOf(journal);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    for (size_t from = 0; from + kRecordHeaderSize < rest.size(); ++from) {
        const uint8_t* head = rest.data() + from;
        const int64_t available = static_cast<int64_t>(rest.size() - from - kRecordHeaderSize);
        if (SoundRecord(head, head + kRecordHeaderSize, available, salt)) return kDamagedJournal;
    }
    return 0;
}

// Whether every byte of the journal is zero: a header whose bytes never
// reached the disk, so no write of the table followed it (invariant 1).
int AllZero(File& journal, bool& zero) {
    zero = true;
    uint8_t buffer[4096];
    if (journal.Seek(0, SeekOrigin::Begin) != 0) return ErrorOf(journal);
    for (;;) {
        const int64_t got = journal.Read(buffer, sizeof buffer);
        if (got < 0) return ErrorOf(journal);
        if (got == 0) return 0;
        for (int64_t i = 0; i < got; ++i)
            if (buffer[i] != 0) {
                zero = false;
                return 0;
            }
    }
}

// Reads the journal of a table `tableLength` bytes long: sets `hot`
// (invariant 5) and calls `record` for each record, in order, until it
// returns false or the records end. Returns 0, kDamagedJournal when the
// journal cannot be played back whole (invariant 9), or the errno value of
// a failed read.
int ReadJournal(File& journal, int64_t tableLength, bool& hot, int64_t& originalLength, const RecordSink& record) {
    hot = false;
    uint8_t header[kHeaderSize];
    if (journal.Seek(0, SeekOrigin::Begin) != 0) return ErrorOf(journal);
    const int64_t got = journal.Read(header, kHeaderSize);
    if (got < 0) return ErrorOf(journal);
    if (got == 0) return 0;
    if (got != static_cast<int64_t>(kHeaderSize) || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        Get<uint32_t>(header + 28) != Checksum(0, header, 28) || Get<uint32_t>(header + 16) != kPageSize) {
        bool zero = false;
        if (const int error = AllZero(journal, zero); error != 0) return error;
        return zero ? 0 : kDamagedJournal;
    }
    originalLength = Get<int64_t>(header + 8);
    const uint32_t salt = Get<uint32_t>(header + 20);
    // The table only grows during a session, and never past the format's limit.
    if (originalLength < 0 || originalLength > TableFile::kMaxLength || originalLength > tableLength)
        return kDamagedJournal;
    hot = true;
    uint8_t head[kRecordHeaderSize];
    std::vector<uint8_t> bytes;
    int64_t at = static_cast<int64_t>(kHeaderSize);
    // A short read is the journal's end; a failed one is not.
    for (;;) {
        const int64_t headGot = journal.Read(head, kRecordHeaderSize);
        if (headGot < 0) return ErrorOf(journal);
        if (headGot == 0) break;
        const uint32_t length = Get<uint32_t>(head + 8);
        int64_t bytesGot = 0;
        if (headGot == static_cast<int64_t>(kRecordHeaderSize) && length != 0 && length <= kPageSize) {
            bytes.resize(length);
            bytesGot = journal.Read(bytes.data(), length);
            if (bytesGot < 0) return ErrorOf(journal);
        }
        if (headGot != static_cast<int64_t>(kRecordHeaderSize) ||
            !SoundRecord(head, bytes.data(), bytesGot, salt))
            return CheckTornEnd(journal, at, salt);
        const int64_t offset = Get<int64_t>(head);
        // Only bytes below L0 are ever journaled (invariant 3).
        if (offset + static_cast<int64_t>(length) > originalLength) return kDamagedJournal;
        if (!record(offset, bytes)) break;
        at += static_cast<int64_t>(kRecordHeaderSize) + length;
    }
    return 0;
}

// Invariant 5: the table back to L0, then the journal emptied. The whole
// journal is checked before the first byte of the table is written.
int PlayBack(File& journal, File& table) {
    const int64_t tableLength = table.Length();
    if (tableLength < 0) return ErrorOf(table);
    int64_t originalLength = 0;
    bool hot = false;
    const RecordSink check = [](int64_t, const std::vector<uint8_t>&) { return true; };
    if (const int error = ReadJournal(journal, tableLength, hot, originalLength, check); error != 0) return error;
    int writeError = 0;
    const RecordSink write = [&](int64_t offset, const std::vector<uint8_t>& bytes) {
        if (table.Seek(offset, SeekOrigin::Begin) != offset || !table.Write(bytes.data(), bytes.size())) {
            writeError = ErrorOf(table);
            return false;
        }
        return true;
    };
    if (hot) {
        if (const int error = ReadJournal(journal, tableLength, hot, originalLength, write); error != 0) return error;
        if (writeError != 0) return writeError;
        if (!table.Truncate(originalLength) || !table.Sync()) return ErrorOf(table);
    }
    if (!journal.Truncate(0) || !journal.Sync()) return ErrorOf(journal);
    return 0;
}

}  // namespace

std::string JournalPathOf(const std::string& tablePath) { return tablePath + "-journal"; }

TableJournal::~TableJournal() { Abandon(); }

int TableJournal::Open(const std::string& tablePath, File& table, bool discard) {
    path_ = JournalPathOf(tablePath);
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
        if (!discard) error = PlayBack(*file_, table);
        else if (!file_->Truncate(0) || !file_->Sync()) error = ErrorOf(*file_);
    }
    // The journal's name must outlive a power loss, or a hot journal could vanish.
    if (error == 0 && !existed) error = SyncDirectory(DirectoryOf(path_));
    if (error != 0) Abandon();
    return error;
}

void TableJournal::StartSession(int64_t length) {
    started_ = false;
    startLength_ = length;
    end_ = 0;
    journaled_.clear();
    unsynced_.clear();
}

void TableJournal::WriteHeader() {
    salt_ = std::random_device{}();
    std::vector<uint8_t> header(kHeaderSize, 0);
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    Put<int64_t>(header, 8, startLength_);
    Put<uint32_t>(header, 16, static_cast<uint32_t>(kPageSize));
    Put<uint32_t>(header, 20, salt_);
    Put<uint32_t>(header, 28, Checksum(0, header.data(), 28));
    end_ = 0;
    Append(header);
    SyncJournal();
    started_ = true;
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
    if (!started_) WriteHeader();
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
    SyncJournal();
    unsynced_.clear();
}

void TableJournal::Commit(File& table, int64_t length) {
    if (started_) {
        if (!table.Sync()) throw TableFileError(ErrorOf(table), "sync: " + ErrorMessage(static_cast<uint32_t>(ErrorOf(table))));
        if (!file_->Truncate(0)) Throw(ErrorOf(*file_), "truncate");
        SyncJournal();
    }
    StartSession(length);
}

void TableJournal::Finish(File& table, int64_t length) {
    Commit(table, length);
    // Removed while the lock is still ours: once it is released, a new
    // writer may have a live session in a journal of this name.
    RemoveFile(path_);
    Abandon();
}

void TableJournal::Abandon() {
    if (file_) file_->Close();
    file_.reset();
}

int JournalOverlay::Load(const std::string& tablePath, int64_t tableLength, std::unique_ptr<JournalOverlay>& overlay) {
    overlay.reset();
    const std::string path = JournalPathOf(tablePath);
    if (!PathExists(path)) return 0;
    int error = 0;
    std::unique_ptr<File> journal = OpenFile(path, kOpenRead | kOpenNoFollow, error);
    // Gone meanwhile: its writer closed cleanly.
    if (!journal) return error == ENOENT ? 0 : (error != 0 ? error : EIO);
    auto loaded = std::make_unique<JournalOverlay>();
    bool hot = false;
    error = ReadJournal(*journal, tableLength, hot, loaded->originalLength_,
                        [&](int64_t offset, const std::vector<uint8_t>& bytes) {
                            loaded->pages_.emplace(offset, bytes);
                            return true;
                        });
    journal->Close();
    if (error == 0 && hot) overlay = std::move(loaded);
    return error;
}

void JournalOverlay::Patch(int64_t offset, uint8_t* buffer, int64_t n) const {
    if (n <= 0 || pages_.empty()) return;
    for (auto it = pages_.lower_bound(offset - kPageSize + 1); it != pages_.end() && it->first < offset + n; ++it) {
        const int64_t from = std::max(offset, it->first);
        const int64_t to = std::min(offset + n, it->first + static_cast<int64_t>(it->second.size()));
        if (from < to)
            std::memcpy(buffer + (from - offset), it->second.data() + (from - it->first),
                        static_cast<size_t>(to - from));
    }
}

}  // namespace platform
