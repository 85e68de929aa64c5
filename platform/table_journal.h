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
//     random salt, and the header is synced. A write the journal has not
//     seen is never made.
//  2. Before bytes below L0 are overwritten, the old bytes of every page
//     they touch (the page's part below L0) are appended to the journal as
//     one record each, with a checksum over salt, position and bytes, and
//     the journal is synced. Each page is journaled once per session: the
//     first copy is the one the session started with. The table file holds
//     the new bytes of pages whose records are not yet synced in memory and
//     writes them after one sync for many pages (at a checkpoint, or when
//     it holds enough of them).
//  3. Bytes at or beyond L0 are never journaled: rolling back truncates the
//     table to L0, which removes them.
//  4. A checkpoint syncs the table, then empties the journal (truncated to
//     zero and synced). That is the commit point: from then on, the table as
//     it stands is the state a crash returns to. A clean close is a
//     checkpoint followed by removing the journal.
//  5. A journal is hot when it holds a header whose checksum is right. An
//     open for writing plays a hot journal back (writes every record, in
//     order, then truncates the table to L0 and syncs it) and empties the
//     journal. Playing back twice gives the same table, so a crash during
//     playback is safe. Only the last append can be torn by a crash, and a
//     torn last record is never needed: its page was not yet overwritten
//     (2). An empty journal, or one whose bytes are all zero (a header that
//     never reached the disk), is not hot.
//  6. The writer holds an exclusive lock on the journal file from its open to
//     its close, so a second writer is refused (EWOULDBLOCK) rather than
//     playing back the journal of a live session.
//  7. A reader (an open without write access) never changes either file. It
//     honours a journal it finds by reading the table as the journal says it
//     was: the journaled pages' old bytes and the length L0. It takes that
//     view once, when it opens; a writer that goes on meanwhile may change
//     pages the reader has not read yet, as without a journal.
//  8. A table whose file layer failed during a session (a full disk, an I/O
//     error) takes no more writes and is never checkpointed; closing it
//     leaves the journal hot, so the next open for writing returns the table
//     to its last checkpoint.
//  9. A journal that cannot be played back whole is damaged (EBADMSG): a
//     header that is not right in a journal that is not all zero, a record
//     that is not sound followed anywhere by a sound one, a length or a
//     record the table cannot have had. No open, for writing or reading,
//     takes such a table, and neither file is changed: what the journal
//     still holds may be all that can bring the table back.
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
    // holds the journal, EBADMSG when the journal is damaged (a length or a
    // record the table cannot have had; both files are left as they are), or
    // another errno value (a failed read of the journal among them).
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
    // Checkpoint (invariant 4): syncs `table`, empties the journal and starts
    // a new session at `length`. Does nothing when the session wrote nothing.
    void Commit(File& table, int64_t length);
    // Clean close: a checkpoint, then the journal is removed.
    void Finish(File& table, int64_t length);
    // Closes the journal without a checkpoint (invariant 8).
    void Abandon();

private:
    void WriteHeader();
    void Append(const std::vector<uint8_t>& bytes);
    void SyncJournal();

    std::string path_;
    std::unique_ptr<File> file_;
    bool started_ = false;
    int64_t startLength_ = 0;
    int64_t end_ = 0;  // where the next record goes
    uint32_t salt_ = 0;
    std::unordered_set<int64_t> journaled_;  // page numbers
    std::unordered_set<int64_t> unsynced_;   // journaled, record not yet synced
};

// The reader's view of a hot journal (invariant 7).
class JournalOverlay {
public:
    // Sets `overlay` to the view of the hot journal of `tablePath` (a table
    // `tableLength` bytes long), or null when there is none. Returns 0, or
    // EBADMSG when the journal is damaged, as TableJournal::Open, or the
    // errno value of a journal that exists but cannot be opened or read.
    static int Load(const std::string& tablePath, int64_t tableLength, std::unique_ptr<JournalOverlay>& overlay);
    int64_t OriginalLength() const { return originalLength_; }
    // Replaces the bytes of `buffer` (n bytes read at `offset`) by the old
    // bytes the journal holds for them.
    void Patch(int64_t offset, uint8_t* buffer, int64_t n) const;

private:
    int64_t originalLength_ = 0;
    std::map<int64_t, std::vector<uint8_t>> pages_;  // by table offset
};

}  // namespace platform
