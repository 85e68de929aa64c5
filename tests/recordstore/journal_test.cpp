// The rollback journal under the record store: a table opened for writing
// returns to its last checkpoint after a crash or a failed write, whatever
// the moment.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/table_file.h"
#include "platform/table_journal.h"
#include "recordstore/table_check.h"
#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using recordstore::CheckTable;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::JoinedLines;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr int kReadShared = DB_MODE_SHARED;
constexpr int kWriteShared = DB_MODE_SHARED | DB_MODE_READWRITE;

// The ids of a table keyed on one int, in key order.
std::vector<int32_t> IdsOf(CMyDB& db) {
    std::vector<int32_t> ids;
    for (bool found = db.GetFirst(0); found; found = db.GetNext(0)) ids.push_back(IntField(db, 0));
    return ids;
}

std::vector<int32_t> IdsIn(const std::string& path, int mode) {
    CMyDB db;
    EXPECT_TRUE(db.OpenDB(path.c_str(), mode)) << db.GetErrMsg();
    return IdsOf(db);
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> ids;
    for (int32_t id = from; id <= to; ++id) ids.push_back(id);
    return ids;
}

// Ids inserted in an order that splits leaves in the middle of the tree too.
int32_t Scrambled(int i) { return static_cast<int32_t>((i * 7919) % 100003); }

TEST(Journal, ACrashAtAnyMomentReturnsToTheLastCheckpoint) {
    // After the checkpoint: nothing, one insertion, a leaf split, root splits
    // and deletions that rewrite old nodes in place.
    for (const int more : {0, 1, 150, 3000}) {
        TempDir dir, crashed;
        const std::string path = dir / "t.kdb";
        CMyDB db;
        CreateIntTable(db, path, KEY_UNIQUE);
        std::set<int32_t> committed;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(InsertInt(db, Scrambled(i)));
            committed.insert(Scrambled(i));
        }
        db.Flush();
        for (int i = 1000; i < 1000 + more; ++i) ASSERT_TRUE(InsertInt(db, Scrambled(i)));
        for (int32_t id : {Scrambled(3), Scrambled(500)})
            if (more > 0 && db.GetEqual(0, &id)) {
                ASSERT_TRUE(db.Delete());
            }
        // What a kill leaves on the disk: both files as they are now.
        const std::string copy = crashed / "t.kdb";
        WriteFile(copy, ReadFile(path));
        if (FileExists(path + "-journal")) WriteFile(copy + "-journal", ReadFile(path + "-journal"));
        db.CloseDB();

        const std::vector<int32_t> expected(committed.begin(), committed.end());
        EXPECT_EQ(JoinedLines(CheckTable(copy.c_str())), "") << more;  // a reader's view
        EXPECT_EQ(IdsIn(copy, kReadShared), expected) << more;
        EXPECT_EQ(IdsIn(copy, kWriteShared), expected) << more;  // played back
        EXPECT_FALSE(FileExists(copy + "-journal")) << more;
        EXPECT_EQ(JoinedLines(CheckTable(copy.c_str())), "") << more;
        CMyDB again;
        ASSERT_TRUE(again.OpenDB(copy.c_str(), kWriteShared));
        EXPECT_TRUE(InsertInt(again, -1));
        EXPECT_EQ(again.GetRecordNum(), 1001);
    }
}

// Changes all over the part of the table a checkpoint left: their pages wait
// for one sync of their journal records, more of them than are held at
// once. Reads see them meanwhile, a crash returns to the checkpoint, and a
// clean close keeps them.
TEST(Journal, ManyOldPagesChangedAfterACheckpointReadBackAndRollBack) {
    TempDir dir, crashed;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    CreateIntTable(db, path, KEY_UNIQUE);
    constexpr int32_t kRows = 60000;
    for (int32_t id = 0; id < kRows; ++id) ASSERT_TRUE(InsertInt(db, id));
    db.Flush();
    std::vector<int32_t> kept;
    for (int32_t id = 0; id < kRows; ++id) {
        if (id % 7 != 0) {
            kept.push_back(id);
            continue;
        }
        int32_t key = id;
        ASSERT_TRUE(db.GetEqual(0, &key));
        ASSERT_TRUE(db.Delete());
    }
    EXPECT_EQ(IdsOf(db), kept);
    const std::string copy = crashed / "t.kdb", synced = crashed / "s.kdb";
    const std::string journal = ReadFile(path + "-journal");
    WriteFile(copy, ReadFile(path));
    WriteFile(copy + "-journal", journal);
    // The journal named its synced end before the first page was
    // overwritten: the synced part alone brings the table back too.
    ASSERT_GE(journal.size(), 40u);
    EXPECT_EQ(journal.substr(0, 8), "KLDJRNL2");
    int64_t syncedEnd = 0;
    std::memcpy(&syncedEnd, journal.data() + 24, sizeof syncedEnd);
    EXPECT_GT(syncedEnd, 40);
    WriteFile(synced, ReadFile(path));
    WriteFile(synced + "-journal", journal.substr(0, static_cast<size_t>(syncedEnd)));
    db.CloseDB();
    EXPECT_EQ(IdsIn(synced, kWriteShared), Range(0, kRows - 1));

    EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "");
    EXPECT_EQ(IdsIn(path, kReadShared), kept);
    EXPECT_EQ(IdsIn(copy, kReadShared), Range(0, kRows - 1));
    EXPECT_EQ(IdsIn(copy, kWriteShared), Range(0, kRows - 1));
    EXPECT_EQ(JoinedLines(CheckTable(copy.c_str())), "");
}

// A write that fails (a full disk) at any point of a session, in the table
// or in its journal: the next open finds the table as the last checkpoint
// left it, and it takes changes again.
TEST(Journal, AFailedWriteAtAnyPointReturnsToTheLastCheckpoint) {
    TempDir dir;
    for (int countdown = 1; countdown < 400; countdown += 7) {
        const std::string path = dir / ("t" + std::to_string(countdown) + ".kdb");
        {
            CMyDB db;
            CreateIntTable(db, path, KEY_UNIQUE);
            for (int32_t id = 1; id <= 300; ++id) ASSERT_TRUE(InsertInt(db, id));
            db.CloseDB();
        }
        CMyDB db;
        ASSERT_TRUE(db.OpenDB(path.c_str(), kWriteShared));
        platform::InjectWriteFault(countdown, ENOSPC, true);
        bool failed = false;
        try {
            for (int32_t id = 301; id <= 600; ++id) InsertInt(db, id);
            int32_t id = 10;
            if (db.GetEqual(0, &id)) db.Delete();
            db.CloseDB();
        } catch (const platform::TableFileError& e) {
            EXPECT_EQ(e.code(), ENOSPC);
            failed = true;
            try {
                db.CloseDB();
            } catch (const platform::TableFileError&) {
            }
        }
        platform::ClearInjectedFaults();
        std::vector<int32_t> expected = Range(1, 600);
        expected.erase(expected.begin() + 9);
        if (failed) expected = Range(1, 300);
        EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "") << countdown;
        EXPECT_EQ(IdsIn(path, kWriteShared), expected) << countdown;
        EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "") << countdown;
    }
}

TEST(Journal, AReaderSeesTheLastCheckpointWhileTheWriterGoesOn) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB writer;
    CreateIntTable(writer, path, KEY_UNIQUE);
    writer.CloseDB();
    ASSERT_TRUE(writer.OpenDB(path.c_str(), kWriteShared));
    for (int32_t id = 1; id <= 100; ++id) ASSERT_TRUE(InsertInt(writer, id));
    writer.Flush();
    for (int32_t id = 101; id <= 900; ++id) ASSERT_TRUE(InsertInt(writer, id));
    EXPECT_EQ(IdsIn(path, kReadShared), Range(1, 100));
    EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "");
    writer.Flush();
    EXPECT_EQ(IdsIn(path, kReadShared), Range(1, 900));
}

TEST(Journal, ASecondWriterIsRefusedWhileTheFirstHoldsTheJournal) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB first, second;
    CreateIntTable(first, path, KEY_UNIQUE);
    first.CloseDB();
    ASSERT_TRUE(first.OpenDB(path.c_str(), kWriteShared));
    EXPECT_FALSE(second.OpenDB(path.c_str(), kWriteShared));
    EXPECT_TRUE(second.OpenDB(path.c_str(), kReadShared));
    second.CloseDB();
    first.CloseDB();
    EXPECT_TRUE(second.OpenDB(path.c_str(), kWriteShared));
}

// Checkpoints write what closing would have written: a table's bytes do not
// depend on them, and a clean close leaves no journal.
TEST(Journal, CheckpointsLeaveTheBytesOfTheFormat) {
    TempDir dir;
    const std::string plain = dir / "plain.kdb", checkpointed = dir / "checkpointed.kdb";
    for (const std::string& path : {plain, checkpointed}) {
        CMyDB db;
        CreateIntTable(db, path, KEY_DUPLICATE);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(InsertInt(db, Scrambled(i) % 300));
            if (path == checkpointed && i % 10 == 0) db.Flush();
        }
        db.CloseDB();
    }
    EXPECT_TRUE(ReadFile(plain) == ReadFile(checkpointed));
    EXPECT_FALSE(FileExists(plain + "-journal"));
    EXPECT_FALSE(FileExists(checkpointed + "-journal"));
}

// A record whose last bytes never reached the disk belongs to a page that
// was not yet overwritten (the journal is synced first): playing it back
// would damage the table.
TEST(Journal, ATornJournalRecordIsNotPlayedBack) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    std::string committed, journal;
    {
        CMyDB db;
        CreateIntTable(db, path, KEY_UNIQUE);
        for (int32_t id = 1; id <= 50; ++id) ASSERT_TRUE(InsertInt(db, id));
        db.Flush();
        committed = ReadFile(path);
        ASSERT_TRUE(InsertInt(db, 51));  // rewrites the leaf in place: one record
        journal = ReadFile(path + "-journal");
        db.CloseDB();
    }
    ASSERT_GT(journal.size(), 48u);
    journal[journal.size() - 1] ^= 0x5A;
    WriteFile(path, committed);
    WriteFile(path + "-journal", journal);
    EXPECT_EQ(IdsIn(path, kWriteShared), Range(1, 50));
    EXPECT_TRUE(ReadFile(path) == committed);
}

}  // namespace

namespace {

// A table file of `bytes` 'k' bytes, written and closed.
void WriteTableFile(const std::string& path, int64_t bytes) {
    platform::TableFile table;
    ASSERT_EQ(table.Open(path, platform::kTableModeCreate), 0);
    const std::string data(static_cast<size_t>(bytes), 'k');
    table.WriteAt(0, data.data(), bytes);
    table.Close();
}

// Writes of every kind after a checkpoint, against a model of the bytes:
// appends in small pieces (which the table gathers) and large ones (which
// it does not, or with `taking` hands to its writing thread), rewrites
// inside and across what it gathered or handed over, old pages, writes past
// the end. Every read sees the model, a checkpoint puts the model in the
// file, and a crash returns to the last checkpoint.
void WriteAgainstAModel(bool taking) {
    TempDir dir, crashed;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 10000);
    std::string model(10000, 'k');
    platform::TableFile table;
    ASSERT_EQ(table.Open(path, platform::kTableModeReadWrite), 0);
    std::mt19937 random(20261221);
    const auto below = [&](size_t n) { return static_cast<int64_t>(random() % n); };
    std::string committed = model;
    // Taken appends come often, so that the writes and reads after them
    // meet some still waiting to be written.
    const int largeEvery = taking ? 20 : 100;
    for (int step = 0; step < 3000; ++step) {
        const int64_t length = static_cast<int64_t>(model.size());
        const bool large = step % largeEvery == largeEvery / 2;
        int64_t at = 0;
        switch (large && taking ? 0 : random() % 5) {
            case 0: case 1: at = length; break;                          // append
            case 2: at = std::max<int64_t>(0, length - 1 - below(3000)); break;  // near the end
            case 3: at = below(static_cast<size_t>(length)); break;     // anywhere, old pages too
            default: at = length + below(200); break;                   // past the end
        }
        // Now and then one large enough to go out in a write of its own.
        const size_t size = large ? (256 << 10) + static_cast<size_t>(below(100000))
                                  : static_cast<size_t>(1 + below(step % 100 == 0 ? 70000 : 300));
        const std::string data(size, static_cast<char>('a' + step % 26));
        if (large && taking) {
            std::vector<uint8_t> bytes(data.begin(), data.end());
            table.AppendTaking(at, bytes);
        } else {
            table.WriteAt(at, data.data(), static_cast<int64_t>(data.size()));
        }
        if (at + static_cast<int64_t>(data.size()) > length) model.resize(static_cast<size_t>(at) + data.size(), '\0');
        model.replace(static_cast<size_t>(at), data.size(), data);
        ASSERT_EQ(table.Length(), static_cast<int64_t>(model.size())) << step;

        const int64_t from = below(model.size());
        std::string read(static_cast<size_t>(std::min<int64_t>(1 + below(20000), static_cast<int64_t>(model.size()) - from)), '?');
        ASSERT_EQ(table.ReadAt(from, read.data(), static_cast<int64_t>(read.size())), static_cast<int64_t>(read.size()));
        ASSERT_EQ(read, model.substr(static_cast<size_t>(from), read.size())) << step;
        if (step % 700 == 699) {
            table.Commit();
            committed = model;
            ASSERT_EQ(ReadFile(path), model) << step;
        }
    }
    // What a kill leaves: both files as they are now, the writes handed
    // over included or not.
    const std::string copy = crashed / "t.kdb";
    WriteFile(copy, ReadFile(path));
    if (FileExists(path + "-journal")) WriteFile(copy + "-journal", ReadFile(path + "-journal"));
    table.Close();
    EXPECT_EQ(ReadFile(path), model);
    platform::TableFile again;
    ASSERT_EQ(again.Open(copy, platform::kTableModeReadWrite), 0);
    again.Close();
    EXPECT_EQ(ReadFile(copy), committed);
}

TEST(TableFile, GatheredAppendsReadBackAndReachTheFileAtACheckpoint) { WriteAgainstAModel(false); }

TEST(TableFile, AppendsWrittenOnAnotherThreadReadBackAndReachTheFileAtACheckpoint) {
    WriteAgainstAModel(true);
}

// A write fault of an append handed over is the append's own, and the
// table then returns to its last checkpoint.
TEST(TableFile, AFailedAppendHandedOverReturnsToTheLastCheckpoint) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 10000);
    const std::string committed = ReadFile(path);
    {
        platform::TableFile table;
        ASSERT_EQ(table.Open(path, platform::kTableModeReadWrite), 0);
        std::vector<uint8_t> bytes(300000, 'a');
        table.AppendTaking(10000, bytes);
        bytes.assign(300000, 'b');
        platform::InjectWriteFault(1, ENOSPC, false);
        EXPECT_THROW(table.AppendTaking(310000, bytes), platform::TableFileError);
        platform::ClearInjectedFaults();
        EXPECT_THROW(table.Commit(), platform::TableFileError);
        table.Close();
    }
    platform::TableFile again;
    ASSERT_EQ(again.Open(path, platform::kTableModeReadWrite), 0);
    again.Close();
    EXPECT_EQ(ReadFile(path), committed);
}

// A create-open refused because another object holds the table leaves the
// table's bytes alone.
TEST(Journal, ARefusedCreateOpenDoesNotEmptyTheTable) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 10000);
    for (const int holderMode : {0, platform::kTableModeReadWrite, platform::kTableModeCreate}) {
        platform::TableFile holder, second;
        if (holderMode == platform::kTableModeCreate) {
            ASSERT_EQ(holder.Open(path, holderMode), 0);
            const std::string data(10000, 'k');
            holder.WriteAt(0, data.data(), 10000);
            holder.Commit();
        } else {
            ASSERT_EQ(holder.Open(path, holderMode), 0);
        }
        EXPECT_EQ(second.Open(path, platform::kTableModeCreate), EWOULDBLOCK) << holderMode;
        EXPECT_EQ(FileLength(path), 10000) << holderMode;
        holder.Close();
    }
    platform::TableFile table;
    ASSERT_EQ(table.Open(path, platform::kTableModeCreate), 0);
    EXPECT_EQ(table.Length(), 0);
    table.Close();
    EXPECT_EQ(FileLength(path), 0);
}

}  // namespace

namespace {

uint32_t JournalChecksum(uint32_t salt, const std::string& bytes, uint32_t hash = 2166136261u) {
    hash ^= salt;
    for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash;
}

template <typename T>
std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

constexpr uint32_t kForgedSalt = 0x1234567;

// One page record of `length` bytes `fill` for `offset`.
std::string ForgedRecord(int64_t offset, uint32_t length, char fill) {
    const std::string head = Bytes(offset) + Bytes(length);
    const std::string bytes(length, fill);
    return head + Bytes(JournalChecksum(kForgedSalt, bytes, JournalChecksum(kForgedSalt, head))) + bytes;
}

// A journal of the earlier format whose checksums are all right: the header
// with `originalLength`, then one record of `recordLength` bytes `fill` at
// each offset of `records`.
std::string ForgedJournal(int64_t originalLength, const std::vector<int64_t>& records, uint32_t recordLength,
                          char fill = 'J') {
    std::string header = "KLDJRNL1" + Bytes(originalLength) + Bytes<uint32_t>(4096) + Bytes(kForgedSalt) + Bytes<uint32_t>(0);
    std::string journal = header + Bytes(JournalChecksum(0, header));
    for (const int64_t offset : records) journal += ForgedRecord(offset, recordLength, fill);
    return journal;
}

// The header of a journal of today's format that names `syncedEnd`.
std::string ForgedHeader(int64_t originalLength, int64_t syncedEnd) {
    const std::string header = "KLDJRNL2" + Bytes(originalLength) + Bytes<uint32_t>(4096) + Bytes(kForgedSalt) +
                               Bytes(syncedEnd) + Bytes<uint32_t>(0);
    return header + Bytes(JournalChecksum(0, header));
}

// A journal that names a length or a record the table cannot have had is
// damaged: no open plays it back or honours it, and neither file changes.
TEST(Journal, ADamagedJournalFailsTheOpenAndLeavesBothFiles) {
    struct Case {
        const char* what;
        int64_t originalLength;
        std::vector<int64_t> records;
        uint32_t recordLength;
    };
    const Case cases[] = {
        {"one TiB", int64_t{1} << 40, {}, 4096},
        {"past the largest table", platform::TableFile::kMaxLength + 1, {}, 4096},
        {"longer than the table", 12289, {}, 4096},
        {"negative", -4096, {}, 4096},
        {"record past L0", 8192, {0, 8192}, 4096},
        {"record ends past L0", 6000, {4096}, 4096},
    };
    TempDir dir;
    const std::string path = dir / "t.kdb";
    for (const Case& c : cases) {
        WriteTableFile(path, 12288);
        const std::string table = ReadFile(path);
        const std::string journal = ForgedJournal(c.originalLength, c.records, c.recordLength);
        WriteFile(path + "-journal", journal);
        for (const int mode : {platform::kTableModeReadWrite, platform::kTableModeShared, 0}) {
            platform::TableFile file;
            EXPECT_EQ(file.Open(path, mode), EBADMSG) << c.what << " " << mode;
            EXPECT_FALSE(file.IsOpen()) << c.what;
            EXPECT_TRUE(ReadFile(path) == table) << c.what << " " << mode;
            EXPECT_TRUE(ReadFile(path + "-journal") == journal) << c.what << " " << mode;
        }
    }
    // A sound one is played back.
    WriteFile(path + "-journal", ForgedJournal(8192, {4096}, 4096));
    platform::TableFile file;
    ASSERT_EQ(file.Open(path, platform::kTableModeReadWrite), 0);
    EXPECT_EQ(file.Length(), 8192);
    file.Close();
    EXPECT_EQ(ReadFile(path), std::string(4096, 'k') + std::string(4096, 'J'));
}

}  // namespace

namespace {

// A journal read that fails is not the journal's end: the open fails with
// the error and the journal stays hot, whichever read of playback it hits
// (a writer reads the journal twice, a reader once).
TEST(Journal, AFailedJournalReadFailsTheOpen) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    const std::string journal = ForgedJournal(8192, {4096}, 4096);
    const std::string playedBack = std::string(4096, 'k') + std::string(4096, 'J');
    for (int countdown = 1; countdown <= 8; ++countdown) {
        for (const int mode : {platform::kTableModeReadWrite, platform::kTableModeShared}) {
            if (mode == platform::kTableModeShared && countdown > 4) continue;
            WriteTableFile(path, 12288);
            WriteFile(path + "-journal", journal);
            platform::TableFile file;
            platform::InjectReadFault(countdown, EIO, false);
            const int error = file.Open(path, mode);
            platform::ClearInjectedFaults();
            EXPECT_EQ(error, EIO) << countdown << " " << mode;
            EXPECT_TRUE(ReadFile(path + "-journal") == journal) << countdown << " " << mode;
            ASSERT_EQ(file.Open(path, platform::kTableModeReadWrite), 0);
            file.Close();
            EXPECT_EQ(ReadFile(path), playedBack) << countdown << " " << mode;
        }
    }
}

// A reader refuses a journal it finds but cannot read.
TEST(Journal, AReaderRefusesAJournalItCannotRead) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 12288);
    std::filesystem::create_directory(path + "-journal");
    platform::TableFile file;
    EXPECT_EQ(file.Open(path, 0), EISDIR);
    EXPECT_EQ(file.Open(path, platform::kTableModeShared), EISDIR);
}

}  // namespace

namespace {

// A journal is played back only when it is whole but for a torn end: damage
// anywhere before its last record, or in its header, fails every open and
// leaves both files as they are.
TEST(Journal, ADamagedJournalIsNeverTakenForAFinishedOne) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 16384);
    const std::string checkpointed = ReadFile(path);
    // A journal an earlier release left: three pages rewritten one by one,
    // a header and three records, the first two pages overwritten.
    const std::string afterTwo = std::string(8192, 'A') + std::string(8192, 'k');
    const std::string journal = ForgedJournal(16384, {0, 4096, 8192}, 4096, 'k');
    constexpr size_t kRecord = 16 + 4096, kThird = 32 + 2 * kRecord;
    ASSERT_EQ(journal.size(), 32 + 3 * kRecord);
    const auto flipped = [&](size_t at) {
        std::string bytes = journal;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string journal;
        bool damaged;
    };
    const Case cases[] = {
        {"header magic", flipped(2), true},
        {"header length", flipped(9), true},
        {"header checksum", flipped(29), true},
        {"first record's offset", flipped(33), true},
        {"first record's length", flipped(41), true},
        {"first record's checksum", flipped(45), true},
        {"first record's page data", flipped(32 + 16 + 100), true},
        {"second record's page data", flipped(32 + kRecord + 16 + 4000), true},
        {"cut inside the header", journal.substr(0, 20), true},
        {"cut after the header's first byte", journal.substr(0, 1), true},
        {"torn last record: its checksum", flipped(kThird + 13), false},
        {"torn last record: its data", flipped(kThird + 16 + 4095), false},
        {"cut inside the last record's data", journal.substr(0, kThird + 16 + 100), false},
        {"cut inside the last record's head", journal.substr(0, kThird + 5), false},
        {"cut before the last record", journal.substr(0, kThird), false},
        {"zeros after the records", journal.substr(0, kThird) + std::string(300, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A torn record's page was not yet overwritten: the table as after two writes.
        const std::string table = c.damaged ? ReadFile(path) : afterTwo;
        for (const int mode : {platform::kTableModeReadWrite, platform::kTableModeShared, 0}) {
            WriteFile(path, table);
            WriteFile(path + "-journal", c.journal);
            platform::TableFile file;
            const int error = file.Open(path, mode);
            if (c.damaged) {
                EXPECT_EQ(error, EBADMSG) << mode;
                EXPECT_TRUE(ReadFile(path) == table) << mode;
                EXPECT_TRUE(ReadFile(path + "-journal") == c.journal) << mode;
                continue;
            }
            ASSERT_EQ(error, 0) << mode;
            std::string seen(16384, '\0');
            EXPECT_EQ(file.ReadAt(0, seen.data(), 16384), 16384) << mode;
            EXPECT_TRUE(seen == checkpointed) << mode;
            file.Close();
            if (mode == platform::kTableModeReadWrite) {
                EXPECT_TRUE(ReadFile(path) == checkpointed);
            }
        }
    }
    // A header that never reached the disk: no write of the table followed it.
    WriteFile(path, checkpointed);
    WriteFile(path + "-journal", std::string(32, '\0'));
    platform::TableFile file;
    EXPECT_EQ(file.Open(path, platform::kTableModeReadWrite), 0);
    file.Close();
    EXPECT_TRUE(ReadFile(path) == checkpointed);
}

// A journal of the earlier format that a writer keeps for a reader goes on
// by that format's rule: the reader keeps its view, and the writer's own
// records and checkpoint read back.
TEST(Journal, AKeptJournalOfTheEarlierFormatGoesOnByItsRule) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 16384);
    const std::string checkpointed = ReadFile(path);
    // A crashed session of an earlier release: page 0 overwritten, its old bytes journaled.
    WriteFile(path, std::string(4096, 'A') + std::string(12288, 'k'));
    WriteFile(path + "-journal", ForgedJournal(16384, {0}, 4096, 'k'));
    const auto read = [](platform::TableFile& file) {
        std::string bytes(16384, '\0');
        file.ReadAt(0, bytes.data(), 16384);
        return bytes;
    };
    platform::TableFile reader;
    ASSERT_EQ(reader.Open(path, platform::kTableModeShared), 0);
    EXPECT_TRUE(read(reader) == checkpointed);
    {
        platform::TableFile writer;
        ASSERT_EQ(writer.Open(path, platform::kTableModeReadWrite | platform::kTableModeShared), 0);
        EXPECT_TRUE(read(writer) == checkpointed) << "played back";
        const std::string page(4096, 'B');
        writer.WriteAt(4096, page.data(), 4096);
        writer.Commit();
        writer.Close();
    }
    EXPECT_EQ(ReadFile(path + "-journal").substr(0, 8), "KLDJRNL1") << "kept for the reader";
    EXPECT_TRUE(read(reader) == checkpointed);
    const std::string written = std::string(4096, 'k') + std::string(4096, 'B') + std::string(8192, 'k');
    {
        platform::TableFile second;
        ASSERT_EQ(second.Open(path, platform::kTableModeShared), 0);
        EXPECT_TRUE(read(second) == written);
    }
    reader.Close();
    platform::TableFile writer;
    ASSERT_EQ(writer.Open(path, platform::kTableModeReadWrite), 0);
    writer.Close();
    EXPECT_TRUE(ReadFile(path) == written);
    EXPECT_FALSE(FileExists(path + "-journal"));
}

// A journal names how much of it was synced: only that part is played back,
// and only damage inside it is damage. What follows it is a tail that a
// power cut may have left in any state (records missing, torn, out of
// order): it is ignored, and its pages were never overwritten.
TEST(Journal, OnlyTheSyncedPartIsPlayedBackAndCanBeDamaged) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    WriteTableFile(path, 16384);
    const std::string checkpointed = ReadFile(path);
    constexpr int64_t kHeader = 40, kRecord = 16 + 4096, kTwo = kHeader + 2 * kRecord;
    const std::string records = ForgedRecord(0, 4096, 'k') + ForgedRecord(4096, 4096, 'k');
    const std::string third = ForgedRecord(8192, 4096, 'k');
    const auto journalOf = [&](int64_t syncedEnd, const std::string& tail) {
        return ForgedHeader(16384, syncedEnd) + records + tail;
    };
    const auto flipped = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        return bytes;
    };
    std::string tornThird = third;
    tornThird.replace(512, 3584, std::string(3584, '\0'));
    struct Case {
        const char* what;
        std::string journal;
        bool damaged;
    };
    const Case cases[] = {
        {"the synced part alone", journalOf(kTwo, ""), false},
        {"an unsynced record after it", journalOf(kTwo, third), false},
        {"a torn record, then a sound one", journalOf(kTwo, tornThird + ForgedRecord(12288, 4096, 'k')), false},
        {"a sound record after a gap of zeros", journalOf(kTwo, std::string(kRecord, '\0') + third), false},
        {"garbage after it", journalOf(kTwo, std::string(700, '\x5a')), false},
        {"nothing synced but the header", ForgedHeader(16384, kHeader) + flipped(records, 100), false},
        {"first record's data", flipped(journalOf(kTwo, third), kHeader + 16 + 100), true},
        {"second record's checksum", flipped(journalOf(kTwo, ""), kHeader + kRecord + 13), true},
        {"synced end past the journal", journalOf(kTwo, "").substr(0, kTwo - 1), true},
        {"synced end inside a record", journalOf(kHeader + kRecord + 100, third), true},
        {"synced end inside the header", journalOf(8, ""), true},
        {"header checksum", flipped(journalOf(kTwo, ""), 37), true},
        {"header's synced end", flipped(journalOf(kTwo, ""), 25), true},
    };
    // The synced records' pages may be overwritten; the unsynced one's is not.
    const std::string overwritten = std::string(8192, 'A') + std::string(8192, 'k');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int mode : {platform::kTableModeReadWrite, platform::kTableModeShared, 0}) {
            WriteFile(path, overwritten);
            WriteFile(path + "-journal", c.journal);
            platform::TableFile file;
            const int error = file.Open(path, mode);
            if (c.damaged) {
                EXPECT_EQ(error, EBADMSG) << mode;
                EXPECT_TRUE(ReadFile(path) == overwritten) << mode;
                EXPECT_TRUE(ReadFile(path + "-journal") == c.journal) << mode;
                continue;
            }
            ASSERT_EQ(error, 0) << mode;
            std::string seen(16384, '\0');
            EXPECT_EQ(file.ReadAt(0, seen.data(), 16384), 16384) << mode;
            const bool nothingSynced = c.journal.compare(0, kHeader, ForgedHeader(16384, kHeader)) == 0;
            EXPECT_TRUE(seen == (nothingSynced ? overwritten : checkpointed)) << mode;
            file.Close();
        }
    }
}

}  // namespace

namespace {

// A reader sees the checkpoint it opened on for as long as it is open,
// through any number of the writer's checkpoints, rewritten leaves and root
// splits, the writer's clean close, and a writer that starts after it.
TEST(Journal, AReaderKeepsItsCheckpointWhileItIsOpen) {
    for (const bool writerFirst : {true, false}) {
        SCOPED_TRACE(writerFirst ? "writer open first" : "reader open first");
        TempDir dir;
        const std::string path = dir / "t.kdb";
        CMyDB writer;
        CreateIntTable(writer, path, KEY_UNIQUE);
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(InsertInt(writer, Scrambled(i)));
        writer.CloseDB();
        std::set<int32_t> before;
        for (int i = 0; i < 300; ++i) before.insert(Scrambled(i));
        const std::vector<int32_t> expected(before.begin(), before.end());

        if (writerFirst) {
            ASSERT_TRUE(writer.OpenDB(path.c_str(), kWriteShared));
        }
        CMyDB reader;
        ASSERT_TRUE(reader.OpenDB(path.c_str(), kReadShared));
        if (!writerFirst) {
            ASSERT_TRUE(writer.OpenDB(path.c_str(), kWriteShared));
        }
        for (int i = 300; i < 5000; ++i) {
            ASSERT_TRUE(InsertInt(writer, Scrambled(i)));
            if (i % 700 == 0) writer.Flush();
            if (i % 1500 == 0) {
                EXPECT_EQ(IdsOf(reader), expected) << i;
            }
        }
        for (int32_t id : {Scrambled(1), Scrambled(2)})
            if (writer.GetEqual(0, &id)) {
                ASSERT_TRUE(writer.Delete());
            }
        writer.CloseDB();
        EXPECT_EQ(IdsOf(reader), expected);
        EXPECT_TRUE(FileExists(path + "-journal")) << "the reader still needs it";
        EXPECT_EQ(IdsIn(path, kReadShared).size(), 4998u) << "a new reader sees the close";
        reader.CloseDB();
        EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "");
        EXPECT_EQ(IdsIn(path, kWriteShared).size(), 4998u);
        EXPECT_FALSE(FileExists(path + "-journal"));
    }
}

// While a reader holds the table the journal is not emptied, but a crash
// still returns to the writer's last checkpoint, not the reader's.
TEST(Journal, ACrashWhileAReaderHoldsTheTableReturnsToTheLastCheckpoint) {
    TempDir dir, crashed;
    const std::string path = dir / "t.kdb";
    CMyDB writer;
    CreateIntTable(writer, path, KEY_UNIQUE);
    writer.CloseDB();
    ASSERT_TRUE(writer.OpenDB(path.c_str(), kWriteShared));
    for (int32_t id = 1; id <= 500; ++id) ASSERT_TRUE(InsertInt(writer, id));
    writer.Flush();
    CMyDB reader;
    ASSERT_TRUE(reader.OpenDB(path.c_str(), kReadShared));
    for (int32_t id = 501; id <= 1500; ++id) ASSERT_TRUE(InsertInt(writer, id));
    writer.Flush();
    for (int32_t id = 1501; id <= 2500; ++id) ASSERT_TRUE(InsertInt(writer, id));
    const std::string copy = crashed / "t.kdb";
    WriteFile(copy, ReadFile(path));
    WriteFile(copy + "-journal", ReadFile(path + "-journal"));
    writer.CloseDB();
    EXPECT_EQ(IdsOf(reader), Range(1, 500));
    EXPECT_EQ(IdsIn(copy, kReadShared), Range(1, 1500));
    EXPECT_EQ(IdsIn(copy, kWriteShared), Range(1, 1500));
    EXPECT_EQ(JoinedLines(CheckTable(copy.c_str())), "");
}

// A writer that plays back a crashed session while a reader holds the table
// keeps the journal for the reader and goes on appending to it.
TEST(Journal, APlaybackWhileAReaderHoldsTheTableKeepsItsView) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    {
        CMyDB db;
        CreateIntTable(db, path, KEY_UNIQUE);
        for (int i = 0; i < 800; ++i) ASSERT_TRUE(InsertInt(db, Scrambled(i)));
        db.CloseDB();
    }
    std::set<int32_t> committed;
    for (int i = 0; i < 800; ++i) committed.insert(Scrambled(i));
    const std::vector<int32_t> expected(committed.begin(), committed.end());
    {
        // A session that never ends: its journal stays hot.
        CMyDB crashed;
        ASSERT_TRUE(crashed.OpenDB(path.c_str(), kWriteShared));
        for (int i = 800; i < 1600; ++i) ASSERT_TRUE(InsertInt(crashed, Scrambled(i)));
        crashed.DiscardChanges();
    }
    ASSERT_TRUE(FileExists(path + "-journal"));
    CMyDB reader;
    ASSERT_TRUE(reader.OpenDB(path.c_str(), kReadShared));
    CMyDB writer;
    ASSERT_TRUE(writer.OpenDB(path.c_str(), kWriteShared));
    EXPECT_EQ(IdsOf(writer), expected);
    for (int32_t id = -1; id >= -2000; --id) {
        ASSERT_TRUE(InsertInt(writer, id));
        if (id % 500 == 0) writer.Flush();
    }
    EXPECT_EQ(IdsOf(reader), expected);
    writer.CloseDB();
    EXPECT_EQ(IdsOf(reader), expected);
    reader.CloseDB();
    EXPECT_EQ(IdsIn(path, kWriteShared).size(), 2800u);
    EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "");
    EXPECT_FALSE(FileExists(path + "-journal"));
}

}  // namespace
