// Search by name, the changes between two moments and the runs a catalog
// shows, over sets written with chosen times.
#include <gtest/gtest.h>

#include "engine/set/catalog_search.h"
#include "engine/set/path_history.h"
#include "tests/engine/set/backup_set_writer.h"
#include "tests/support/test_support.h"

using namespace restore_testing;

// A pattern without wildcards is looked for anywhere in the name, so "thes" finds "thesis.odt".
// One with wildcards must cover the whole name, so "*.odt" refuses "thesis.odt.bak". The other
// rows pin the edges: "?" stands for exactly one character, an unclosed "[" is an ordinary
// character, an empty pattern matches, and "*a*a*a*" needs three separate a's.
TEST(CatalogSearch, NamePatterns) {
    const struct {
        const char* name;
        const char* pattern;
        bool ignoreCase;
        bool matches;
    } cases[] = {
        {"thesis.odt", "*.odt", true, true},       {"THESIS.ODT", "*.odt", true, true},
        {"THESIS.ODT", "*.odt", false, false},     {"thesis.odt.bak", "*.odt", true, false},
        {"thesis.odt", "thes", true, true},        {"my thesis", "THES", true, true},
        {"my thesis", "THES", false, false},       {"thesis.odt", "t?esis.*", true, true},
        {"thesis.odt", "t??sis", true, false},     {"a1.txt", "a[0-9].txt", true, true},
        {"ab.txt", "a[0-9].txt", true, false},     {"ab.txt", "a[!0-9].txt", true, true},
        {"a[.txt", "a[.txt", true, true},          {"photo 2026.jpg", "*2026*", true, true},
        {"x", "", true, true},                     {"aaa", "*a*a*a*", true, true},
        {"aa", "*a*a*a*", true, false},            {"Report.PDF", "*.[p]df", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameMatches(c.name, c.pattern, c.ignoreCase), c.matches)
            << c.name << " against " << c.pattern << (c.ignoreCase ? " without case" : "");
}

namespace {

// Two runs, on the 2nd and the 9th: the first stores a, b and d\c; the
// second changes a, adds e and finds b gone.
std::string TwoRuns(const testing_support::TempDir& directory) {
    BackupSetWriter set(directory.path());
    // A directory row: 0x10 is the Windows directory attribute. It shares its backup date with
    // A.ODT, and the run's file count below leaves it out.
    set.Add({.file = "C:\\D", .contents = "", .modifyDate = March(1), .attributes = 0x10, .backupDate = March(2)});
    set.Add({.file = "C:\\D\\A.ODT", .contents = "a1", .modifyDate = March(1), .backupDate = March(2)});
    set.Add({.file = "C:\\D\\B.TXT", .contents = "b", .modifyDate = March(1), .backupDate = March(2, 0, 1)});
    set.Add({.file = "C:\\D\\SUB\\C.ODT", .contents = "c", .modifyDate = March(1), .backupDate = March(2, 0, 2)});
    // The sizes matter to the tests: this version has 9 bytes against 2 for "a1", and with the
    // single byte of E.odt the second run comes to 10.
    set.Add({.file = "C:\\D\\A.ODT", .contents = "a2 longer", .modifyDate = March(8), .backupDate = March(9)});
    set.Add({.file = "C:\\D\\E.odt", .contents = "e", .modifyDate = March(8), .backupDate = March(9, 0, 1)});
    set.AddDeletion("C:\\D\\B.TXT", March(9, 0, 2));
    set.Close();
    // The path points into the caller's directory, which must outlive each use of it.
    return set.CatalogPath();
}

}  // namespace

// The rows come to five paths, one of them a directory, and A.ODT has two versions. A search gives
// one hit for a path, not one for a row.
TEST(CatalogSearch, FindsMatchingPathsWithTheirNewestVersionAndCount) {
    testing_support::TempDir directory;
    const std::string catalog = TwoRuns(directory);
    std::vector<SearchHit> hits;
    int batches = 0;
    std::string error;
    // The last argument, 2, limits the size of a batch, so three hits arrive as two and then one,
    // which makes two calls.
    ASSERT_TRUE(SearchCatalog(catalog, "*.odt", true, [&](std::vector<SearchHit>&& batch) {
        ++batches;
        for (SearchHit& hit : batch) hits.push_back(std::move(hit));
    }, nullptr, error, 2)) << error;
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(batches, 2) << "results come as they are found";
    EXPECT_EQ(hits[0].file, "C:\\D\\A.ODT");
    EXPECT_EQ(hits[0].versions, 2);
    // 9 is the length of "a2 longer", which shows that the hit carries the version of the 9th and
    // not the 2 bytes of the 2nd.
    EXPECT_EQ(hits[0].newest.fileSize, 9u);
    EXPECT_EQ(hits[1].file, "C:\\D\\E.odt");
    EXPECT_EQ(hits[2].file, "C:\\D\\SUB\\C.ODT");

    hits.clear();
    // With case respected, "*.odt" leaves out A.ODT and C.ODT; E.odt is the one name written in
    // small letters.
    ASSERT_TRUE(SearchCatalog(catalog, "*.odt", false, [&](std::vector<SearchHit>&& batch) {
        for (SearchHit& hit : batch) hits.push_back(std::move(hit));
    }, nullptr, error));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].file, "C:\\D\\E.odt");

    hits.clear();
    // Without a wildcard "b." is a substring search and finds B.TXT. Its deletion on the 9th is
    // later than its only version, so the hit is marked deleted, yet still listed.
    ASSERT_TRUE(SearchCatalog(catalog, "b.", true, [&](std::vector<SearchHit>&& batch) {
        for (SearchHit& hit : batch) hits.push_back(std::move(hit));
    }, nullptr, error));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].deleted);

    // The flag is set before the search begins. Stopping is not a failure: the call returns true
    // and delivers nothing, though the empty pattern would match every name.
    const std::atomic<bool> cancelled{true};
    hits.clear();
    ASSERT_TRUE(SearchCatalog(catalog, "", true, [&](std::vector<SearchHit>&& batch) {
        for (SearchHit& hit : batch) hits.push_back(std::move(hit));
    }, &cancelled, error));
    EXPECT_TRUE(hits.empty());
}

TEST(CatalogSearch, ChangesBetweenTwoRunsAndTheRunsThemselves) {
    testing_support::TempDir directory;
    const std::string catalog = TwoRuns(directory);
    std::vector<CatalogRun> runs;
    std::string error;
    ASSERT_TRUE(RunsOf(catalog, runs, error)) << error;
    // Rows a minute apart belong to one run, while the week between the 2nd and the 9th starts
    // another.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first, March(2));
    EXPECT_EQ(runs[0].last, March(2, 0, 2));
    EXPECT_EQ(runs[0].files, 3);
    // A.ODT and E.odt; the deletion of B.TXT does not count as a file of the run.
    EXPECT_EQ(runs[1].files, 2);
    EXPECT_EQ(runs[1].bytes, 10u);

    std::vector<PathChange> changes;
    // The moments need not be those of a run: the 3rd sees the set as the first run left it, the
    // 10th as the second did.
    ASSERT_TRUE(ChangesBetween(catalog, March(3), March(10), changes, error)) << error;
    std::vector<std::string> seen;
    for (const PathChange& change : changes)
        seen.push_back(std::string(ChangeKindText(change.kind)) + " " + change.file + " " +
                       std::to_string(change.oldSize) + " " + std::to_string(change.newSize));
    // The two numbers are the old and the new size, with 0 on the side where the file does not
    // exist. C.ODT is the same at both moments and does not appear.
    EXPECT_EQ(seen, (std::vector<std::string>{"changed C:\\D\\A.ODT 2 9", "deleted C:\\D\\B.TXT 1 0",
                                              "added C:\\D\\E.odt 0 1"}));
    // The vector still holds the three changes from before, so a size of 3 also shows that the
    // call replaces its contents instead of adding to them.
    ASSERT_TRUE(ChangesBetween(catalog, March(10), March(3), changes, error));
    EXPECT_EQ(changes.size(), 3u) << "the other way round: the same paths";
    // Index 1 is B.TXT. It is gone on the 10th and present on the 3rd, so going backwards it
    // counts as added.
    EXPECT_EQ(changes[1].kind, PathChange::Kind::Added);
    ASSERT_TRUE(ChangesBetween(catalog, March(3), March(4), changes, error));
    EXPECT_TRUE(changes.empty());
}

// A file's history: each stored version (a file, then a link) and each
// deletion, oldest first.
TEST(CatalogSearch, TheHistoryOfAPathHoldsItsVersionsLinksAndDeletions) {
    testing_support::TempDir directory;
    BackupSetWriter set(directory.path());
    set.Add({.file = "C:\\D\\F", .contents = "data", .modifyDate = March(1), .backupDate = March(2)});
    // Its path begins with the one asked for, so a lookup by prefix would wrongly bring this row
    // into the history.
    set.Add({.file = "C:\\D\\F.TXT", .contents = "other", .modifyDate = March(1), .backupDate = March(2)});
    // 0x420 is the reparse point attribute 0x400 together with the archive bit 0x20; the first
    // makes this version a link.
    set.Add({.file = "C:\\D\\F", .contents = "target", .modifyDate = March(6), .attributes = 0x420,
             .backupDate = March(7)});
    // Written after both versions although its date lies between them, so the order below has to
    // come from the dates and not from the order of writing.
    set.AddDeletion("C:\\D\\F", March(4));
    set.AddDeletion("C:\\D\\F", March(9));
    set.Close();
    std::vector<HistoryEntry> history;
    std::string error;
    ASSERT_TRUE(HistoryOf(set.CatalogPath(), "C:\\D\\F", history, error)) << error;
    ASSERT_EQ(history.size(), 4u);
    const HistoryEntry::Kind kinds[] = {HistoryEntry::Kind::File, HistoryEntry::Kind::Deleted,
                                        HistoryEntry::Kind::Link, HistoryEntry::Kind::Deleted};
    for (size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].kind, kinds[i]) << i;
    EXPECT_EQ(history[0].size, 4u);
    // A link's size is that of its stored contents, here the 6 bytes of "target".
    EXPECT_EQ(history[2].size, 6u);
    EXPECT_EQ(history[3].stored, March(9));
}
