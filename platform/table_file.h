// The file object of one record-store table: open with the store's mode word,
// seek, read, write, position, length, close. Every byte the store reads or
// writes passes through here (and through platform::OpenFile below, so the
// fault injection of file_system.h applies).
//
// Reads are served from a bounded cache of whole pages that every write
// updates in place, so the cache never disagrees with what this object wrote.
// Failures of read, write and seek are thrown as TableFileError; only Open
// reports its failure as a result. One thread at a time.
//
// A table opened for writing keeps a rollback journal beside it, and one
// opened read only sees the table as of the last checkpoint before it
// opened, whatever a writer does meanwhile (table_journal.h); after a crash
// the table reads as its last checkpoint (Commit) or clean close left it. After a failed read, write or seek of a writable table, the object
// takes no more writes and Close leaves the journal for the next open to
// play back.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"
#include "platform/table_journal.h"
#include "platform/write_behind.h"

namespace platform {

// A read, write or seek that the table file could not perform.
class TableFileError : public std::runtime_error {
public:
    TableFileError(int code, const std::string& text);
    int code() const { return code_; }

private:
    int code_;
};

// Mode bits of TableFile::Open (the store passes its callers' mode through).
inline constexpr int kTableModeReadWrite = 0x0002;
inline constexpr int kTableModeShared = 0x0040;
inline constexpr int kTableModeCreate = 0x1000;
// Read only, the table's bytes as they stand, its journal not honoured: for
// salvaging what a damaged journal can no longer bring back.
inline constexpr int kTableModeIgnoreJournal = 0x8000;
// Read only, the table as far as its journal can still bring it back: every
// sound record of a damaged journal honoured, the others left out (their
// pages read as they stand). A sound journal reads as without this bit.
inline constexpr int kTableModeSalvageJournal = 0x4000;

class TableFile {
public:
    // `cachePages` pages of kPageSize bytes at most are kept for reading.
    explicit TableFile(size_t cachePages = 512);
    ~TableFile();
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    static constexpr int64_t kPageSize = 4096;
    // Positions are signed 32-bit in the format: no byte may lie beyond this.
    static constexpr int64_t kMaxLength = 0x7FFFFFFF;

    // Opens `path` with the mode word: 0x0000 read only, 0x0002 read and
    // write, 0x0040 others may read and write meanwhile (without it the file
    // is locked for this object alone), 0x1000 create or truncate. Returns 0
    // or an errno value (EWOULDBLOCK when another opener holds the file, or
    // when another writer holds its journal).
    int Open(const std::string& path, int mode);
    bool IsOpen() const { return file_ != nullptr; }
    bool IsWritable() const { return writable_; }
    // Closes the file, a writable one as a checkpoint; a failure is thrown
    // after the object is closed.
    void Close();
    // Checkpoint of a writable table: its bytes synced and the journal
    // emptied, so that a crash from now on returns to this state. Throws
    // TableFileError on failure, or after an earlier failure.
    void Commit();
    // Ends the session without a checkpoint: no more writes are taken and
    // Close leaves the journal hot, as after a failed write.
    void Discard() { if (writable_) failed_ = true; }

    void Seek(int64_t offset, SeekOrigin origin);
    // Reads up to n bytes at the current position; fewer only at the end of
    // the file. Returns the count read.
    int64_t Read(void* buffer, int64_t n);
    // Writes all n bytes at the current position (throws on a read-only file).
    void Write(const void* buffer, int64_t n);
    int32_t Position() const { return static_cast<int32_t>(position_); }
    int64_t Length() const { return length_; }

    // Seek and read or write in one call.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t n);
    void WriteAt(int64_t offset, const void* buffer, int64_t n);
    // WriteAt of a large append: at the end of the table, past the session's
    // start length (where no journal record is due), on a file that takes
    // writes from another thread, the bytes are taken (`bytes` left empty)
    // and written on a thread of their own (write_behind.h), so that this one
    // goes on meanwhile; reads and writes of them wait for it, and they are
    // in the file before the next checkpoint or close. A failure of such a
    // write is thrown by the next call that waits for it. Elsewhere the bytes
    // are written here, as by WriteAt, and left as they are.
    void AppendTaking(int64_t offset, std::vector<uint8_t>& bytes);
    // A buffer whose bytes AppendTaking took and wrote, to be filled again;
    // false when none is kept.
    bool TakeWrittenBuffer(std::vector<uint8_t>& into);

private:
    struct Page {
        int64_t number;
        std::vector<uint8_t> bytes;
    };
    using PageList = std::list<Page>;

    void Require() const;
    void RequireWritable(int64_t offset, int64_t n) const;
    // Waits for the writes AppendTaking handed over: all of them, or those
    // [offset, offset + n) touches.
    void SettleBehind();
    void SettleBehind(int64_t offset, int64_t n);
    [[noreturn]] void Fail(const char* what);
    void JournalBeforeWrite(int64_t offset, int64_t n);
    void WriteToSystem(int64_t offset, const uint8_t* data, int64_t n);
    void HandOver(int64_t offset, std::vector<uint8_t>& bytes);
    void StartWritebackWhenDue(int64_t offset, int64_t n);
    bool MustHold(int64_t offset, int64_t n) const;
    void Hold(int64_t offset, const uint8_t* data, int64_t n);
    void WriteHeldPages();
    // Appends past the session's start length gather here and go to the
    // system in large writes.
    void WriteAboveStart(int64_t offset, const uint8_t* data, int64_t n);
    void WriteTail();
    bool OverlapsTail(int64_t offset, int64_t n) const;
    int64_t ReadFromSystem(int64_t offset, void* buffer, int64_t n);
    const Page* CachedPage(int64_t number);
    void PatchCache(int64_t offset, const uint8_t* data, int64_t n);
    void DropCache();

    std::unique_ptr<File> file_;
    // Crash safety (table_journal.h).
    std::unique_ptr<TableJournal> journal_;
    std::unique_ptr<JournalView> view_;  // readers only
    bool failed_ = false;
    bool writable_ = false;
    int64_t position_ = 0;
    int64_t length_ = 0;
    // Bytes written since the last StartWriteback: [writebackFrom_, writebackTo_).
    int64_t writebackFrom_ = -1;
    int64_t writebackTo_ = -1;
    size_t cachePages_;
    PageList pages_;  // most recently used first
    int64_t nextInSequence_ = -1;  // the page after those read last
    static constexpr int64_t kReadAheadPages = 16;
    std::unordered_map<int64_t, PageList::iterator> index_;
    // New bytes of pages below the session's start length whose journal
    // records are not synced yet (table_journal.h, invariant 2): the page's
    // part below that length, by page number. Reads see them.
    std::map<int64_t, std::vector<uint8_t>> held_;
    // Bytes from tailStart_ on, not yet written to the system; all of them
    // lie at or past the session's start length, where no journal record is
    // due, so only their order against a checkpoint matters.
    std::vector<uint8_t> tail_;
    int64_t tailStart_ = 0;
    // Appends written on another thread, and the span of those handed over
    // since it last settled ([behindFrom_, behindTo_)); stopped before the
    // file it writes is closed.
    int64_t behindFrom_ = -1;
    int64_t behindTo_ = -1;
    std::unique_ptr<WriteBehind> behind_;
};

}  // namespace platform
