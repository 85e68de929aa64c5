/*
 * Exercises moves through a table by its keys: exact and nearest look-ups, steps both ways,
 * key-only steps, saved positions, direct record numbers and text patterns. The fixture tests
 * share a two-key table that starts empty: key 0 orders the text without regard to case and admits
 * duplicates, key 1 is a unique int. Rows are added first, then a move sets the current record,
 * and the int read back from it tells which row was reached, even among rows whose names are
 * equal. The pattern test builds a new table for every case instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::TempDir;

namespace {

// Records (Name text 8 keyed duplicate case-insensitive, Tag int).
class NamedTable : public ::testing::Test {
protected:
    // Keys are numbered in the order they are created, so the tests' key 0 is Name and key 1 is
    // Tag. Fields must come before the keys that refer to them, and both before CreateDB, after
    // which CreateField is refused.
    void SetUp() override {
        db.CreateField("Name", DBTYPE_CHAR, 8);
        db.CreateField("Tag", DBTYPE_INT, 0);
        db.CreateKey("Name", KEY_DUPLICATE, 0, KEY_CASE_INSENSITIVE, 0, 0);
        db.CreateKey("Tag", KEY_UNIQUE, 1, 0, 0, 0);
        ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), "names"));
    }
    // A failed ASSERT here leaves only this helper; the calling test carries on. Give different
    // tags within a test, because key 1 is unique.
    void Add(const char* name, int32_t tag) {
        ASSERT_TRUE(db.SetFieldStr(name, 0));
        ASSERT_TRUE(db.SetField(&tag, 1));
        ASSERT_TRUE(db.Insert());
    }
    // IntField starts from -999, so a read that stores nothing cannot pass for one of the tags
    // used here.
    int32_t Tag() { return IntField(db, 1); }

    // Declared before db, so it is destroyed after it: the table object is gone before its
    // directory object.
    TempDir dir;
    CMyDB db;
};

}  // namespace

TEST_F(NamedTable, DuplicatesFollowInsertionOrderBothWays) {
    Add("A", 1);
    Add("b", 21);
    Add("B", 22);
    Add("b", 23);
    Add("C", 3);
    // The probe folds to the same key as tags 21, 22 and 23 and lands on the one inserted first.
    // GetNext then gives the other two and runs on past the equal names to "C".
    EXPECT_TRUE(db.GetEqual(0, "B"));
    EXPECT_EQ(Tag(), 21);
    std::vector<int32_t> forward;
    while (db.GetNext(0)) forward.push_back(Tag());
    EXPECT_EQ(forward, (std::vector<int32_t>{22, 23, 3}));
    EXPECT_EQ(Tag(), 3);  // a failed move keeps the last record

    // From above, the look-up lands on the last of the equal names, so walking back from 23 still
    // meets 22 and 21 before "A".
    EXPECT_TRUE(db.GetLessEqual(0, "b"));
    EXPECT_EQ(Tag(), 23);
    std::vector<int32_t> backward;
    while (db.GetPrev(0)) backward.push_back(Tag());
    EXPECT_EQ(backward, (std::vector<int32_t>{22, 21, 1}));

    // The strict look-ups step over a whole group of equal names: below "C" is 23, and above "B"
    // is 3, not 22.
    EXPECT_TRUE(db.GetLess(0, "C"));
    EXPECT_EQ(Tag(), 23);
    EXPECT_TRUE(db.GetGreater(0, "B"));
    EXPECT_EQ(Tag(), 3);
    EXPECT_TRUE(db.GetLast(0));
    EXPECT_EQ(Tag(), 3);
    // A key given by name is found despite the blanks around it and the different case.
    EXPECT_TRUE(db.GetFirst("  name "));
    EXPECT_EQ(Tag(), 1);
}

TEST_F(NamedTable, LookupsByValueOnAnIntKey) {
    Add("x", 10);
    Add("y", 20);
    Add("z", 30);
    struct Case {
        const char* what;
        // A pointer to member lets a row name its look-up, so one loop drives them all through the
        // same signature.
        bool (CMyDB::*lookup)(int, const void*, void*, int);
        int32_t value;
        int32_t expected;  // 0: the lookup fails
    };
    const Case cases[] = {
        {"GreaterEqual 15", &CMyDB::GetGreaterEqual, 15, 20}, {"Greater 20", &CMyDB::GetGreater, 20, 30},
        {"LessEqual 25", &CMyDB::GetLessEqual, 25, 20},       {"Less 10", &CMyDB::GetLess, 10, 0},
        {"Greater 30", &CMyDB::GetGreater, 30, 0},            {"Equal 15", &CMyDB::GetEqual, 15, 0},
        {"Less 31", &CMyDB::GetLess, 31, 30},                 {"GreaterEqual 1", &CMyDB::GetGreaterEqual, 1, 10},
    };
    for (const Case& c : cases) {
        // Every row starts on tag 10, so that a failed look-up can be seen to leave the current
        // record alone: "Greater 30" returns false and the tag is still 10.
        ASSERT_TRUE(db.GetFirst(1));
        EXPECT_EQ((db.*c.lookup)(1, &c.value, nullptr, 0), c.expected != 0) << c.what;
        EXPECT_EQ(Tag(), c.expected != 0 ? c.expected : 10) << c.what;
    }
    const int32_t twenty = 20;
    ASSERT_TRUE(db.GetEqual(1, &twenty));
    ASSERT_TRUE(db.Delete());
    // The value of a deleted row still works as a probe: nothing equals 20 now, but the nearest
    // rows on either side, 30 and 10, are found.
    EXPECT_FALSE(db.GetEqual(1, &twenty));
    EXPECT_TRUE(db.GetGreaterEqual(1, &twenty));
    EXPECT_EQ(Tag(), 30);
    EXPECT_TRUE(db.GetLessEqual(1, &twenty));
    EXPECT_EQ(Tag(), 10);
}

TEST_F(NamedTable, TextLongerThanTheKey) {
    Add("abcdefgh", 1);
    Add("abcdefgz", 2);
    // The ninth character makes an exact match impossible, yet GetGreaterEqual accepts "abcdefgh"
    // for the same probe, because there the text counts as cut at the key's 8 bytes.
    EXPECT_FALSE(db.GetEqual(0, "abcdefghi"));
    EXPECT_TRUE(db.GetGreaterEqual(0, "abcdefghi"));
    EXPECT_EQ(Tag(), 1);
    EXPECT_TRUE(db.GetEqual(0, "ABCDEFGZ"));
    EXPECT_EQ(Tag(), 2);
}

// Values compare as the key orders them: case folded, cut at the key's
// length, a text first where it is the start of the other; and so a walk in
// key order finds each row at or after the one before.
TEST_F(NamedTable, ValuesCompareInTheKeysOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"abc", "ABC", 0},        {"abc", "abd", -1},       {"ABD", "abc", 1},
        {"ab", "abc", -1},        {"abc", "ab", 1},         {"", "a", -1},
        {"", "", 0},              {"abcdefgh", "ABCDEFGHxyz", 0},  // the key holds 8 bytes
        {"abcdefg", "abcdefgh", -1}, {"a\\b", "a_b", -1},  {"a[", "A\\", -1},
    };
    // Reduces a result to -1, 0 or 1, since only its sign is checked; -7 gives 0 - 1 = -1.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(db.CompareKeyValues(0, c.a, c.b)), c.order) << c.a << " against " << c.b;
        EXPECT_EQ(sign(db.CompareKeyValues(0, c.b, c.a)), -c.order) << c.b << " against " << c.a;
    }
    int32_t tag = 0;
    for (const char* name : {"b_", "B\\", "a", "ab", "A[", "Z", "b", "z_x"}) Add(name, ++tag);
    std::string before;
    char name[9] = {};
    int rows = 0;
    for (bool more = db.GetFirst(0); more; more = db.GetNext(0)) {
        ASSERT_TRUE(db.GetField(name, 0));
        // before starts empty, and an empty text sorts ahead of the others, so the first row
        // passes too.
        EXPECT_LE(db.CompareKeyValues(0, before.c_str(), name), 0) << before << " then " << name;
        before = name;
        ++rows;
    }
    EXPECT_EQ(rows, tag);
}

TEST_F(NamedTable, KeyOnlyNavigationLoadsTheRecordWhenAFieldIsRead) {
    Add("b", 2);
    Add("a", 1);
    Add("c", 3);
    char key[9] = {};
    ASSERT_TRUE(db.GetKeyFirst(0, key));
    EXPECT_STREQ(key, "a");
    EXPECT_EQ(Tag(), 1);
    // Mixing record and key-only steps on one key gives the right keys.
    ASSERT_TRUE(db.GetNext(0));
    // GetNext has moved from "a" to "b", so the key-only step must start from there to give "c".
    ASSERT_TRUE(db.GetKeyNext(0, key));
    EXPECT_STREQ(key, "c");
    EXPECT_EQ(Tag(), 3);
    ASSERT_TRUE(db.GetKeyPrev(0, key));
    EXPECT_STREQ(key, "b");
    // "c" still follows "b", so it is the null buffer that makes this fail, not the end of the
    // key.
    EXPECT_FALSE(db.GetKeyNext(0, nullptr));
    ASSERT_TRUE(db.GetKeyLast(1, key));
    int32_t last = 0;
    // An int key arrives as its four raw bytes; memcpy avoids reading them through a char buffer
    // that may not be aligned.
    std::memcpy(&last, key, 4);
    EXPECT_EQ(last, 3);

    int32_t probe = 4;
    const int16_t one = 1;
    ASSERT_TRUE(db.GetKeyFirst(1, key));
    // Each call moves one key on and then tests whether probe minus that key equals the given
    // difference. From 1 it reaches 2, where 4 - 2 is not 1, then 3, where 4 - 3 is. A false
    // result has therefore still moved.
    EXPECT_FALSE(db.CompareKeyNext(1, &probe, &one));  // 4 - 2
    EXPECT_TRUE(db.CompareKeyNext(1, &probe, &one));   // 4 - 3
    ASSERT_TRUE(db.GetKeyFirst(0, key));
    const int16_t zero = 0;
    char prefix[9] = "bcd";
    EXPECT_TRUE(db.CompareKeyNext(0, prefix, &zero));  // "bcd" begins with "b"
}

TEST_F(NamedTable, SavedPositionsAndDirectRecords) {
    // Gives "b" to "f" with tags 1 to 5, so both keys list the rows in the same order.
    for (int32_t t = 1; t <= 5; ++t) Add(std::string(1, static_cast<char>('a' + t)).c_str(), t);
    ASSERT_TRUE(db.GetFirst(0));
    ASSERT_TRUE(db.SavePosition(0));
    ASSERT_TRUE(db.GetNext(0));
    ASSERT_TRUE(db.GetNext(0));
    ASSERT_TRUE(db.RestorePosition(0));
    // Two steps had reached tag 3; stepping from the restored place gives 2, which shows that
    // later moves start there as well.
    ASSERT_TRUE(db.GetNext(0));
    EXPECT_EQ(Tag(), 2);
    EXPECT_FALSE(db.RestorePosition(1));  // nothing saved for key 1

    ASSERT_TRUE(db.GetLast(1));
    const int record = db.GetCurRec(1);
    ASSERT_TRUE(db.GetFirst(1));
    // Jumps back to the last row by its record number, without a look-up; key 0 then counts as the
    // current key, although the number was taken through key 1.
    db.SetCurRec(record);
    EXPECT_EQ(db.GetCurKeyNo(), 0);
    EXPECT_EQ(Tag(), 5);
    ASSERT_TRUE(db.Delete());  // a direct record can be deleted through every key
    const int32_t five = 5;
    EXPECT_FALSE(db.GetEqual(1, &five));
    EXPECT_FALSE(db.GetEqual(0, "f"));
    EXPECT_EQ(db.GetRecordNum(), 4);
}

TEST(Patterns, MatchAsTheRulesSay) {
    struct Case {
        const char* pattern;
        const char* key;
        int mode;
        bool matches;
    };
    // % stands for any run, even an empty one, and _ for exactly one character, so "a%c" takes
    // "ac" but "a_c" does not. Mode 2 ignores case and mode 1 respects it, as the two "A%" rows
    // show. "%aab%" on "aaab" fails when tried from the first a and must be tried again from the
    // second.
    const Case cases[] = {
        {"a%c", "abc", 2, true},  {"a%c", "ac", 2, true},    {"a%c", "abd", 2, false}, {"%b%", "abc", 2, true},
        {"a_c", "abc", 2, true},  {"a_c", "ac", 2, false},   {"%", "abc", 2, true},    {"%", "", 2, true},
        {"ab", "abc", 2, false},  {"A%", "abc", 2, true},    {"A%", "abc", 1, false},  {"a%%c", "abxc", 2, true},
        {"", "", 2, true},        {"", "a", 2, false},       {"%ab%ab%", "xabyab", 2, true},
        {"%aab%", "aaab", 2, true}, {"%_c", "abc", 2, true}, {"%bc", "ab", 2, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        CMyDB db;
        db.CreateField("Name", DBTYPE_CHAR, 20);
        db.CreateKey("Name", KEY_DUPLICATE, 0, KEY_CASE_SENSITIVE, 0, 0);
        ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), ""));
        db.SetFieldStr("~~~", 0);  // sorts after the key under test, never matches
        ASSERT_TRUE(db.Insert());
        db.SetFieldStr(c.key, 0);
        ASSERT_TRUE(db.Insert());
        const bool like = db.GetLike(0, c.pattern, c.mode);
        // A hit counts only when it lands on the key under test; stopping at the "~~~" row is
        // taken as no match.
        EXPECT_EQ(like && std::string(db.GetFieldStr(0)) == c.key, c.matches)
            << "'" << c.pattern << "' on '" << c.key << "' mode " << c.mode;
    }
}

TEST_F(NamedTable, LikeWalksOnAndRefusesLongPatterns) {
    Add("apple", 1);
    Add("banana", 2);
    Add("apricot", 3);
    Add("cherry", 4);
    ASSERT_TRUE(db.GetLike(0, "ap%", 2));
    EXPECT_EQ(Tag(), 1);
    // Goes on with the pattern kept from GetLike, passing from "apple" to "apricot", its neighbour
    // in key order though not in insertion order.
    ASSERT_TRUE(db.GetLikeNext(0));
    EXPECT_EQ(Tag(), 3);
    EXPECT_FALSE(db.GetLikeNext(0));
    EXPECT_FALSE(db.GetLikeNext(0));  // the pattern was emptied
    ASSERT_TRUE(db.GetNotLike(0, "a%", 2));
    EXPECT_EQ(Tag(), 2);
    EXPECT_FALSE(db.GetLike(1, "%", 2));  // not a text key
    // A pattern may have 128 characters; one more is refused, even though this one would match any
    // text.
    EXPECT_FALSE(db.GetLike(0, std::string(129, '%').c_str(), 2));
    EXPECT_TRUE(db.GetLike(0, std::string(128, '%').c_str(), 2));
}
