/*
 * Checks how a table is defined, what is refused and with which message, and how field values turn
 * into text and back. Definitions go in a fixed order: fields, then keys, then CreateDB, which
 * also makes the checks that need the whole record. A refused call returns false and leaves its
 * reason in GetErrMsg. Most cases therefore try a definition, compare the message, and then look
 * at what the object or the file still holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::TempDir;

TEST(Schema, FieldDefinitionsAreCheckedAsTheyAreMade) {
    struct Case {
        const char* name;
        int type;
        int size;
        const char* error;  // null: accepted
    };
    // The rows run in order against one object and build on each other: " file " is refused
    // because File exists, and Second because RecId is already the autoinc field. The long names
    // have 32 and 31 characters, one on each side of the limit.
    const Case cases[] = {
        {"File", DBTYPE_CHAR, 260, nullptr},
        {" file ", DBTYPE_INT, -1, "The FieldName exist already!"},
        {"Name", DBTYPE_CHAR, 0, "field length must between 1 and 1024"},
        {"Name", DBTYPE_CHAR, 1025, "field length must between 1 and 1024"},
        {"One", DBTYPE_CHAR, 1, nullptr},
        {"Max", DBTYPE_CHAR, 1024, nullptr},
        {"RecId", DBTYPE_AUTOINC, 0, nullptr},
        {"Second", DBTYPE_AUTOINC, 0, "Too many AutoInc fields"},
        {"Odd", 9, 4, "field type invalid"},
        {"abcdefghijklmnopqrstuvwxyz012345", DBTYPE_INT, 0, "name must have at most 31 characters"},
        {"abcdefghijklmnopqrstuvwxyz01234", DBTYPE_INT, 0, nullptr},
    };
    CMyDB db;
    for (const Case& c : cases) {
        EXPECT_EQ(db.CreateField(c.name, c.type, c.size), c.error == nullptr) << c.name;
        if (c.error) {
            EXPECT_STREQ(db.GetErrMsg(), c.error) << c.name;
        }
    }
    // The field count waits for an open table, while look-ups by name or number already answer
    // from the definitions.
    EXPECT_EQ(db.GetFieldNum(), -1);  // nothing open yet
    EXPECT_EQ(db.GetFieldNo("recid"), 3);
    // The refused field left nothing behind, not even its name.
    EXPECT_EQ(db.GetFieldType("Second"), -1);
    EXPECT_EQ(db.GetFieldSize(0), 260);
    // The autoinc field brought its own unique key.
    TempDir dir;
    ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), ""));
    // The accepted rows are File, One, Max, RecId and the 31-character name; refused ones take no
    // number, which is why RecId is field 3.
    EXPECT_EQ(db.GetFieldNum(), 5);
    EXPECT_EQ(db.GetKeyNum(), 1);
    EXPECT_STREQ(db.GetKeyName(0), "RecId");
    EXPECT_EQ(db.GetKeyType("RECID"), KEY_UNIQUE);
    EXPECT_FALSE(db.CreateField("Late", DBTYPE_INT, 0));
    EXPECT_STREQ(db.GetErrMsg(), "must do before create db");
}

TEST(Schema, The129thFieldDiscardsAllFields) {
    CMyDB db;
    for (int n = 0; n < 128; ++n) ASSERT_TRUE(db.CreateField(("f" + std::to_string(n)).c_str(), DBTYPE_BOOL, 0));
    EXPECT_FALSE(db.CreateField("extra", DBTYPE_BOOL, 0));
    EXPECT_STREQ(db.GetErrMsg(), "Field count must less than 128  ");
    // Even f0 is gone, so after this failure the fields have to be defined again before a key can
    // be made.
    EXPECT_EQ(db.GetFieldType(0), -1);
    EXPECT_FALSE(db.CreateKey("k", KEY_UNIQUE, 0, 0, 0, 0));
    EXPECT_STREQ(db.GetErrMsg(), "must create field first");
}

TEST(Schema, KeyDefinitionsAreCheckedAndSliced) {
    CMyDB db;
    db.CreateField("Path", DBTYPE_CHAR, 260);
    db.CreateField("Short", DBTYPE_CHAR, 60);
    db.CreateField("Data", DBTYPE_CHUNK, 0);
    db.CreateField("Size", DBTYPE_DOUBLE, 0);
    struct Case {
        const char* name;
        int keyType, field, mode, start, length;
        const char* error;
        int expectLength, expectStart, expectMode;
    };
    // Length 0 asks for the rest of the field, and a text part is cut to 128 bytes. A start
    // outside the field, 260 or -3 here, becomes 0, and the unknown mode 7 becomes 1. The double
    // in row d ignores its slice and mode: it is keyed whole, 8 bytes from 0. The accepted rows
    // must stay ahead of the refused ones, because the loop after CreateDB uses the key number as
    // the row index.
    const Case cases[] = {
        {"a", KEY_DUPLICATE, 0, 2, 260, 0, nullptr, 128, 0, 2},
        {"b", KEY_DUPLICATE, 0, 7, 10, 200, nullptr, 128, 10, 1},
        {"c", KEY_UNIQUE, 1, 1, -3, 0, nullptr, 60, 0, 1},
        {"d", KEY_UNIQUE, 3, 2, 5, 5, nullptr, 8, 0, 0},
        {" A ", KEY_UNIQUE, 1, 1, 0, 0, "The KeyName exist already!", 0, 0, 0},
        {"e", KEY_UNIQUE, 2, 1, 0, 0, "This field can't be key!", 0, 0, 0},
        {"f", KEY_UNIQUE, 4, 1, 0, 0, "FieldNo must less than 4", 0, 0, 0},
        {"g", KEY_UNIQUE, -1, 1, 0, 0, "FieldNo must not be negative", 0, 0, 0},
        {"h", 3, 0, 1, 0, 0, "key type invalid", 0, 0, 0},
        {"abcdefghijklmnopqrstuvwxyz012345", KEY_UNIQUE, 0, 1, 0, 0, "name must have at most 31 characters", 0, 0, 0},
    };
    int made = 0;
    for (const Case& c : cases) {
        const bool ok = db.CreateKey(c.name, c.keyType, c.field, c.mode, c.start, c.length);
        ASSERT_EQ(ok, c.error == nullptr) << c.name;
        if (c.error) {
            EXPECT_STREQ(db.GetErrMsg(), c.error) << c.name;
            continue;
        }
        ++made;
        // Keys are numbered as they are accepted, so the one just made is made - 1.
        EXPECT_EQ(db.GetKeyLen(made - 1), c.expectLength) << c.name;
    }
    TempDir dir;
    ASSERT_TRUE(db.CreateDB((dir / "t.kdb").c_str(), ""));
    for (int k = 0; k < made; ++k) {
        KEY_INFO info;
        ASSERT_TRUE(db.GetKeyInfo(k, info));
        EXPECT_EQ(info.FieldNum, 1);
        EXPECT_EQ(info.Length[0], cases[k].expectLength);
        EXPECT_EQ(info.Start[0], cases[k].expectStart);
        EXPECT_EQ(info.CaseMode[0], cases[k].expectMode);
        // For these one-field keys GetKeyFieldNum gives -1, although KEY_INFO reports one field.
        EXPECT_EQ(db.GetKeyFieldNum(k), -1);
    }
}

TEST(Schema, MultiFieldKeysAndTheKeyLimit) {
    CMyDB db;
    for (int n = 0; n < 3; ++n) db.CreateField(("t" + std::to_string(n)).c_str(), DBTYPE_CHAR, 50);
    db.CreateField("c", DBTYPE_CHUNK, 0);
    // Zeroed so that the starts, lengths and modes not set below are 0; length 0 takes a field
    // whole.
    KEY_INFO info{};
    std::strcpy(info.KeyName, "three");
    info.FieldNum = 3;
    info.KeyType = KEY_DUPLICATE;
    for (int j = 0; j < 3; ++j) info.FieldNo[j] = static_cast<int16_t>(j);
    // Three parts of 50 bytes make 150, over the limit of 128. The same struct is then changed and
    // tried again: first with the chunk field as a part, then with two parts, which make 100.
    EXPECT_FALSE(db.CreateKey(info));
    EXPECT_STREQ(db.GetErrMsg(), "multikey length must <=128");
    info.FieldNo[2] = 3;
    EXPECT_FALSE(db.CreateKey(info));
    EXPECT_STREQ(db.GetErrMsg(), "This field can't be key!");
    info.FieldNum = 2;
    EXPECT_TRUE(db.CreateKey(info));
    EXPECT_EQ(db.GetKeyLen(0), 100);
    // Together with "three" these nine make ten keys, the most a table takes, so k10 is refused.
    for (int k = 1; k < 10; ++k) ASSERT_TRUE(db.CreateKey(("k" + std::to_string(k)).c_str(), KEY_UNIQUE, 0, 1, 0, 4));
    EXPECT_FALSE(db.CreateKey("k10", KEY_UNIQUE, 0, 1, 0, 4));
    EXPECT_STREQ(db.GetErrMsg(), "key count must less than 10  ");
}

TEST(Schema, TextPartsMayNotReachPastTheRecord) {
    TempDir dir;
    CMyDB db;
    db.CreateField("Id", DBTYPE_INT, 0);
    db.CreateField("Tail", DBTYPE_CHAR, 10);
    // CreateKey accepts a slice of 100 bytes from byte 5 of a 10-byte field; it is CreateDB that
    // measures it against the record. The refusal leaves neither an open table nor a file.
    ASSERT_TRUE(db.CreateKey("Tail", KEY_DUPLICATE, 1, 1, 5, 100));
    EXPECT_FALSE(db.CreateDB((dir / "t.kdb").c_str(), ""));
    EXPECT_STREQ(db.GetErrMsg(), "key part reaches beyond the record");
    EXPECT_FALSE(db.IsDBOpen());
    EXPECT_FALSE(testing_support::FileExists(dir / "t.kdb"));
}

TEST(Schema, CreateWithoutKeyLeavesAnEmptyFile) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    db.CreateField("a", DBTYPE_INT, 0);
    EXPECT_FALSE(db.CreateDB(path.c_str(), ""));
    EXPECT_STREQ(db.GetErrMsg(), "Create Index error,please CreateKey first!");
    // A false result does not mean closed: the file has been made and stays open, so it is closed
    // before its length is read. OpenDB below behaves the same way on the empty file.
    EXPECT_TRUE(db.IsDBOpen());
    db.CloseDB();
    EXPECT_EQ(FileLength(path), 0);
    EXPECT_FALSE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    EXPECT_STREQ(db.GetErrMsg(), "key not found");
    EXPECT_TRUE(db.IsDBOpen());
    EXPECT_FALSE(db.OpenDB((dir / "missing.kdb").c_str(), DB_MODE_READWRITE));
    EXPECT_STREQ(db.GetErrMsg(), "file can't be  opened!");
}

TEST(Schema, FieldsAsText) {
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    db.CreateField("s", DBTYPE_SHORT, 0);
    db.CreateField("f", DBTYPE_FLOAT, 0);
    db.CreateField("d", DBTYPE_DOUBLE, 0);
    db.CreateField("b", DBTYPE_BOOL, 0);
    db.CreateField("t", DBTYPE_CHAR, 4);
    db.CreateField("c", DBTYPE_CHUNK, 0);
    db.CreateKey("s", KEY_DUPLICATE, 0, 0, 0, 0);
    ASSERT_TRUE(db.CreateDB(path.c_str(), ""));
    // A short keeps the low 16 bits: 70000 - 65536 = 4464, the text read back below.
    EXPECT_TRUE(db.SetFieldStr("70000", 0));
    EXPECT_TRUE(db.SetFieldStr("0.25", 1));
    EXPECT_TRUE(db.SetFieldStr("1.5", 2));
    const uint8_t seven = 7;
    EXPECT_TRUE(db.SetField(&seven, 3));
    EXPECT_TRUE(db.SetFieldStr("abcdef", 4));  // the slot holds 4 bytes, no terminator
    // A chunk field takes neither text nor raw bytes through the field setters, and it reads back
    // as an empty text.
    EXPECT_FALSE(db.SetFieldStr("1", 5));
    EXPECT_FALSE(db.SetField("12345678", 5));
    EXPECT_STREQ(db.GetErrMsg(), "field invalidation");
    ASSERT_TRUE(db.Insert());
    ASSERT_TRUE(db.GetFirst(0));
    EXPECT_STREQ(db.GetFieldStr(0), "4464");
    // A float is written with 6 decimals and a double with 14; both values are exact in binary, so
    // no rounding shows.
    EXPECT_STREQ(db.GetFieldStr(1), "0.250000");
    EXPECT_STREQ(db.GetFieldStr(2), "1.50000000000000");
    EXPECT_STREQ(db.GetFieldStr(3), "7");
    EXPECT_STREQ(db.GetFieldStr(4), "abcd");
    EXPECT_STREQ(db.GetFieldStr(5), "");
    EXPECT_STREQ(db.GetFieldStr("T"), "abcd");
    // A shorter text replaces the field whole.
    ASSERT_TRUE(db.SetFieldStr("x", 4));
    ASSERT_TRUE(db.Update());
    ASSERT_TRUE(db.GetFirst(0));
    EXPECT_STREQ(db.GetFieldStr(4), "x");
    char raw[4];
    ASSERT_TRUE(db.GetField(raw, 4));
    // The slot is filled up with zeros, so nothing of "abcd" remains behind the "x". The explicit
    // length 4 is needed on both sides, since a plain C string would end at the first zero.
    EXPECT_EQ(std::string(raw, 4), std::string("x\0\0\0", 4));
    db.CloseDB();
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    // A successful open leaves no message, even though calls on this same object failed earlier.
    EXPECT_STREQ(db.GetErrMsg(), "");
    EXPECT_EQ(db.GetRecordNum(), 1);
}
