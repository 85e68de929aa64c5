/*
 * Runs the table checker over closed table files and reads the lines it returns, where no lines
 * means a sound table. One group builds tables of several shapes by random insertions and
 * deletions and expects silence. The other builds one sound table, keeps its bytes in memory,
 * spoils one place at a time, writes the result back to the file and looks for the line that names
 * the damage. A table must be closed before its file is checked or read, because the store holds
 * back appended bytes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "recordstore/table_check.h"
#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using recordstore::CheckTable;
using testing_support::ReadFile;
using testing_support::JoinedLines;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Tables the store wrote after random insertions and deletions: the checker
// must find nothing in any of them.
struct Shape {
    const char* name;
    bool trim;
    int keyType;
    // Chooses the keyed field: Name when true, otherwise Id.
    bool textKey;
    int records;
};

class SoundTables : public ::testing::TestWithParam<Shape> {};

TEST_P(SoundTables, GiveNoProblem) {
    const Shape shape = GetParam();
    TempDir dir;
    const std::string path = dir / "t.kdb";
    CMyDB db;
    db.EnableTrimRecord(shape.trim);
    db.CreateField("Name", DBTYPE_CHAR, 40);
    db.CreateField("Id", DBTYPE_INT, 0);
    db.CreateField("Data", DBTYPE_CHUNK, 0);
    db.CreateKey("Key", shape.keyType, shape.textKey ? 0 : 1, KEY_CASE_INSENSITIVE, 0, 0);
    ASSERT_TRUE(db.CreateDB(path.c_str(), "check"));
    // The seed is fixed, so a failing shape fails the same way on the next run.
    std::mt19937 random(11);
    // The ids of a unique key arrive out of order, so that leaves split
    // in the middle of the tree as well as at its end.
    for (int i = 0; i < shape.records; ++i) {
        // Few distinct names, so that duplicate keys form long chains.
        const std::string name = "n" + std::to_string(shape.keyType == KEY_UNIQUE ? i : random() % (shape.records / 20 + 1));
        // 7919 is prime and divides neither record count used with a unique key, so the products
        // run through every id once. With 30000 records the ids go 0, 7919, 15838, 23757, and then
        // 31676 wraps to 1676. Duplicate keys draw from just 50 ids, about 60 rows for each at
        // 3000 records.
        const int32_t id = shape.keyType == KEY_UNIQUE ? static_cast<int32_t>((i * 7919) % shape.records)
                                                       : static_cast<int32_t>(random() % 50);
        // copy writes no terminator; the zeroed buffer and the limit of 39 keep the last byte
        // zero.
        char text[40] = {};
        name.copy(text, 39);
        db.SetField(text, 0);
        db.SetField(&id, 1);
        // Lengths run from 0 to 299, so empty chunks occur as well.
        const std::string data(random() % 300, static_cast<char>('a' + i % 26));
        db.AppendChunk(data.data(), static_cast<int>(data.size()), 2);
        ASSERT_TRUE(db.Insert());
        // At i = 3, 10, 17 and so on, the first record in key order goes, whichever one was just
        // added.
        if (i % 7 == 3 && db.GetFirst(0)) db.Delete();  // free lists and deleted entries
    }
    db.CloseDB();
    EXPECT_EQ(JoinedLines(CheckTable(path.c_str())), "");
}

// The last argument names each test after its shape, so shape names must be unique and hold only
// letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Shapes, SoundTables,
                         ::testing::Values(Shape{"UniqueIntThreeLevels", true, KEY_UNIQUE, false, 30000},
                                           Shape{"DuplicateIntFixed", false, KEY_DUPLICATE, false, 3000},
                                           Shape{"DuplicateText", true, KEY_DUPLICATE, true, 6000},
                                           Shape{"UniqueTextFixed", false, KEY_UNIQUE, true, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

// A unique int key over 1000 records (a root and several leaves), each with
// a chunk of 10 bytes; two records deleted so that the free lists hold them.
class DamagedTable : public ::testing::Test {
protected:
    // Ends by checking the undamaged file, so that whatever a test finds later comes from its own
    // change.
    void SetUp() override {
        CMyDB db;
        db.CreateField("Id", DBTYPE_INT, 0);
        db.CreateField("Data", DBTYPE_CHUNK, 0);
        db.CreateKey("Id", KEY_UNIQUE, 0, 0, 0, 0);
        ASSERT_TRUE(db.CreateDB(path.c_str(), "damaged"));
        for (int32_t id = 1; id <= 1000; ++id) {
            db.SetField(&id, 0);
            db.AppendChunk("0123456789", 10, 1);
            ASSERT_TRUE(db.Insert());
        }
        for (int32_t id : {500, 501}) {
            ASSERT_TRUE(db.GetEqual(0, &id));
            ASSERT_TRUE(db.Delete());
        }
        db.CloseDB();
        bytes = ReadFile(path);
        ASSERT_EQ(JoinedLines(CheckTable(path.c_str())), "");
    }
    // Changes the copy in memory only; the file follows when the test writes it. The four bytes
    // from at must lie inside bytes. memcpy is used because positions such as 15250 are not
    // multiples of 4.
    void PutI32(size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
    void PutI16(size_t at, int16_t value) { std::memcpy(bytes.data() + at, &value, 2); }
    // Positions are read from the current bytes at each call, so they follow whatever the header
    // holds at that moment.
    size_t Root() const { return static_cast<size_t>(I32At(bytes, 15250)); }
    size_t FirstLeaf() const { return static_cast<size_t>(I32At(bytes, 15290)); }
    // The trimmed slot of the first record: length, id, chunk reference.
    size_t FirstRecord() const { return static_cast<size_t>(I32At(bytes, FirstLeaf() + 808)); }

    TempDir dir;
    // Built from dir, which must therefore stay declared above it: members are initialised in that
    // order.
    std::string path = dir / "t.kdb";
    std::string bytes;
};

TEST_F(DamagedTable, EachDamageIsReported) {
    // Taken before any damage, so it marks the end of the sound file in every case.
    const int32_t length = static_cast<int32_t>(bytes.size());
    struct Case {
        const char* damage;
        // Run later, inside the loop, so it works on the freshly restored bytes and not on those
        // present when the list is built.
        std::function<void()> apply;
        const char* expected;
    };
    // Each expected text is a piece of the line for that damage. The record count is set to 999
    // while 1000 - 2 = 998 entries are live. The cycle comes from making the first free record's
    // link, 2 bytes into its slot, point to that same record. A chunk position of length - 4 is
    // still inside the file but too near its end.
    const std::vector<Case> cases = {
        {"key count 0", [&] { PutI16(15248, 0); }, "key count 0"},
        {"record size", [&] { PutI32(30, 13); }, "record size 13"},
        {"root beyond the end", [&] { PutI32(15250, length); }, "outside the heap"},
        {"root with no entries", [&] { PutI32(Root(), 0); }, "entry count 0"},
        {"leaf with 201 entries", [&] { PutI32(FirstLeaf(), 201); }, "entry count 201"},
        {"keys out of order", [&] { PutI32(FirstLeaf() + 1628 + 4, 99999); }, "not above"},
        {"broken next link", [&] { PutI32(FirstLeaf() + 1624, -1); }, "has next -1"},
        {"leaf names another parent", [&] { PutI32(FirstLeaf() + 1612, 15470); }, "has parent 15470"},
        {"wrong own position", [&] { PutI32(FirstLeaf() + 1616, 4); }, "names itself 4"},
        {"record count", [&] { PutI32(34, 999); }, "998 live entries"},
        {"leaf key and record disagree", [&] { PutI32(FirstRecord() + 2, 7777); }, "does not hold its leaf's key"},
        {"chunk longer than its chain", [&] { PutI32(FirstRecord() + 10, 5000); }, "holds 10 of its 5000 bytes"},
        {"chunk chain beyond the end", [&] { PutI32(FirstRecord() + 6, length - 4); }, "outside the heap"},
        {"record free list in a cycle",
         [&] { PutI32(static_cast<size_t>(I32At(bytes, 15370)) + 2, I32At(bytes, 15370)); }, "cycle"},
        {"chunk free list beyond the end", [&] { PutI32(15450, length + 100); }, "outside the heap"},
        {"file cut inside the header", [&] { bytes.resize(15000); }, "shorter than the 15470-byte header"},
    };
    const std::string sound = bytes;
    for (const Case& c : cases) {
        // Restores contents and size together, so damages never add up and the shortened file of
        // the last row would not affect a row added after it.
        bytes = sound;
        c.apply();
        WriteFile(path, bytes);
        const std::string found = JoinedLines(CheckTable(path.c_str()));
        // One damage may cause several lines, so it is enough that the expected text is among
        // them; the whole report is printed on failure.
        EXPECT_NE(found.find(c.expected), std::string::npos) << c.damage << ":\n" << found;
    }
}

TEST(TableCheck, AMissingFileIsOneLine) {
    TempDir dir;
    const std::vector<std::string> found = CheckTable((dir / "none.kdb").c_str());
    // Must be an ASSERT, since the next check reads found[0].
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("cannot open"), std::string::npos);
}

}  // namespace
