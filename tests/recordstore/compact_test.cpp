#include <gtest/gtest.h>

#include <string>

#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

void DefineSource(CMyDB& db) {
    db.CreateField("RecId", DBTYPE_AUTOINC, 0);
    db.CreateField("Name", DBTYPE_CHAR, 20);
    db.CreateField("Real", DBTYPE_DOUBLE, 0);
    db.CreateField("Half", DBTYPE_FLOAT, 0);
    db.CreateField("Data", DBTYPE_CHUNK, 0);
    db.CreateKey("Name", KEY_DUPLICATE, 1, KEY_CASE_INSENSITIVE, 0, 0);
}

void Add(CMyDB& db, const std::string& name, double real, float half, const std::string& data) {
    db.SetFieldStr(name.c_str(), 1);
    db.SetField(&real, 2);
    db.SetField(&half, 3);
    if (!data.empty()) db.AppendChunk(data.data(), static_cast<int>(data.size()), 4);
    ASSERT_TRUE(db.Insert());
}

}  // namespace

TEST(Compaction, CopiesLiveRecordsIntoFreshIndexes) {
    TempDir dir;
    const std::string source = dir / "s.kdb", target = dir / "t.kdb";
    {
        CMyDB db;
        db.EnableTrimRecord(false);
        DefineSource(db);
        ASSERT_TRUE(db.CreateDB(source.c_str(), "the source"));
        for (int i = 0; i < 1000; ++i) Add(db, "n" + std::to_string(1000 + i), i, 0, i % 10 == 0 ? "chunk" : "");
        for (int id = 1; id <= 1000; ++id) {
            if (id % 5 < 2) {
                ASSERT_TRUE(db.GetEqual(0, &id));
                ASSERT_TRUE(db.Delete());
            }
        }
        ASSERT_EQ(db.GetRecordNum(), 600);
    }
    const std::string before = ReadFile(source);
    ASSERT_TRUE(CompactDB(source.c_str(), target.c_str()));
    EXPECT_EQ(ReadFile(source), before);

    CMyDB db;
    ASSERT_TRUE(db.OpenDB(target.c_str(), DB_MODE_READ));
    EXPECT_EQ(db.GetRecordNum(), 600);
    EXPECT_STREQ(db.GetDescription(), "the source");
    EXPECT_EQ(db.GetFieldNum(), 5);
    EXPECT_EQ(db.GetKeyNum(), 2);
    EXPECT_STREQ(db.GetKeyName(1), "Name");
    const std::string bytes = ReadFile(target);
    EXPECT_EQ(I16At(bytes, 15378), 0);  // always trimmed
    EXPECT_EQ(I32At(bytes, 15370), -1);
    EXPECT_EQ(I32At(bytes, 15374), -1);
    EXPECT_EQ(I32At(bytes, 15450), -1);
    int entries = 0;
    for (int32_t leaf = I32At(bytes, 15290); leaf >= 0; leaf = I32At(bytes, static_cast<size_t>(leaf) + 1624)) {
        for (int i = 0; i < I32At(bytes, static_cast<size_t>(leaf)); ++i, ++entries)
            ASSERT_GE(I32At(bytes, static_cast<size_t>(leaf) + 808 + 4 * static_cast<size_t>(i)), 15470);
    }
    EXPECT_EQ(entries, 600);  // no deleted entries in the fresh index
    int32_t expectedId = 1, records = 0;
    std::string previous;
    for (bool more = db.GetFirst(1); more; more = db.GetNext(1), ++records) {
        EXPECT_GT(std::string(db.GetFieldStr(1)), previous);
        previous = db.GetFieldStr(1);
    }
    EXPECT_EQ(records, 600);
    for (bool more = db.GetFirst(0); more; more = db.GetNext(0)) EXPECT_EQ(IntField(db, 0), expectedId++);
}

TEST(Compaction, NumbersKeepTheirBytesAndChunksComeInPieces) {
    TempDir dir;
    const std::string source = dir / "s.kdb", target = dir / "t.kdb";
    std::string big(163840, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 256);
    {
        CMyDB db;
        DefineSource(db);
        ASSERT_TRUE(db.CreateDB(source.c_str(), ""));
        Add(db, "a", 1e-15, 1.5f, big);
        Add(db, "b", 0.5, 0.1f, "");
    }
    ASSERT_TRUE(CompactDB(source.c_str(), target.c_str()));
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(target.c_str(), DB_MODE_READ));
    ASSERT_TRUE(db.GetEqual(1, "a"));
    double real = -1;
    float half = -1;
    db.GetField(&real, 2);
    db.GetField(&half, 3);
    EXPECT_EQ(real, 1e-15);
    EXPECT_EQ(half, 1.5f);
    ASSERT_EQ(db.GetChunkSize(4), 163840);
    ASSERT_TRUE(db.GotoChunkPos(4));
    std::string copy(big.size(), '\0');
    ASSERT_TRUE(db.GetChunk(copy.data(), static_cast<int>(copy.size()), 4));
    EXPECT_EQ(copy, big);
    ASSERT_TRUE(db.GetEqual(1, "b"));
    db.GetField(&real, 2);
    EXPECT_EQ(real, 0.5);
    EXPECT_EQ(db.GetChunkSize(4), 0);
}

TEST(Compaction, AutoincValuesAreNumberedAfresh) {
    TempDir dir;
    const std::string source = dir / "s.kdb", target = dir / "t.kdb";
    {
        CMyDB db;
        DefineSource(db);
        ASSERT_TRUE(db.CreateDB(source.c_str(), ""));
        for (int i = 1; i <= 12; ++i) Add(db, "r" + std::to_string(i), 0, 0, "");
        for (int32_t id = 1; id <= 12; ++id) {
            if (id == 5 || id == 9 || id == 12) continue;
            ASSERT_TRUE(db.GetEqual(0, &id));
            ASSERT_TRUE(db.Delete());
        }
    }
    ASSERT_TRUE(CompactDB(source.c_str(), target.c_str()));
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(target.c_str(), DB_MODE_READ));
    std::string names;
    for (bool more = db.GetFirst(0); more; more = db.GetNext(0))
        names += std::to_string(IntField(db, 0)) + "=" + db.GetFieldStr(1) + " ";
    EXPECT_EQ(names, "1=r5 2=r9 3=r12 ");
}

TEST(Compaction, EmptySourceAndFailures) {
    TempDir dir;
    const std::string source = dir / "s.kdb", target = dir / "t.kdb";
    {
        CMyDB db;
        DefineSource(db);
        ASSERT_TRUE(db.CreateDB(source.c_str(), "empty"));
    }
    ASSERT_TRUE(CompactDB(source.c_str(), target.c_str()));
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(target.c_str(), DB_MODE_READ));
    EXPECT_EQ(db.GetRecordNum(), 0);
    EXPECT_EQ(db.GetFieldNum(), 5);
    db.CloseDB();
    EXPECT_FALSE(CompactDB((dir / "missing.kdb").c_str(), target.c_str()));
    EXPECT_FALSE(CompactDB(source.c_str(), (dir / "no/such/dir/t.kdb").c_str()));
}

// A chunk that cannot be read whole fails the compaction rather than being
// copied with bytes it does not hold.
TEST(Compaction, AnUnreadableChunkFailsIt) {
    TempDir dir;
    const std::string source = dir / "s.kdb", target = dir / "t.kdb";
    {
        CMyDB db;
        db.CreateField("Id", DBTYPE_INT, 0);
        db.CreateField("Data", DBTYPE_CHUNK, 0);
        db.CreateKey("Id", KEY_UNIQUE, 0, 0, 0, 0);
        ASSERT_TRUE(db.CreateDB(source.c_str(), ""));
        const int32_t id = 1;
        db.SetField(&id, 0);
        ASSERT_TRUE(db.AppendChunk("0123456789", 10, 1));
        ASSERT_TRUE(db.Insert());
    }
    std::string bytes = ReadFile(source);
    const int32_t next = 100, capacity = 5;  // half the value, then into the header
    std::memcpy(bytes.data() + 15470, &next, 4);
    std::memcpy(bytes.data() + 15474, &capacity, 4);
    testing_support::WriteFile(source, bytes);
    EXPECT_FALSE(CompactDB(source.c_str(), target.c_str()));
}
