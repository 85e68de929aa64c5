// The full sets a job keeps: rotation before a full, removal after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/backup/kept_sets.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

class KeptSetsTest : public ::testing::Test {
protected:
    // A set of `bytes` bytes as the current set; its catalog names the set.
    void MakeCurrentSet(const std::string& name, size_t bytes) {
        WriteFile(dir.path() + "/Daily_catalog.kdb", name);
        WriteFile(dir.path() + "/Daily_files1.kdb", std::string(bytes, 'x'));
        WriteFile(dir.path() + "/Daily_files1.kdb-journal", "");
    }
    // Each copy's catalog text, newest first.
    std::vector<std::string> Copies() const {
        std::vector<std::string> names;
        for (const std::string& directory : sets.CopyDirectories())
            names.push_back(ReadFile(directory + "/Daily_catalog.kdb"));
        return names;
    }
    // One full: rotation, the new set written, and the removal after it.
    void Full(const std::string& name, size_t bytes, const Retention& retention) {
        sets.RotateBeforeFull();
        MakeCurrentSet(name, bytes);
        sets.PruneAfterFull(retention);
    }

    TempDir dir;
    KeptSets sets{dir.path(), "Daily", nullptr};
};

TEST_F(KeptSetsTest, EachFullKeepsAsManySetsAsAskedNewestFirst) {
    MakeCurrentSet("first", 10);
    Full("second", 10, {3, 0});
    EXPECT_EQ(Copies(), (std::vector<std::string>{"first"}));
    Full("third", 10, {3, 0});
    Full("fourth", 10, {3, 0});
    EXPECT_EQ(Copies(), (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(ReadFile(dir.path() + "/Daily_catalog.kdb"), "fourth");
    // Journals move with their tables.
    for (const std::string& directory : sets.CopyDirectories())
        EXPECT_TRUE(FileExists(directory + "/Daily_files1.kdb-journal")) << directory;
    // Fewer kept from now on.
    Full("fifth", 10, {2, 0});
    EXPECT_EQ(Copies(), (std::vector<std::string>{"fourth"}));
    Full("sixth", 10, {1, 0});
    EXPECT_EQ(Copies(), (std::vector<std::string>{}));
}

TEST_F(KeptSetsTest, AFullThatFailsRemovesNothingAndOtherJobsAreLeftAlone) {
    MakeDirectories(dir.path() + "/backup");
    WriteFile(dir.path() + "/backup/Daily2_catalog.kdb", "other job");
    MakeCurrentSet("first", 10);
    Full("second", 10, {2, 0});
    // A full that rotates and then fails: it never prunes.
    sets.RotateBeforeFull();
    MakeCurrentSet("failed", 10);
    EXPECT_EQ(Copies(), (std::vector<std::string>{"second", "first"}));
    sets.PruneAfterFull({2, 0});
    EXPECT_EQ(Copies(), (std::vector<std::string>{"second"}));
    EXPECT_EQ(ReadFile(dir.path() + "/backup/Daily2_catalog.kdb"), "other job");
}

TEST_F(KeptSetsTest, TheSpaceBoundRemovesTheOldestCopiesFirst) {
    MakeCurrentSet("first", 100);
    Full("second", 500, {10, 0});
    Full("third", 100, {10, 0});
    Full("fourth", 100, {10, 0});
    EXPECT_EQ(Copies(), (std::vector<std::string>{"third", "second", "first"}));
    // third (about 105 bytes) fits, second (about 506) would pass 400: it
    // goes, and so does every older copy, even one that would fit.
    Full("fifth", 100, {10, 400});
    EXPECT_EQ(Copies(), (std::vector<std::string>{"fourth", "third"}));
}

}  // namespace
