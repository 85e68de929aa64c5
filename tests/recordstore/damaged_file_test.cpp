// Damaged tables: every operation fails or ends, nothing crashes or hangs.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "platform/table_file.h"
#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

void PutI32(std::string& bytes, size_t at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// An int-keyed table of fixed 4-byte records 1..n, closed.
std::string MakeIntTable(const std::string& path, int n, int keyType = KEY_UNIQUE) {
    CMyDB db;
    CreateIntTable(db, path, keyType, false);
    for (int v = 1; v <= n; ++v) EXPECT_TRUE(InsertInt(db, keyType == KEY_UNIQUE ? v : 7));
    db.CloseDB();
    return ReadFile(path);
}

int CountForward(CMyDB& db, int limit = 100000) {
    int n = 0;
    for (bool more = db.GetFirst(0); more && n < limit; more = db.GetNext(0)) ++n;
    return n;
}

}  // namespace

TEST(DamagedFile, FilesThatAreNoTableOrTooShort) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 % 253);
    WriteFile(path, noise);
    CMyDB db;
    EXPECT_FALSE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    EXPECT_FALSE(db.IsDBOpen());

    const std::string table = MakeIntTable(path, 3);
    WriteFile(path, table.substr(0, 5000));
    EXPECT_FALSE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    EXPECT_STREQ(db.GetErrMsg(), "key not found");
    EXPECT_FALSE(InsertInt(db, 9));
    EXPECT_FALSE(db.GetFirst(0));
    db.CloseDB();
    EXPECT_EQ(FileLength(path), 5000);
}

TEST(DamagedFile, BrokenNodesMakeSearchesFailAndInsertionsRefused) {
    const std::function<void(std::string&, int32_t)> damages[] = {
        [](std::string& b, int32_t root) { PutI32(b, static_cast<size_t>(root), 500); },    // entry count
        [](std::string& b, int32_t root) { PutI32(b, static_cast<size_t>(root), 0); },
        [](std::string& b, int32_t) { PutI32(b, 15250, 0x7FFFFF00); },                       // root outside
        [](std::string& b, int32_t root) { PutI32(b, static_cast<size_t>(root) + 1616, 4); }, // own position
    };
    for (const auto& damage : damages) {
        TempDir dir;
        const std::string path = dir / "t.kdb";
        std::string bytes = MakeIntTable(path, 3);
        damage(bytes, I32At(bytes, 15250));
        WriteFile(path, bytes);
        CMyDB db;
        ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
        const int32_t two = 2;
        EXPECT_FALSE(db.GetEqual(0, &two));
        EXPECT_FALSE(InsertInt(db, 10));
        EXPECT_STREQ(db.GetErrMsg(), "index damaged");
        EXPECT_EQ(db.GetRecordNum(), 3);
        db.CloseDB();
        EXPECT_EQ(ReadFile(path), bytes);
    }
}

// A row above every key is placed from the last leaf up: a way up that
// does not end at the root's last entry is damage, as on the way down.
TEST(DamagedFile, ARightEdgeThatDoesNotMeetTheRootRefusesAnAppend) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    std::string bytes = MakeIntTable(path, 450);
    const size_t root = static_cast<size_t>(I32At(bytes, 15250));
    const int32_t last = I32At(bytes, root);
    ASSERT_GE(last, 2);
    ASSERT_EQ(I32At(bytes, root + 1628 + static_cast<size_t>(last - 1) * 4), 450);
    PutI32(bytes, root + 1628 + static_cast<size_t>(last - 1) * 4, 449);
    WriteFile(path, bytes);
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    EXPECT_FALSE(InsertInt(db, 1000));
    EXPECT_STREQ(db.GetErrMsg(), "index damaged");
    EXPECT_EQ(db.GetRecordNum(), 450);
    db.CloseDB();
    EXPECT_EQ(ReadFile(path), bytes);
}

// A last leaf whose entry past its keys leads to a child is no leaf to the
// descent, nor to the way up.
TEST(DamagedFile, ALastLeafWithAChildUnderItsLastEntryRefusesAnAppend) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    std::string bytes = MakeIntTable(path, 450);
    const size_t root = static_cast<size_t>(I32At(bytes, 15250));
    const int32_t last = I32At(bytes, root);
    const size_t leaf = static_cast<size_t>(I32At(bytes, root + 4 + static_cast<size_t>(last - 1) * 4));
    const int32_t count = I32At(bytes, leaf);
    ASSERT_GE(count, 2);
    ASSERT_LT(I32At(bytes, leaf + 4), 0) << "a leaf";
    PutI32(bytes, leaf + 4 + static_cast<size_t>(count - 1) * 4, static_cast<int32_t>(root));
    WriteFile(path, bytes);
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    EXPECT_FALSE(InsertInt(db, 1000));
    EXPECT_STREQ(db.GetErrMsg(), "index damaged");
    EXPECT_EQ(db.GetRecordNum(), 450);
    db.CloseDB();
    EXPECT_EQ(ReadFile(path), bytes);
}

TEST(DamagedFile, CyclesEndWalks) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    // A leaf chain that returns to the first leaf.
    std::string bytes = MakeIntTable(path, 450);
    PutI32(bytes, static_cast<size_t>(I32At(bytes, 15330)) + 1624, I32At(bytes, 15290));
    WriteFile(path, bytes);
    {
        CMyDB db;
        ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READ));
        EXPECT_EQ(CountForward(db), 450);
        // The walk ended on damage, not at the end of the key.
        EXPECT_TRUE(db.LastMoveDamaged());
        EXPECT_NE(std::string(db.GetErrMsg()).find("does not continue the key order"), std::string::npos);
    }
    // A duplicate chain whose tail leads back to its head.
    bytes = MakeIntTable(path, 3, KEY_DUPLICATE);
    const size_t leaf = static_cast<size_t>(I32At(bytes, 15250));
    const int32_t head = I32At(bytes, leaf + 808);
    const int32_t tail = I32At(bytes, static_cast<size_t>(head) + 20);
    PutI32(bytes, static_cast<size_t>(tail) + 12, head);
    WriteFile(path, bytes);
    {
        CMyDB db;
        ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READ));
        // The tail's link back to the head is wrong (the head has no block
        // before it): the walk ends there, after the chain's three records.
        const int walked = CountForward(db, 1000000);
        EXPECT_EQ(walked, 3);
        EXPECT_TRUE(db.LastMoveDamaged());
    }
}

// A damaged table must never look like a smaller one: a walk that cannot
// go on says so, one that reached the end does not.
TEST(DamagedFile, AnUnreadableLeafIsDamageNotTheEnd) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    std::string bytes = MakeIntTable(path, 450);
    {
        CMyDB db;
        ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READ));
        EXPECT_EQ(CountForward(db), 450);
        EXPECT_FALSE(db.LastMoveDamaged());
        const int32_t missing = 1000;
        EXPECT_FALSE(db.GetEqual(0, &missing));
        EXPECT_FALSE(db.LastMoveDamaged());
    }
    PutI32(bytes, static_cast<size_t>(I32At(bytes, 15330)), 0);  // the last leaf's entry count
    WriteFile(path, bytes);
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READ));
    EXPECT_LT(CountForward(db), 450);
    EXPECT_TRUE(db.LastMoveDamaged());
    EXPECT_NE(std::string(db.GetErrMsg()).find("cannot be read"), std::string::npos) << db.GetErrMsg();
    EXPECT_FALSE(db.GetLast(0));
    EXPECT_TRUE(db.LastMoveDamaged());
    // A later move that succeeds clears the mark.
    EXPECT_TRUE(db.GetFirst(0));
    EXPECT_FALSE(db.LastMoveDamaged());
    db.CloseDB();
    // Nor does compaction give a copy that lacks the unreadable records.
    EXPECT_FALSE(CompactDB(path.c_str(), (dir / "copy.kdb").c_str()));
}

TEST(DamagedFile, ChunkChainsAndFreeListsThatLoop) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    {
        CMyDB db;
        db.CreateField("Id", DBTYPE_INT, 0);
        db.CreateField("Data", DBTYPE_CHUNK, 0);
        db.CreateKey("Id", KEY_UNIQUE, 0, 0, 0, 0);
        ASSERT_TRUE(db.CreateDB(path.c_str(), ""));
        for (int32_t id = 1; id <= 3; ++id) {
            db.SetField(&id, 0);
            db.AppendChunk("0123456789", 10, 1);
            ASSERT_TRUE(db.Insert());
        }
    }
    std::string bytes = ReadFile(path);
    PutI32(bytes, 15470, 15470);       // the first segment leads to itself
    PutI32(bytes, 15474, 0);           // with no room: a read would never advance
    PutI32(bytes, 15450, 15470);       // and the chunk free list starts there
    WriteFile(path, bytes);
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    const int32_t one = 1;
    ASSERT_TRUE(db.GetEqual(0, &one));
    std::string out(100000, 'x');
    if (db.GotoChunkPos(1)) {
        // Ends, reporting the bytes it could not give.
        EXPECT_FALSE(db.GetChunk(out.data(), static_cast<int>(out.size()), 1));
    }
    EXPECT_TRUE(db.Delete());  // freeing a looping chain leaves it lost
    for (int32_t id = 10; id < 20; ++id) {
        db.SetField(&id, 0);
        ASSERT_TRUE(db.AppendChunk("abcdefghij", 10, 1));
        ASSERT_TRUE(db.Insert());
    }
    const int32_t last = 19;
    ASSERT_TRUE(db.GetEqual(0, &last));
    std::string data(10, '\0');
    ASSERT_TRUE(db.GotoChunkPos(1));
    ASSERT_TRUE(db.GetChunk(data.data(), 10, 1));
    EXPECT_EQ(data, "abcdefghij");
}

TEST(TableFile, ModesAndSharing) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB writer, reader;
    CreateIntTable(writer, path, KEY_UNIQUE);
    EXPECT_FALSE(reader.OpenDB(path.c_str(), DB_MODE_SHARED));  // a new table is this object's alone
    writer.CloseDB();

    ASSERT_TRUE(writer.OpenDB(path.c_str(), DB_MODE_READWRITE | DB_MODE_SHARED));
    ASSERT_TRUE(InsertInt(writer, 1));
    writer.Flush();
    ASSERT_TRUE(reader.OpenDB(path.c_str(), DB_MODE_SHARED));
    EXPECT_EQ(reader.GetRecordNum(), 1);
    ASSERT_TRUE(InsertInt(writer, 2));
    writer.Flush();
    ASSERT_TRUE(reader.OpenDB(path.c_str(), DB_MODE_SHARED));
    EXPECT_EQ(reader.GetRecordNum(), 2);
    CMyDB alone;
    EXPECT_FALSE(alone.OpenDB(path.c_str(), DB_MODE_READWRITE));  // others have it open
    writer.CloseDB();
    reader.CloseDB();

    // A read-only table is never written: changes fail in the file layer.
    const std::string before = ReadFile(path);
    ASSERT_TRUE(reader.OpenDB(path.c_str(), DB_MODE_READ));
    EXPECT_THROW(InsertInt(reader, 3), platform::TableFileError);
    ASSERT_TRUE(reader.GetFirst(0));
    EXPECT_THROW(reader.Delete(), platform::TableFileError);
    reader.Flush();
    reader.CloseDB();
    EXPECT_EQ(ReadFile(path), before);
}

TEST(TableFile, WriteFailuresAreThrownWithTheirCode) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    CreateIntTable(db, path, KEY_UNIQUE);
    ASSERT_TRUE(InsertInt(db, 1));
    // Every write fails from here on: the insert's own, or (as a new table's
    // bytes are gathered) the close's.
    platform::InjectWriteFault(1, ENOSPC, true);
    int code = 0;
    try {
        InsertInt(db, 2);
    } catch (const platform::TableFileError& e) {
        code = e.code();
    }
    try {
        db.CloseDB();
        ADD_FAILURE() << "the close succeeded";
    } catch (const platform::TableFileError& e) {
        if (code == 0) code = e.code();
    }
    EXPECT_EQ(code, ENOSPC);
    platform::ClearInjectedFaults();
    EXPECT_FALSE(db.IsDBOpen());
    // The header on disk is the one written at creation, whose positions are valid.
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    EXPECT_EQ(db.GetRecordNum(), 0);
    EXPECT_FALSE(db.GetFirst(0));
    EXPECT_TRUE(InsertInt(db, 3));
}

// A chunk segment placed in the header or reaching past the end of the file
// is never read or written: reads fail, and freeing the chain leaves it lost.
TEST(DamagedFile, ChunkSegmentsOutsideTheFile) {
    struct Case {
        const char* what;
        size_t at;  // 15470: the next segment, 15474: the capacity
        int32_t value;
        bool gotoFails;
    };
    const Case cases[] = {
        {"capacity past the end", 15474, 0x7FFFFF00, true},
        {"next in the header", 15470, 100, false},
        {"next at the file's start", 15470, 1, false},
        {"next past the end", 15470, 0x7FFFFF00, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "t.kdb";
        {
            CMyDB db;
            db.CreateField("Id", DBTYPE_INT, 0);
            db.CreateField("Data", DBTYPE_CHUNK, 0);
            db.CreateKey("Id", KEY_UNIQUE, 0, 0, 0, 0);
            ASSERT_TRUE(db.CreateDB(path.c_str(), ""));
            const int32_t id = 1;
            db.SetField(&id, 0);
            db.AppendChunk("0123456789", 10, 1);
            ASSERT_TRUE(db.Insert());
        }
        std::string bytes = ReadFile(path);
        PutI32(bytes, c.at, c.value);
        WriteFile(path, bytes);
        CMyDB db;
        ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE)) << c.what;
        const int32_t one = 1;
        ASSERT_TRUE(db.GetEqual(0, &one)) << c.what;
        std::string out(20, 'x');
        EXPECT_EQ(db.GotoChunkPos(1), !c.gotoFails) << c.what;
        if (!c.gotoFails) {
            EXPECT_FALSE(db.GetChunk(out.data(), 20, 1)) << c.what;
        }
        EXPECT_TRUE(db.Delete()) << c.what;
        db.CloseDB();
        const std::string after = ReadFile(path);
        EXPECT_TRUE(after.substr(0, 9) == bytes.substr(0, 9)) << c.what;
        EXPECT_TRUE(after.substr(100, 8) == bytes.substr(100, 8)) << c.what;
        EXPECT_EQ(I32At(after, 15450), I32At(bytes, 15450)) << c.what;  // the chain was not freed
    }
}
