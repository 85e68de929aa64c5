#include "platform/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/system_error.h"
#include "platform/fault_injection.h"
#include "platform/table_write_hooks.h"

namespace platform {
namespace {

// Large enough that appending small records costs few system calls.
constexpr size_t kTailLimit = 1 << 20;
constexpr int64_t kDirectWrite = 256 << 10;

}  // namespace

TableFileError::TableFileError(int code, const std::string& text)
    : std::runtime_error(text), code_(code) {}

TableFile::TableFile(size_t cachePages) : cachePages_(cachePages) {}

TableFile::~TableFile() {
    behind_.reset();
    journal_.reset();  // without a checkpoint
    if (file_) file_->Close();
}

int TableFile::Open(const std::string& path, int mode) {
    if (file_) Close();
    const bool create = (mode & kTableModeCreate) != 0;
    const bool writable = create || (mode & kTableModeReadWrite) != 0;
    unsigned flags = kOpenRead;
    if (writable) flags |= kOpenWrite;
    // Truncated only once the lock is ours: a refused opener must not empty
    // a table another object holds.
    if (create) flags |= kOpenCreate;
    int error = 0;
    std::unique_ptr<File> file = OpenFile(path, flags, error, kPrivateFileMode);
    if (!file) return error != 0 ? error : EIO;
    // Other openers are kept out unless the mode shares the file; shared
    // openers only exclude the unshared ones.
    const bool shared = (mode & kTableModeShared) != 0;
    if (!file->TryLock(!shared) && file->Error() == EWOULDBLOCK) {
        file->Close();
        return EWOULDBLOCK;
    }
    // Crash safety hook: the journal before the length, which playback changes.
    std::unique_ptr<TableJournal> journal;
    std::unique_ptr<JournalView> view;
    if (writable) {
        journal = std::make_unique<TableJournal>();
        if (const int journalError = journal->Open(path, *file, create); journalError != 0) {
            file->Close();
            return journalError;
        }
        if (create && !file->Truncate(0)) {
            error = file->Error();
            journal.reset();
            file->Close();
            return error != 0 ? error : EIO;
        }
    }
    // Before the length: from here on no writer empties the journal.
    const bool viewed = !writable && (mode & kTableModeIgnoreJournal) == 0;
    if (viewed) file->LockByte(kReaderLockOffset, false, true);
    int64_t length = file->Length();
    if (length < 0) {
        error = file->Error();
        file->Close();
        return error != 0 ? error : EIO;
    }
    if (viewed) {
        const bool salvage = (mode & kTableModeSalvageJournal) != 0;
        if (const int journalError = JournalView::Open(path, *file, length, view, salvage); journalError != 0) {
            file->Close();
            return journalError;
        }
    }
    file_ = std::move(file);
    journal_ = std::move(journal);
    view_ = std::move(view);
    held_.clear();
    tail_.clear();
    writebackFrom_ = writebackTo_ = -1;
    if (journal_) journal_->StartSession(length);
    failed_ = false;
    writable_ = writable;
    position_ = 0;
    length_ = length;
    DropCache();
    return 0;
}

void TableFile::Close() {
    if (!file_) return;
    // Held pages go to the table before the checkpoint that ends the session.
    std::exception_ptr failure;
    if (journal_ && !failed_) {
        try {
            WriteHeldPages();
            WriteTail();
            SettleBehind();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    behind_.reset();
    behindFrom_ = behindTo_ = -1;
    held_.clear();
    tail_.clear();
    std::unique_ptr<File> file = std::move(file_);
    std::unique_ptr<TableJournal> journal = std::move(journal_);
    view_.reset();
    writable_ = false;
    DropCache();
    if (failure) {
        journal.reset();  // left hot
        file->Close();
        std::rethrow_exception(failure);
    }
    if (journal && !failed_) {
        try {
            journal->Finish(*file, length_);
        } catch (...) {
            file->Close();
            throw;
        }
    }
    journal.reset();
    if (!file->Close()) {
        const int code = file->Error();
        throw TableFileError(code, "close: " + ErrorMessage(static_cast<uint32_t>(code)));
    }
}

void TableFile::Commit() {
    Require();
    if (failed_) throw TableFileError(EIO, "checkpoint after a failed write");
    if (!journal_) return;
    try {
        WriteHeldPages();
        WriteTail();
        SettleBehind();
        journal_->Commit(*file_, length_);
        writebackFrom_ = writebackTo_ = -1;
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void TableFile::Require() const {
    if (!file_) throw TableFileError(EBADF, "table file is not open");
}

void TableFile::RequireWritable(int64_t offset, int64_t n) const {
    Require();
    if (!writable_) throw TableFileError(EBADF, "write to a table opened read only");
    if (offset < 0 || n < 0 || offset + n > kMaxLength)
        throw TableFileError(EFBIG, "write beyond the largest table file");
    if (failed_) throw TableFileError(EIO, "write after a failed write; the table returns to its last checkpoint");
}

void TableFile::SettleBehind() {
    if (!behind_) return;
    behindFrom_ = behindTo_ = -1;
    if (const int error = behind_->Settle(); error != 0) {
        failed_ = true;
        throw TableFileError(error, "write: " + ErrorMessage(static_cast<uint32_t>(error)));
    }
}

// Most calls lie before or after every write handed over: no lock taken.
void TableFile::SettleBehind(int64_t offset, int64_t n) {
    if (!behind_ || behindFrom_ < 0 || offset >= behindTo_ || offset + n <= behindFrom_) return;
    if (behind_->Pending(offset, n)) SettleBehind();
}

void TableFile::Fail(const char* what) {
    if (writable_) failed_ = true;
    const int code = file_->Error() != 0 ? file_->Error() : EIO;
    throw TableFileError(code, std::string(what) + ": " + ErrorMessage(static_cast<uint32_t>(code)));
}

void TableFile::Seek(int64_t offset, SeekOrigin origin) {
    Require();
    int64_t target = offset;
    if (origin == SeekOrigin::Current) target += position_;
    if (origin == SeekOrigin::End) target += length_;
    if (target < 0 || target > kMaxLength) throw TableFileError(EINVAL, "seek outside the table file");
    position_ = target;
}

int64_t TableFile::ReadFromSystem(int64_t offset, void* buffer, int64_t n) {
    SettleBehind(offset, n);
    // A reader sees nothing past its checkpoint's length.
    if (view_) n = std::max<int64_t>(0, std::min(n, length_ - offset));
    // Positioned reads and writes: no seek of the system's file position.
    int64_t got = file_->ReadAt(buffer, static_cast<size_t>(n), offset);
    if (got < 0) Fail("read");
    // The system holds every byte before the tail, so a read reaching into
    // it is whole up to the tail's end. Served from memory, a read never
    // changes which writes the system sees.
    if (OverlapsTail(offset, n) && offset + got >= tailStart_) {
        const int64_t from = std::max(offset, tailStart_);
        const int64_t to = std::min(offset + n, tailStart_ + static_cast<int64_t>(tail_.size()));
        std::memcpy(static_cast<uint8_t*>(buffer) + (from - offset), tail_.data() + (from - tailStart_),
                    static_cast<size_t>(to - from));
        got = std::max(got, to - offset);
    }
    if (view_) view_->Patch(offset, static_cast<uint8_t*>(buffer), got);
    if (!held_.empty() && got > 0) {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        for (auto it = held_.lower_bound(offset / kPageSize);
             it != held_.end() && it->first * kPageSize < offset + got; ++it) {
            const int64_t start = it->first * kPageSize;
            const int64_t from = std::max(offset, start);
            const int64_t to = std::min(offset + got, start + static_cast<int64_t>(it->second.size()));
            if (from < to)
                std::memcpy(out + (from - offset), it->second.data() + (from - start),
                            static_cast<size_t>(to - from));
        }
    }
    return got;
}

const TableFile::Page* TableFile::CachedPage(int64_t number) {
    // Small reads in a row mostly fall in the page read last.
    if (!pages_.empty() && pages_.front().number == number) return &pages_.front();
    auto found = index_.find(number);
    if (found != index_.end()) {
        pages_.splice(pages_.begin(), pages_, found->second);
        return &pages_.front();
    }
    // Only whole pages are kept: the partial last page changes with appends.
    if ((number + 1) * kPageSize > length_ || cachePages_ == 0) return nullptr;
    // A miss just past the pages read last reads ahead (a scan in the
    // order the rows were written): one system call for many pages.
    int64_t count = 1;
    if (number == nextInSequence_)
        count = std::min<int64_t>({kReadAheadPages, length_ / kPageSize - number,
                                   static_cast<int64_t>(cachePages_ / 4) + 1});
    // Left unset: the read fills it, and zeroing megabytes per miss costs
    // more than the copy into the cache.
    const std::unique_ptr<uint8_t[]> run(new uint8_t[static_cast<size_t>(count * kPageSize)]);
    const int64_t got = ReadFromSystem(number * kPageSize, run.get(), count * kPageSize) / kPageSize;
    if (got < 1) return nullptr;
    nextInSequence_ = number + got;
    // Last the page asked for, which so comes first.
    for (int64_t i = got - 1; i >= 0; --i) {
        if (i > 0 && index_.count(number + i)) continue;
        Page page{number + i, {}};
        if (pages_.size() >= cachePages_) {
            // Reuse the least recently used page's buffer.
            page.bytes.swap(pages_.back().bytes);
            index_.erase(pages_.back().number);
            pages_.pop_back();
        }
        const uint8_t* from = run.get() + i * kPageSize;
        page.bytes.assign(from, from + kPageSize);
        pages_.push_front(std::move(page));
        index_[number + i] = pages_.begin();
    }
    return &pages_.front();
}

int64_t TableFile::Read(void* buffer, int64_t n) {
    const int64_t got = ReadAt(position_, buffer, n);
    position_ += got;
    return got;
}

int64_t TableFile::ReadAt(int64_t offset, void* buffer, int64_t n) {
    Require();
    if (offset < 0 || n < 0) throw TableFileError(EINVAL, "read outside the table file");
    position_ = offset;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Large reads (whole index nodes) bypass the page cache; it stays
    // correct because writes keep the cached pages up to date.
    if (n > 4 * kPageSize) return ReadFromSystem(offset, out, n);
    int64_t done = 0;
    while (done < n) {
        const int64_t at = offset + done;
        const int64_t number = at / kPageSize;
        const int64_t within = at % kPageSize;
        const int64_t piece = std::min(n - done, kPageSize - within);
        if (const Page* page = CachedPage(number)) {
            std::memcpy(out + done, page->bytes.data() + within, static_cast<size_t>(piece));
            done += piece;
            continue;
        }
        const int64_t got = ReadFromSystem(at, out + done, n - done);
        return done + got;
    }
    return done;
}

void TableFile::Write(const void* buffer, int64_t n) {
    WriteAt(position_, buffer, n);
    position_ += n;
}

void TableFile::WriteAt(int64_t offset, const void* buffer, int64_t n) {
    RequireWritable(offset, n);
    position_ = offset;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    if (journal_) JournalBeforeWrite(offset, n);
    if (journal_ && MustHold(offset, n)) {
        // Page by page below L0: held while its record waits for a sync.
        const int64_t startLength = journal_->StartLength();
        int64_t at = offset;
        while (at < offset + n && at < startLength) {
            const int64_t page = at / kPageSize;
            const int64_t end = std::min({offset + n, (page + 1) * kPageSize, startLength});
            if (held_.count(page) != 0 || journal_->Unsynced(page)) Hold(at, data + (at - offset), end - at);
            else WriteToSystem(at, data + (at - offset), end - at);
            at = end;
        }
        if (at < offset + n) WriteAboveStart(at, data + (at - offset), offset + n - at);
    } else if (journal_ && offset >= journal_->StartLength()) {
        WriteAboveStart(offset, data, n);
    } else {
        WriteToSystem(offset, data, n);
    }
    PatchCache(offset, data, n);
    length_ = std::max(length_, offset + n);
    // Enough pages to make one sync pay for many.
    if (held_.size() >= 256) WriteHeldPages();
}

void TableFile::AppendTaking(int64_t offset, std::vector<uint8_t>& bytes) {
    const int64_t n = static_cast<int64_t>(bytes.size());
    RequireWritable(offset, n);
    if (!journal_ || offset != length_ || offset < journal_->StartLength() || n < kDirectWrite ||
        !file_->SharedWrites()) {
        WriteAt(offset, bytes.data(), n);
        return;
    }
    position_ = offset;
    // The session's journal header first, as before every write.
    JournalBeforeWrite(offset, n);
    if (!behind_) behind_ = std::make_unique<WriteBehind>(*file_);
    // The bytes before these go first, as before a direct write.
    WriteTail();
    PatchCache(offset, bytes.data(), n);
    length_ = offset + n;
    HandOver(offset, bytes);
}

// From the first large append on, every write past the start length goes to
// the writing thread, in order, so that this one never waits for the file
// while that one writes.
void TableFile::HandOver(int64_t offset, std::vector<uint8_t>& bytes) {
    // The hooks and the injected faults of a write made here.
    int fault = TableWriteHook();
    if (fault == 0) fault = TakeWriteFault();
    if (fault != 0) {
        failed_ = true;
        throw TableFileError(fault, "write: " + ErrorMessage(static_cast<uint32_t>(fault)));
    }
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    behindFrom_ = behindFrom_ < 0 ? offset : std::min(behindFrom_, offset);
    behindTo_ = std::max(behindTo_, end);
    behind_->Put(offset, bytes);
}

bool TableFile::TakeWrittenBuffer(std::vector<uint8_t>& into) {
    return behind_ && behind_->TakeSpare(into);
}

void TableFile::WriteToSystem(int64_t offset, const uint8_t* data, int64_t n) {
    if (behind_ && journal_ && offset >= journal_->StartLength()) {
        std::vector<uint8_t> bytes(data, data + n);
        HandOver(offset, bytes);
        return;
    }
    // Behind the handed over writes that it touches, which go out in order.
    SettleBehind(offset, n);
    if (const int fault = TableWriteHook()) {
        failed_ = true;
        throw TableFileError(fault, "write: " + ErrorMessage(static_cast<uint32_t>(fault)));
    }
    if (!file_->WriteAt(data, static_cast<size_t>(n), offset)) Fail("write");
    StartWritebackWhenDue(offset, n);
}

// A run that appends a large file leaves the disk idle until its checkpoint
// and then waits for every byte; started every 16 MiB, the writing goes on
// meanwhile and the checkpoint's sync finds little left.
// Writes behind the range (a segment's header rewritten as its data grows)
// leave it as it is, for the checkpoint's sync to take; a range that takes in
// a few pages that are not dirty costs nothing.
void TableFile::StartWritebackWhenDue(int64_t offset, int64_t n) {
    constexpr int64_t kWritebackBytes = 16 << 20;
    if (writebackFrom_ < 0) writebackFrom_ = writebackTo_ = offset;
    else if (offset + n <= writebackFrom_) return;
    writebackFrom_ = std::min(writebackFrom_, offset);
    writebackTo_ = std::max(writebackTo_, offset + n);
    if (writebackTo_ - writebackFrom_ < kWritebackBytes) return;
    file_->StartWriteback(writebackFrom_, writebackTo_ - writebackFrom_);
    writebackFrom_ = writebackTo_;
}


void TableFile::WriteAboveStart(int64_t offset, const uint8_t* data, int64_t n) {
    const int64_t tailEnd = tailStart_ + static_cast<int64_t>(tail_.size());
    // A large append is a write of its own already: copying it into the
    // tail first would only cost a pass over its bytes.
    if (n >= kDirectWrite && offset == length_ && (tail_.empty() || offset == tailEnd)) {
        WriteTail();
        WriteToSystem(offset, data, n);
        return;
    }
    if (!tail_.empty() && offset >= tailStart_ && offset <= tailEnd) {
        // Within the tail or continuing it.
        const size_t at = static_cast<size_t>(offset - tailStart_);
        if (at == tail_.size()) {
            tail_.insert(tail_.end(), data, data + n);  // appended: nothing to clear first
        } else {
            if (at + static_cast<size_t>(n) > tail_.size()) tail_.resize(at + static_cast<size_t>(n));
            std::memcpy(tail_.data() + at, data, static_cast<size_t>(n));
        }
        if (tail_.size() >= kTailLimit) WriteTail();
        return;
    }
    // A write apart from the tail goes out at once, unless it starts a new
    // tail at the end of the table; one overlapping the tail or past its
    // end goes after it, which keeps every byte before the tail written.
    if (OverlapsTail(offset, n) || offset > tailEnd) WriteTail();
    if (offset == length_ && static_cast<size_t>(n) < kTailLimit) {
        WriteTail();
        tailStart_ = offset;
        tail_.assign(data, data + n);
        return;
    }
    WriteToSystem(offset, data, n);
}

void TableFile::WriteTail() {
    if (tail_.empty()) return;
    if (behind_) {
        HandOver(tailStart_, tail_);
        return;
    }
    WriteToSystem(tailStart_, tail_.data(), static_cast<int64_t>(tail_.size()));
    tail_.clear();
}

bool TableFile::OverlapsTail(int64_t offset, int64_t n) const {
    return !tail_.empty() && n > 0 && offset < tailStart_ + static_cast<int64_t>(tail_.size()) &&
           offset + n > tailStart_;
}

bool TableFile::MustHold(int64_t offset, int64_t n) const {
    const int64_t startLength = journal_->StartLength();
    if (n <= 0 || offset >= startLength) return false;
    const int64_t last = (std::min(offset + n, startLength) - 1) / kPageSize;
    for (int64_t page = offset / kPageSize; page <= last; ++page)
        if (held_.count(page) != 0 || journal_->Unsynced(page)) return true;
    return false;
}

void TableFile::Hold(int64_t offset, const uint8_t* data, int64_t n) {
    const int64_t page = offset / kPageSize;
    auto found = held_.find(page);
    if (found == held_.end()) {
        const int64_t start = page * kPageSize;
        const int64_t size = std::min(kPageSize, journal_->StartLength() - start);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (ReadFromSystem(start, bytes.data(), size) != size) {
            failed_ = true;
            throw TableFileError(EIO, "read of a held page");
        }
        found = held_.emplace(page, std::move(bytes)).first;
    }
    std::memcpy(found->second.data() + (offset - page * kPageSize), data, static_cast<size_t>(n));
}

void TableFile::WriteHeldPages() {
    if (!journal_) return;
    try {
        journal_->SyncRecords();
    } catch (...) {
        failed_ = true;
        throw;
    }
    std::map<int64_t, std::vector<uint8_t>> held;
    held.swap(held_);
    for (const auto& [page, bytes] : held)
        WriteToSystem(page * kPageSize, bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TableFile::JournalBeforeWrite(int64_t offset, int64_t n) {
    try {
        journal_->BeforeWrite(offset, n, [this](int64_t at, void* old, int64_t count) {
            return ReadFromSystem(at, old, count);
        });
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void TableFile::PatchCache(int64_t offset, const uint8_t* data, int64_t n) {
    if (n <= 0 || index_.empty()) return;
    for (int64_t number = offset / kPageSize; number * kPageSize < offset + n; ++number) {
        auto found = index_.find(number);
        if (found == index_.end()) continue;
        const int64_t pageStart = number * kPageSize;
        const int64_t from = std::max(offset, pageStart);
        const int64_t to = std::min(offset + n, pageStart + kPageSize);
        std::memcpy(found->second->bytes.data() + (from - pageStart), data + (from - offset),
                    static_cast<size_t>(to - from));
    }
}

void TableFile::DropCache() {
    pages_.clear();
    index_.clear();
    nextInSequence_ = -1;
}

}  // namespace platform
