// The extra table: its entries' items, finding a version's entry, and the
// marked form of paths the catalog's field cannot hold.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/set/catalog_schema.h"
#include "engine/set/deletion_entries.h"
#include "engine/set/extra_table.h"
#include "engine/set/marked_path.h"
#include "recordstore/cmydb.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

// An entry with a value for each kind of item the encoding is tested with, so that a lost one
// shows up in the comparison.
ExtraEntry FullEntry() {
    ExtraEntry entry;
    entry.file = "C:\\home\\ann\\disk.img";
    entry.stamp = 133500000000000001ull;
    entry.owner = 1000;
    entry.group = 100;
    entry.type = SpecialType::None;
    entry.linkGroup = 0x1234567890ABCDEFull;
    entry.changeDate = 133499999990000000ull;
    entry.ownerName = "ann";
    entry.groupName = "users";
    // The explicit length of 4 keeps the bytes behind the embedded zero; attribute values are
    // binary data, not C strings.
    entry.attributes = {{"user.tag", std::string("a\0b\xff", 4)}, {"security.capability", "\x01\x02"}};
    entry.sparse = true;
    entry.dataRanges = {{0, 4096}, {1 << 20, 8192}};
    entry.fullPath = "home/ann/disk.img";
    return entry;
}

// An item is a tag byte, a length of four bytes with the lowest first, and then that many bytes.
// The one put in front has tag 0x63 and length 3, followed by "xyz", and the reader must step over
// exactly these 8 bytes to find the next header.
TEST(ExtraTable, ItemsReadBackAsWrittenAndLaterTagsAreSkipped) {
    const ExtraEntry written = FullEntry();
    std::string data = EncodeExtraItems(written);
    // An item of a later version, in the middle of the others.
    data.insert(0, std::string("\x63\x03\x00\x00\x00xyz", 8));
    // The read starts as a copy because the items hold only part of an entry. The fields cleared
    // below must come back from the data, while path, stamp and owner number stay as they were.
    ExtraEntry read = written;
    read.ownerName.clear();
    read.groupName.clear();
    read.attributes.clear();
    read.dataRanges.clear();
    read.sparse = false;
    read.fullPath.clear();
    std::string error;
    ASSERT_TRUE(DecodeExtraItems(data, read, error)) << error;
    EXPECT_EQ(read, written);
}

TEST(ExtraTable, DamagedItemsAreRefused) {
    struct Case {
        const char* what;
        std::string data;
    };
    // The encoder writes the ranges in the order given, so it can produce the damaged map;
    // refusing it is up to the decoder.
    const std::string sparseOutOfOrder = [] {
        ExtraEntry entry;
        entry.sparse = true;
        entry.dataRanges = {{8192, 10}, {0, 10}};
        return EncodeExtraItems(entry);
    }();
    // A header takes 5 bytes, so the first case ends inside one, and the second promises 9 bytes
    // where 3 follow. The literals are split before "ann" and "abc" because a and b are hex digits
    // and would otherwise become part of the \x00 escape. The explicit lengths keep the zero
    // bytes.
    const Case cases[] = {
        {"a header cut short", std::string("\x01\x05\x00", 3)},
        {"an item longer than the data", std::string("\x01\x09\x00\x00\x00" "ann", 8)},
        {"an attribute without a name", std::string("\x03\x01\x00\x00\x00\x00", 6)},
        {"a sparse map out of order", sparseOutOfOrder},
        {"a sparse map of odd length", std::string("\x04\x03\x00\x00\x00" "abc", 8)},
    };
    for (const Case& c : cases) {
        ExtraEntry entry;
        std::string error;
        EXPECT_FALSE(DecodeExtraItems(c.data, entry, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Checks two ways to the same entries: a direct search by path and stamp, and a lookup that reads
// them together with the deletions.
TEST(ExtraTable, AVersionsEntryIsFoundByItsPathAndBackupDate) {
    TempDir dir;
    const std::string path = dir.path() + "/Daily_extra.kdb";
    {
        CMyDB table;
        ASSERT_TRUE(DefineExtraSchema(table));
        ASSERT_TRUE(table.CreateDB(path.c_str(), nullptr));
        table.CloseDB();
    }
    // A fresh object without a defined schema, so the layout checked below is the one read from
    // the file.
    CMyDB table;
    ASSERT_TRUE(table.OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READWRITE));
    ASSERT_TRUE(HasExtraLayout(table));
    ExtraEntry first = FullEntry();
    ExtraEntry second = first;
    second.stamp += 10;
    second.owner = 0;
    ExtraEntry deletion;
    deletion.file = first.file;
    // Same path as the two versions but a later stamp and another kind; a search by path and stamp
    // alone would take it for a version.
    deletion.stamp = first.stamp + 20;
    deletion.kind = ExtraKind::Deletion;
    ExtraEntry otherCase = first;
    // Has the same stamp as the first version, so only the exact case of the path tells the two
    // apart.
    otherCase.file = "C:\\HOME\\ANN\\DISK.IMG";
    otherCase.owner = 7;
    // Inserted out of stamp order, so that the lookups cannot depend on the order of insertion.
    for (const ExtraEntry* entry : {&otherCase, &first, &deletion, &second})
        ASSERT_TRUE(InsertExtraEntry(table, *entry)) << table.GetErrMsg();

    struct Case {
        const char* what;
        std::string file;
        uint64_t stamp;
        const ExtraEntry* expected;  // null: none
    };
    const Case cases[] = {
        {"the first version", first.file, first.stamp, &first},
        {"the second version", first.file, second.stamp, &second},
        {"a name differing in case only", otherCase.file, first.stamp, &otherCase},
        {"a deletion is no version's entry", first.file, deletion.stamp, nullptr},
        {"a stamp no row has", first.file, first.stamp + 1, nullptr},
        {"a path without entries", "C:\\home\\bob", first.stamp, nullptr},
    };
    for (const Case& c : cases) {
        ExtraEntry found;
        std::string error;
        // Finding nothing returns false with an empty error; a text in the error would mean that
        // the search itself failed.
        EXPECT_EQ(FindExtraEntry(table, c.file, c.stamp, found, error), c.expected != nullptr) << c.what;
        EXPECT_EQ(error, "") << c.what;
        if (c.expected) {
            EXPECT_EQ(found, *c.expected) << c.what;
        }
    }
    // Read in one pass with the deletions, the same entries, each from the
    // key the lookup stands on, in either order of asking.
    DeletionLookup lookup(table);
    // Set before the first Find, as MetadataOf answers from what Find has kept for its path.
    lookup.KeepMetadata(true);
    for (const bool backwards : {false, true}) {
        for (size_t n = 0; n < std::size(cases); ++n) {
            // With six cases the backward pass begins at index 6 - 1 - 0 = 5, so the lookup must
            // also be able to go back to smaller keys.
            const Case& c = cases[backwards ? std::size(cases) - 1 - n : n];
            std::vector<Deletion> deletions;
            ASSERT_TRUE(lookup.Find(c.file, deletions)) << c.what;
            // The one deletion belongs to the path in its exact case; the path in capitals has
            // none.
            EXPECT_EQ(deletions.size(), c.file == first.file ? 1u : 0u) << c.what;
            std::shared_ptr<const ExtraEntry> kept;
            const MetadataFound found = lookup.MetadataOf(c.file, c.stamp, kept);
            EXPECT_EQ(found, c.expected ? MetadataFound::Entry : MetadataFound::None) << c.what;
            if (c.expected && kept) {
                EXPECT_EQ(*kept, *c.expected) << c.what;
            }
        }
    }
    std::vector<Deletion> deletions;
    ASSERT_TRUE(lookup.Find("C:\\home\\bob", deletions));
    std::shared_ptr<const ExtraEntry> kept;
    // The lookup now stands on another path, so it cannot tell whether an entry exists. Unknown
    // keeps this apart from None, which states that there is none.
    EXPECT_EQ(lookup.MetadataOf(first.file, first.stamp, kept), MetadataFound::Unknown) << "another key";
    table.CloseDB();

    // A catalog is no extra table.
    CMyDB catalog;
    ASSERT_TRUE(DefineCatalogSchema(catalog));
    ASSERT_TRUE(catalog.CreateDB((dir.path() + "/Daily_catalog.kdb").c_str(), nullptr));
    catalog.CloseDB();
    ASSERT_TRUE(catalog.OpenDB((dir.path() + "/Daily_catalog.kdb").c_str(), DB_MODE_SHARED | DB_MODE_READ));
    EXPECT_FALSE(HasExtraLayout(catalog));
}

TEST(MarkedPath, PathsTheFieldCannotHoldGetAMarkedFormOfTheirOwn) {
    // Two such names already make 260 characters without the drive and separators, which puts the
    // path over the field's limit.
    const std::string longName(130, 'n');
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool marked;
        const char* plainPrefix;  // where marked: the whole names kept before the mark
    };
    const Case cases[] = {
        {"a plain path", {"home", "ann", "a.txt"}, false, nullptr},
        {"a name holding a backslash", {"etc", "systemd", "system-x\\x2dy.slice"}, true, "C:\\etc\\systemd"},
        {"a lone backslash", {"tmp", "\\"}, true, "C:\\tmp"},
        {"a path over the field", {"srv", longName, longName, "file"}, true, nullptr},
    };
    for (const Case& c : cases) {
        bool marked = false;
        // A backslash inside a name would read as a separator in the stored path, so such a path
        // is marked even when it is short.
        const std::string file = CatalogFileFor("C:", c.names, marked);
        EXPECT_EQ(marked, c.marked) << c.what;
        EXPECT_EQ(IsMarkedFile(file), c.marked) << c.what;
        EXPECT_LE(file.size(), kMaxStoredPath) << c.what;
        bool again = false;
        EXPECT_EQ(CatalogFileFor("C:", c.names, again), file) << c.what << ": the same path, the same form";
        if (!c.marked) continue;
        if (c.plainPrefix) {
            // The mark is the last piece of the path, so cutting at the last backslash leaves the
            // names kept as they are.
            EXPECT_EQ(file.substr(0, file.rfind('\\')), c.plainPrefix) << c.what;
        }
        std::vector<std::string> other = c.names;
        // Changes only the end of the last name. In the overlong path that name is not among those
        // kept, so the mark has to depend on the full path for the two forms to differ.
        other.back() += "2";
        EXPECT_NE(CatalogFileFor("C:", other, again), file) << c.what << ": another path, another mark";
    }
    // Only whole names stand before the mark.
    bool marked = false;
    const std::string file = CatalogFileFor("C:", {"srv", longName, longName, "file"}, marked);
    // The second long name no longer fits and is left out whole, not cut to fill the remaining
    // space.
    EXPECT_EQ(file.substr(0, file.rfind('\\')), "C:\\srv\\" + longName);
}

// A full path comes from the set, which is outside input: a name that
// could lead elsewhere than its place is refused.
TEST(MarkedPath, AFullPathIsSplitIntoItsNamesAndRefusedWhereOneCouldLeadElsewhere) {
    std::vector<std::string> names;
    std::string reason;
    // Only "/" separates names here, so the backslash in the last one is an ordinary character and
    // stays.
    ASSERT_TRUE(FullPathComponents("etc/systemd/a\\x2db.slice", names, reason));
    EXPECT_EQ(names, (std::vector<std::string>{"etc", "systemd", "a\\x2db.slice"}));
    // In turn: no name at all, an empty name in the middle, a step up, the directory itself, an
    // empty name at the end, and a zero byte, kept in the string by its explicit length of 5. Each
    // refusal must also give a reason.
    for (const std::string& refused : std::vector<std::string>{"", "a//b", "a/../b", "./a", "a/", std::string("a/b\0c", 5)}) {
        EXPECT_FALSE(FullPathComponents(refused, names, reason)) << refused;
        EXPECT_FALSE(reason.empty());
    }
}

}  // namespace
