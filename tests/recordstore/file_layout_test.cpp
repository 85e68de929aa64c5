/*
 * Pins the on-disk bytes of a table file: the tests build a table through CMyDB, flush or close
 * it, read the whole file into a string and compare values at fixed offsets. A 15470-byte header
 * comes first, and records and index nodes follow in the order they were first written. The
 * header's root, first leaf and last leaf offsets at 15250, 15290 and 15330 lead to the nodes,
 * which NodeAt decodes for int keys. Reads belong after Flush or CloseDB, because an insertion
 * alone leaves the header in the file out of date.
 */
#include <gtest/gtest.h>
#include <vector>

#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::ReadFile;
using testing_support::TempDir;

TEST(FileLayout, NewFileHoldsExactlyTheHeader) {
    for (const bool trim : {true, false}) {
        TempDir dir;
        const std::string path = dir / "t.kdb";
        CMyDB db;
        CreateIntTable(db, path, KEY_UNIQUE, trim);
        ASSERT_TRUE(db.IsDBOpen());
        db.CloseDB();
        const std::string bytes = ReadFile(path);
        // A wrong size ends the test here, before the fixed offsets below could index past a short
        // file.
        ASSERT_EQ(bytes.size(), 15470u);
        EXPECT_EQ(std::string(bytes.data(), 22), std::string("MyDB,Formatmark_Velto\0", 22));
        // Four 0xFF bytes read as -1, which means no node. The root and leaf offsets lie in this
        // range, so an empty table has none.
        for (size_t at = 15250; at < 15378; ++at) ASSERT_EQ(static_cast<uint8_t>(bytes[at]), 0xFF) << at;
        for (size_t at = 15450; at < 15454; ++at) ASSERT_EQ(static_cast<uint8_t>(bytes[at]), 0xFF) << at;
        EXPECT_EQ(I16At(bytes, 15378), trim ? 0 : -1);
        EXPECT_EQ(std::string(bytes.data() + 15440, 10), std::string("2.60\0\0\0\0\0\0", 10));
        EXPECT_EQ(I32At(bytes, 30), 4);
        EXPECT_EQ(I16At(bytes, 4646), 1);
        EXPECT_EQ(I16At(bytes, 15248), 1);
        EXPECT_EQ(I16At(bytes, 15228), -1);
    }
}

TEST(FileLayout, RecordSizeIsTheSumOfTheFieldSizes) {
    TempDir dir;
    CMyDB db;
    db.CreateField("s", DBTYPE_SHORT, 0);
    db.CreateField("i", DBTYPE_INT, -1);
    db.CreateField("f", DBTYPE_FLOAT, 0);
    db.CreateField("d", DBTYPE_DOUBLE, 0);
    db.CreateField("t", DBTYPE_CHAR, 10);
    db.CreateField("b", DBTYPE_BOOL, 0);
    db.CreateField("c", DBTYPE_CHUNK, 0);
    db.CreateField("a", DBTYPE_AUTOINC, 0);
    // The size given stands until CreateDB replaces it with the 4 bytes of the type.
    EXPECT_EQ(db.GetFieldSize(1), -1);
    ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), nullptr));
    EXPECT_EQ(db.GetFieldSize(1), 4);
    EXPECT_EQ(db.GetFieldSize(6), 0);
    db.CloseDB();
    // The first six fields take 2 + 4 + 4 + 8 + 10 + 1 = 29 bytes. The chunk and autoinc fields
    // add the other 12, although a chunk field reports size 0.
    EXPECT_EQ(I32At(ReadFile(dir / "t.kdb"), 30), 41);
}

TEST(FileLayout, TrimmedRecordAndLeafBytes) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    db.CreateField("Name", DBTYPE_CHAR, 260);
    db.CreateKey("Name", KEY_DUPLICATE, 0, KEY_CASE_SENSITIVE, 0, 0);
    const std::string description(70, 'd');
    ASSERT_TRUE(db.CreateDB(path.c_str(), description.c_str()));
    ASSERT_TRUE(db.SetFieldStr("ab", 0));
    ASSERT_TRUE(db.Insert());
    db.CloseDB();
    const std::string bytes = ReadFile(path);
    // The record, then the leaf: a 1632-byte header and 201 slots of 129 bytes.
    ASSERT_EQ(bytes.size(), 15470u + 6 + 1632 + 201 * 129);
    // The record's total length 6, then the text length 2, each in two little-endian bytes, then
    // the text. The literal is split because \x00ab would be read as one hex escape.
    EXPECT_EQ(bytes.substr(15470, 6), std::string("\x06\x00\x02\x00" "ab", 6));
    const size_t leaf = 15476;
    EXPECT_EQ(I32At(bytes, leaf), 1);
    EXPECT_EQ(I32At(bytes, leaf + 4), -1);
    // Record offsets start at 808, after the count and 201 child offsets of 4 bytes: 4 + 804.
    // Another 804 bytes lead to the parent at 1612.
    EXPECT_EQ(I32At(bytes, leaf + 808), 15470);
    EXPECT_EQ(I32At(bytes, leaf + 1612), -1);
    EXPECT_EQ(I32At(bytes, leaf + 1616), static_cast<int32_t>(leaf));
    EXPECT_EQ(bytes.substr(leaf + 1632, 3), std::string("ab\0", 3));
    // Reading up to the first NUL shows that 59 of the 70 characters were kept and terminated,
    // which ends the text just before the version at 15440.
    EXPECT_EQ(std::string(bytes.data() + 15380), description.substr(0, 59));
    EXPECT_EQ(I32At(bytes, 15250), static_cast<int32_t>(leaf));
    EXPECT_EQ(I32At(bytes, 34), 1);
}

TEST(FileLayout, HeaderReachesTheFileOnlyThroughFlushAndClose) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    CreateIntTable(db, path, KEY_UNIQUE);
    ASSERT_TRUE(InsertInt(db, 7));
    EXPECT_EQ(I32At(ReadFile(path), 34), 0);
    db.Flush();
    EXPECT_EQ(I32At(ReadFile(path), 34), 1);
    ASSERT_TRUE(InsertInt(db, 8));
    EXPECT_EQ(I32At(ReadFile(path), 34), 1);
    db.CloseDB();
    EXPECT_EQ(I32At(ReadFile(path), 34), 2);
}

namespace {

// 1628 bytes before the keys plus 201 keys of 4 bytes.
constexpr size_t kIntNode = 2432;

// Links are file offsets, with -1 for none; self is the node's own offset.
struct IntNode {
    int32_t count, parent, self, prev, next;
    std::vector<int32_t> keys;
};

IntNode NodeAt(const std::string& bytes, int32_t at) {
    IntNode n;
    n.count = I32At(bytes, static_cast<size_t>(at));
    n.parent = I32At(bytes, static_cast<size_t>(at) + 1612);
    n.self = I32At(bytes, static_cast<size_t>(at) + 1616);
    n.prev = I32At(bytes, static_cast<size_t>(at) + 1620);
    n.next = I32At(bytes, static_cast<size_t>(at) + 1624);
    // Reads every slot, not just the first count, so that a test can see what a split leaves
    // behind.
    for (int i = 0; i < 201; ++i) n.keys.push_back(I32At(bytes, static_cast<size_t>(at) + 1628 + i * 4));
    return n;
}

}  // namespace

// Fixed records of 4 bytes: record i of the run lies at 15470 + 4i unless a
// node was written in between, so positions are easy to follow.
TEST(FileLayout, SplitOfIncreasingKeysMakesARootOverTwoLeaves) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    CreateIntTable(db, path, KEY_UNIQUE, false);
    for (int v = 1; v <= 200; ++v) ASSERT_TRUE(InsertInt(db, v));
    db.Flush();
    std::string bytes = ReadFile(path);
    const int32_t firstLeaf = I32At(bytes, 15290);
    EXPECT_EQ(NodeAt(bytes, firstLeaf).count, 200);
    EXPECT_EQ(I32At(bytes, 15250), firstLeaf);

    // A leaf rests at 200 keys at most: the 201st fills the last slot and forces the split.
    ASSERT_TRUE(InsertInt(db, 201));
    db.CloseDB();
    bytes = ReadFile(path);
    const int32_t root = I32At(bytes, 15250);
    const int32_t lastLeaf = I32At(bytes, 15330);
    EXPECT_EQ(I32At(bytes, 15290), firstLeaf);
    // After the 201st record: the root, then the right leaf at the end.
    EXPECT_EQ(static_cast<size_t>(lastLeaf), bytes.size() - kIntNode);
    // Worked out: the first leaf lies at 15474, 200 more records end at 18706 where the root goes,
    // the right leaf follows at 21138, and the file ends at 23570.
    EXPECT_EQ(static_cast<size_t>(root), bytes.size() - 2 * kIntNode);
    const IntNode r = NodeAt(bytes, root), left = NodeAt(bytes, firstLeaf), right = NodeAt(bytes, lastLeaf);
    EXPECT_EQ(r.count, 2);
    // A root key is the highest key of its child: 100 on the left, 201 on the right.
    EXPECT_EQ(r.keys[0], 100);
    EXPECT_EQ(r.keys[1], 201);
    EXPECT_EQ(I32At(bytes, static_cast<size_t>(root) + 4), firstLeaf);
    EXPECT_EQ(I32At(bytes, static_cast<size_t>(root) + 8), lastLeaf);
    EXPECT_EQ(I32At(bytes, static_cast<size_t>(root) + 808), 0);
    EXPECT_EQ(left.count, 100);
    EXPECT_EQ(left.keys[0], 1);
    EXPECT_EQ(left.keys[99], 100);
    EXPECT_EQ(left.keys[100], 101);  // slots beyond the count stay as they were
    // The new key was put into the old leaf before the upper 101 keys were copied out.
    EXPECT_EQ(left.keys[200], 201);
    EXPECT_EQ(left.next, lastLeaf);
    EXPECT_EQ(left.parent, root);
    EXPECT_EQ(right.count, 101);
    EXPECT_EQ(right.keys[0], 101);
    EXPECT_EQ(right.keys[100], 201);
    EXPECT_EQ(right.prev, firstLeaf);
    EXPECT_EQ(right.next, -1);
    EXPECT_EQ(right.parent, root);
    EXPECT_EQ(right.self, lastLeaf);
}

TEST(FileLayout, DecreasingKeysKeepTheFirstLeafAndReadBackInOrder) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    CreateIntTable(db, path, KEY_UNIQUE, false);
    for (int v = 1000; v >= 1; --v) ASSERT_TRUE(InsertInt(db, v));
    db.Flush();
    const std::string bytes = ReadFile(path);
    const int32_t firstLeaf = I32At(bytes, 15290);
    EXPECT_EQ(firstLeaf, 15470 + 4);  // written right after the first record
    const IntNode first = NodeAt(bytes, firstLeaf);
    EXPECT_EQ(first.keys[0], 1);
    EXPECT_EQ(first.prev, -1);
    int expected = 1;
    for (bool more = db.GetFirst(0); more; more = db.GetNext(0)) ASSERT_EQ(IntField(db, 0), expected++);
    EXPECT_EQ(expected, 1001);
    // The forward walk leaves expected at 1001, so decrementing before each comparison checks 1000
    // down to 1.
    for (bool more = db.GetLast(0); more; more = db.GetPrev(0)) ASSERT_EQ(IntField(db, 0), --expected);
    EXPECT_EQ(expected, 1);
}
