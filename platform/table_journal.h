// The rollback journal of a table file: what makes a table that is being
// written survive a crash (kill, power loss, full disk) in its last
// checkpointed state. The table format itself is not changed; the journal
// is a second file, "<table>-journal", beside the table.
//
// A write session runs from the moment a table is opened for writing (or
// from its last checkpoint) to its next checkpoint (TableFile::Commit) or
// its clean close. Invariants:
//
//  1. Before the first write of a session, the journal holds its header:
//     the table's length at the start of the session (L0), a page size and a
//     random salt, and the header is synced, and so is the directory that
//     names a journal this open created (a session that writes nothing
//     syncs nothing: its journal has nothing to roll back). A write the journal has not
//     seen is never made.
//  2. Before bytes below L0 are overwritten, the old bytes of every page
//     they touch (the page's part below L0) are appended to the journal as
//     one record each, with a checksum over salt, position and bytes, and
//     the journal is synced, then its synced end is written to its header
//     and synced (11). Each page is journaled once per session: the
//     first copy is the one the session started with. The table file holds
//     the new bytes of pages whose records are not yet synced in memory and
//     writes them after one sync for many pages (at a checkpoint, or when
//     it holds enough of them).
//  3. Bytes at or beyond L0 are never journaled: rolling back truncates the
//     table to L0, which removes them.
//  4. A checkpoint syncs the table, then ends the session: with no reader
//     holding the table, the journal is emptied (truncated to zero and
//     synced); while readers hold it, a marker record carrying the table's
//     length is appended and synced instead, and the next session's records
//     follow it. That is the commit point: from then on, the table as it
//     stands is the state a crash returns to (playback writes only the
//     records after the last marker and truncates to its length). A clean
//     close is a checkpoint followed by removing the journal, unless readers
//     hold the table: then the journal stays, with nothing to roll back.
//  5. A journal is hot when it holds a header whose checksum is right. An
//     open for writing plays a hot journal back (writes every record, in
//     order, then truncates the table to L0 and syncs it) and empties the
//     journal. Playing back twice gives the same table, so a crash during
//     playback is safe. Only the records before the header's synced end are
//     played back: what lies after it was never synced, so its pages were
//     not yet overwritten (2) and it is ignored, whatever a power cut left
//     of it. An empty journal, or one whose bytes are all zero (a header that
//     never reached the disk), is not hot.
//  6. The writer holds an exclusive lock on the journal file from its open to
//     its close, so a second writer is refused (EWOULDBLOCK) rather than
//     playing back the journal of a live session.
//  7. A reader (an open without write access) never changes either file. It
//     sees the table as of the last checkpoint before it opened, for as
//     long as it is open: the length of that checkpoint (L0, or the last
//     marker's), and for each page the bytes of the first record of it in
//     the journal from that checkpoint on, else the table's bytes. It reads
//     a page from the table first and looks for it in the journal after:
//     a page read in a newer form has its older form in the journal by
//     then (2). A journal that appears after the reader opened starts at
//     the reader's checkpoint, since it cannot be emptied meanwhile (10).
//  8. A table whose file layer failed during a session (a full disk, an I/O
//     error) takes no more writes and is never checkpointed; closing it
//     leaves the journal hot, so the next open for writing returns the table
//     to its last checkpoint.
//  9. A journal that cannot be played back whole is damaged (EBADMSG): a
//     header that is not right in a journal that is not all zero, a synced
//     end the journal does not reach, a record before it that is not sound
//     or that crosses it, a length or a record the table cannot have had. No open, for writing or reading,
//     takes such a table, and neither file is changed: what the journal
//     still holds may be all that can bring the table back.
// 10. A reader holds a shared lock on the table's kReaderLockOffset byte
//     from before it reads the table's length to its close; the writer
//     empties or removes the journal only while it holds that byte
//     exclusively, which it only tries, never waits for. So a reader waits
//     at most for one emptying, a writer never waits for a reader, and its
//     journal grows with one marker per checkpoint while readers stay.
//     Where a file system has no such locks (some shares), readers see
//     each checkpoint as the writer empties the journal.
// 11. The header (version 2) names the synced end: the journal's length at
//     its last sync, a record boundary. After records (or a marker) are
//     synced, the header is rewritten with the new end and synced again,
//     before any page they protect is overwritten and before a marker
//     counts as a checkpoint. The header fits in one disk sector, so a
//     power cut leaves the old end or the new one. Version 1 journals (no
//     synced end, written by earlier releases) are still played back: all
//     their sound records, a torn last one ignored, and a sound record after
//     one that is not taken for damage. A writer that keeps such a journal
//     for readers (5) goes on appending to it by that rule; once emptied,
//     it starts a version 2 header.
//
// One thread at a time, like the table file that owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// "<table path>-journal".
std::string JournalPathOf(const std::string& tablePath);

// Byte of the table file that readers lock shared while they have the table
// open, and the writer exclusive while it empties or removes the journal
// (invariant 10). It lies past the largest table, so it never holds data.
inline constexpr int64_t kReaderLockOffset = int64_t{1} << 32;

// The writer's side. Failures of the journal's own file are thrown as
// TableFileError (table_file.h), like the table file's.
class TableJournal {
public:
    TableJournal() = default;
    ~TableJournal();
    TableJournal(const TableJournal&) = delete;
    TableJournal& operator=(const TableJournal&) = delete;

    // Opens or creates the journal of `tablePath`, locks it and plays back a
    // hot journal onto `table` (open for writing), or only empties it when
    // `discard` (the table was just created or truncated, so no old state
    // is left to return to). Returns 0, EWOULDBLOCK when another writer
    // holds the journal, EBADMSG when the journal is damaged (invariant 9;
    // both files are left as they are), or another errno value (a failed
    // read of the journal among them).
    int Open(const std::string& tablePath, File& table, bool discard);
    // Starts a session on a table of `length` bytes.
    void StartSession(int64_t length);

    // Reads `n` old bytes of the table at `offset`; returns the count read.
    using OldBytesReader = std::function<int64_t(int64_t offset, void* buffer, int64_t n)>;
    // Called before `n` bytes are written at `offset` (invariants 1 and 2):
    // appends the records of the pages not yet journaled, without a sync.
    void BeforeWrite(int64_t offset, int64_t n, const OldBytesReader& readOld);
    // True while the record of `page` is not synced: its new bytes must not
    // reach the table yet.
    bool Unsynced(int64_t page) const { return unsynced_.count(page) != 0; }
    // Syncs the records appended since the last sync.
    void SyncRecords();
    // L0 of the session.
    int64_t StartLength() const { return startLength_; }
    // Checkpoint (invariant 4): syncs `table`, ends the session and starts a
    // new one at `length`. Does nothing when the session wrote nothing.
    void Commit(File& table, int64_t length);
    // Clean close: a checkpoint, then the journal is removed unless readers
    // still hold the table.
    void Finish(File& table, int64_t length);
    // Closes the journal without a checkpoint (invariant 8).
    void Abandon();

private:
    std::vector<uint8_t> Header(int64_t syncedEnd) const;
    void WriteHeader();
    void SyncAndMark();
    void Append(const std::vector<uint8_t>& bytes);
    void SyncJournal();
    void EndSession(File& table, int64_t length, bool remove);

    std::string path_;
    std::unique_ptr<File> file_;
    bool hasHeader_ = false;  // the journal holds a header; records go at end_
    bool nameSynced_ = false;  // the journal's directory entry has reached the disk
    bool wrote_ = false;      // the session wrote to the table
    int64_t startLength_ = 0;
    int64_t end_ = 0;
    uint32_t salt_ = 0;
    int version_ = 2;            // of the journal's header
    int64_t headerLength_ = 0;   // L0 in the header
    std::unordered_set<int64_t> journaled_;  // page numbers
    std::unordered_set<int64_t> unsynced_;   // journaled, record not yet synced
};

// A reader's view of a table: the table as of the last checkpoint when it
// opened, for as long as it is open (invariant 7).
class JournalView {
public:
    JournalView() = default;
    ~JournalView();
    JournalView(const JournalView&) = delete;
    JournalView& operator=(const JournalView&) = delete;

    // Sets `view` for the table `tablePath`, open as `table` with its
    // readers' lock held; `length` is the table's length, read after the
    // lock was taken, and becomes the view's. Returns 0, or EBADMSG when the
    // journal is damaged, or the errno value of a journal that exists but
    // cannot be opened or read.
    // With `salvage`, a damaged journal gives what it still can: its sound
    // records, those that are not skipped, a synced end past its length cut
    // to it; a header that is not right, or a length the table cannot have,
    // gives the table as it stands. Such a view never changes (no Refresh).
    static int Open(const std::string& tablePath, File& table, int64_t& length, std::unique_ptr<JournalView>& view,
                    bool salvage = false);
    // Replaces the bytes of `buffer` (n bytes just read from the table at
    // `offset`) by the view's. Throws TableFileError when the journal
    // cannot be read.
    void Patch(int64_t offset, uint8_t* buffer, int64_t n);

private:
    struct Entry {
        int64_t at;  // where the page's bytes lie in the journal
        uint32_t length;
    };
    int Attach();
    void Refresh();

    std::string tablePath_, journalPath_;
    std::unique_ptr<File> journal_;
    bool identityKnown_ = false;
    uint64_t device_ = 0, inode_ = 0;
    bool moved_ = false;  // the table is no longer at its name
    bool frozen_ = false;  // a salvage view of a damaged journal
    bool hot_ = false;
    int version_ = 2;
    int64_t syncedEnd_ = 0;  // version 2: the header's synced end as last read
    uint32_t salt_ = 0;
    int64_t scanned_ = 0;  // the end of the last record read
    int64_t length_ = 0;
    std::map<int64_t, Entry> pages_;  // the first record of each page since the view's checkpoint
};

}  // namespace platform
