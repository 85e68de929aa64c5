#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::ReadFile;
using testing_support::TempDir;

TEST(Changes, AutoincCountsOnFromTheLargestValue) {
    TempDir dir;
    CMyDB db;
    db.CreateField("RecId", DBTYPE_AUTOINC, 0);
    db.CreateField("Name", DBTYPE_CHAR, 10);
    ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), ""));
    const auto add = [&] {
        db.SetFieldStr("x", 1);
        EXPECT_TRUE(db.Insert());
        EXPECT_TRUE(db.GetLast(0));
        return IntField(db, 0);
    };
    EXPECT_EQ(add(), 1);
    EXPECT_EQ(add(), 2);
    EXPECT_EQ(add(), 3);
    const int32_t three = 3;
    int32_t other = 99;
    EXPECT_FALSE(db.SetField(&other, 0));  // the store numbers them
    ASSERT_TRUE(db.GetEqual(0, &three));
    ASSERT_TRUE(db.Delete());
    EXPECT_FALSE(db.Delete());  // no current record any more
    EXPECT_EQ(add(), 3);
    while (db.GetFirst(0)) ASSERT_TRUE(db.Delete());
    EXPECT_EQ(db.GetRecordNum(), 0);
    EXPECT_EQ(add(), 1);
}

TEST(Changes, RefusedInsertWritesNothing) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    CreateIntTable(db, path, KEY_UNIQUE);
    ASSERT_TRUE(InsertInt(db, 5));
    const int64_t length = db.FileLength();
    int32_t five = 5;
    db.SetField(&five, 0);
    EXPECT_FALSE(db.CanInsert());
    EXPECT_FALSE(InsertInt(db, 5));
    EXPECT_STREQ(db.GetErrMsg(), "the key is unduplicated");
    EXPECT_EQ(db.GetRecordNum(), 1);
    EXPECT_EQ(db.FileLength(), length);
    int32_t six = 6;
    db.SetField(&six, 0);
    EXPECT_TRUE(db.CanInsert());
}

TEST(Changes, DeletedEntriesAreRevived) {
    for (const int keyType : {KEY_UNIQUE, KEY_DUPLICATE}) {
        TempDir dir;
        const std::string path = dir / "t.kdb";
        CMyDB db;
        CreateIntTable(db, path, keyType);
        ASSERT_TRUE(InsertInt(db, 4));
        ASSERT_TRUE(InsertInt(db, 5));
        const int32_t five = 5;
        ASSERT_TRUE(db.GetEqual(0, &five));
        ASSERT_TRUE(db.Delete());
        db.Flush();
        const std::string bytes = BytesOnDisk(db, path);
        const size_t leaf = static_cast<size_t>(I32At(bytes, 15250));
        EXPECT_EQ(I32At(bytes, leaf), 2);  // the deleted key stays in its leaf
        EXPECT_EQ(I32At(bytes, leaf + 808 + 4), -1);
        ASSERT_TRUE(InsertInt(db, 5));
        db.Flush();
        const std::string after = BytesOnDisk(db, path);
        EXPECT_EQ(I32At(after, leaf), 2);
        EXPECT_GE(I32At(after, leaf + 808 + 4), 15470);
        EXPECT_EQ(after.size(), bytes.size());  // the freed slot took the record
        ASSERT_TRUE(db.GetEqual(0, &five));
    }
}

namespace {

// Trimmed records of chosen lengths: Id int, Text char 200; a record's
// length is 2 + 4 + 2 + the text length.
class SlotTable : public ::testing::Test {
protected:
    void SetUp() override {
        db.CreateField("Id", DBTYPE_INT, 0);
        db.CreateField("Text", DBTYPE_CHAR, 200);
        db.CreateKey("Id", KEY_UNIQUE, 0, 0, 0, 0);
        ASSERT_TRUE(db.CreateDB(path.c_str(), ""));
    }
    int32_t Add(int32_t id, int length) {
        db.SetField(&id, 0);
        db.SetFieldStr(std::string(static_cast<size_t>(length - 8), 'x').c_str(), 1);
        EXPECT_TRUE(db.Insert());
        EXPECT_TRUE(db.GetEqual(0, &id));
        return db.GetCurRec(0);
    }
    void Remove(int32_t id) {
        ASSERT_TRUE(db.GetEqual(0, &id));
        ASSERT_TRUE(db.Delete());
    }
    TempDir dir;
    std::string path = dir / "t.kdb";
    CMyDB db;
};

}  // namespace

TEST_F(SlotTable, FreedSlotIsReusedBySmallerRecordsOnly) {
    const int32_t slot = Add(1, 40);
    Add(2, 40);
    Remove(1);
    const int64_t end = db.FileLength();
    EXPECT_EQ(Add(3, 50), end);  // too long for the freed slot
    EXPECT_EQ(Add(4, 30), slot);
    const std::string bytes = BytesOnDisk(db, path);
    EXPECT_EQ(I16At(bytes, static_cast<size_t>(slot)), 30);
    Remove(4);
    EXPECT_EQ(Add(5, 40), db.FileLength());  // the slot now holds only 30
}

TEST_F(SlotTable, OnlyTheFirstThreeFreeSlotsAreTried) {
    const int32_t big = Add(1, 100);
    std::vector<int32_t> small;
    for (int32_t id = 2; id <= 4; ++id) small.push_back(Add(id, 10));
    Add(9, 10);
    for (int32_t id = 1; id <= 4; ++id) Remove(id);  // list from the head: 10, 10, 10, 100
    const int64_t end = db.FileLength();
    EXPECT_EQ(Add(20, 60), end);
    EXPECT_EQ(Add(21, 10), small[2]);  // the head fits
    EXPECT_EQ(Add(22, 60), big);        // now within three
}

TEST(Changes, DeleteAndUpdateNeedACurrentRecord) {
    TempDir dir;
    CMyDB db;
    CreateIntTable(db, dir / "t.kdb", KEY_UNIQUE);
    ASSERT_TRUE(InsertInt(db, 1));
    EXPECT_FALSE(db.Delete());
    EXPECT_STREQ(db.GetErrMsg(), "Can't locate a record  ");
    EXPECT_FALSE(db.Update());
    EXPECT_STREQ(db.GetErrMsg(), "current key invalid");
    db.CloseDB();
    EXPECT_FALSE(db.Insert());
    EXPECT_FALSE(db.Delete());
}

TEST(Changes, RefusedUpdateKeepsTheAutoincValue) {
    TempDir dir;
    CMyDB db;
    db.CreateField("RecId", DBTYPE_AUTOINC, 0);
    db.CreateField("Code", DBTYPE_INT, 0);
    db.CreateField("Group", DBTYPE_INT, 0);
    db.CreateKey("Code", KEY_UNIQUE, 1, 0, 0, 0);
    db.CreateKey("Group", KEY_DUPLICATE, 2, 0, 0, 0);
    ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), ""));
    for (int32_t code = 10; code <= 30; code += 10) {
        const int32_t group = 1;
        db.SetField(&code, 1);
        db.SetField(&group, 2);
        ASSERT_TRUE(db.Insert());
    }
    const int32_t group = 1;
    ASSERT_TRUE(db.GetEqual(2, &group));
    ASSERT_TRUE(db.GetNext(2));  // code 20, the middle of the chain
    const int32_t taken = 30;
    db.SetField(&taken, 1);
    EXPECT_FALSE(db.Update());
    EXPECT_STREQ(db.GetErrMsg(), "the key is unduplicated");
    EXPECT_EQ(db.GetRecordNum(), 3);
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (bool more = db.GetEqual(2, &group); more; more = db.GetNext(2)) rows.emplace_back(IntField(db, 0), IntField(db, 1));
    EXPECT_EQ(rows, (std::vector<std::pair<int32_t, int32_t>>{{1, 10}, {2, 20}, {3, 30}}));

    const int32_t twenty = 20, free = 25;
    ASSERT_TRUE(db.GetEqual(1, &twenty));
    db.SetField(&free, 1);
    ASSERT_TRUE(db.Update());
    ASSERT_TRUE(db.GetEqual(1, &free));
    EXPECT_EQ(IntField(db, 0), 2);
    EXPECT_FALSE(db.GetEqual(1, &twenty));
}
