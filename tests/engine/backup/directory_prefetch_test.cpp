// The listings made ahead on worker threads, under a stress that shows a lost
// wake-up: a walk that waits forever for a listing (the test times out), or
// workers that stay asleep while the walk lists every directory itself.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/backup/directory_prefetch.h"
#include "platform/directory_handle.h"
#include "tests/support/test_support.h"

namespace {

using Listings = std::map<std::string, std::vector<std::string>>;

// Directories of several depths and sizes, one large enough to be read in
// slices by several threads.
class DirectoryPrefetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int d = 0; d < 30; ++d) {
            const std::string directory = tree.path() + "/d" + std::to_string(d);
            for (int s = 0; s < d % 4; ++s) {
                testing_support::MakeDirectories(directory + "/s" + std::to_string(s) + "/deeper");
                testing_support::WriteFile(directory + "/s" + std::to_string(s) + "/f", "f");
            }
            testing_support::MakeDirectories(directory);
            testing_support::WriteFile(directory + "/file", "x");
        }
        for (int i = 0; i < 300; ++i) testing_support::WriteFile(tree.path() + "/d7/many" + std::to_string(i), "m");
        const size_t slash = tree.path().rfind('/');
        ASSERT_EQ(parent.Open(tree.path().substr(0, slash)), 0);
        ASSERT_EQ(parent.Stat(tree.path().substr(slash + 1), rootEntry), 0);
    }

    static bool Descends(const std::string& directory, const platform::FileInfo& entry, std::string& path) {
        if (entry.type != platform::EntryType::Directory) return false;
        path = directory + "/" + entry.name;
        return true;
    }

    // Walks depth first as the backup does, pausing `pause` in each directory.
    void Walk(DirectoryPrefetch* prefetch, const std::string& path, const platform::DirectoryHandle& from,
              const platform::FileInfo& entry, std::chrono::microseconds pause, Listings& seen) {
        const ListedDirectory listing = prefetch ? prefetch->Take(path, from, entry) : ListChild(from, entry);
        ASSERT_EQ(listing.openError, 0) << path;
        std::vector<std::string>& names = seen[path];
        for (const platform::FileInfo& child : listing.entries) names.push_back(child.name);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        std::string below;
        for (const platform::FileInfo& child : listing.entries)
            if (Descends(path, child, below)) Walk(prefetch, below, *listing.handle, child, pause, seen);
    }

    Listings WalkWith(size_t threads, size_t listings, std::chrono::microseconds pause, size_t* fromWorkers) {
        DirectoryPrefetch prefetch(threads, listings, Descends);
        auto held = std::make_shared<platform::DirectoryHandle>();
        EXPECT_EQ(held->Open(tree.path()), 0);
        prefetch.Begin("root", held);
        Listings seen;
        Walk(&prefetch, "root", parent, rootEntry, pause, seen);
        if (fromWorkers) *fromWorkers = prefetch.TakenFromWorkers();
        return seen;
    }

    testing_support::TempDir tree;
    platform::DirectoryHandle parent;
    platform::FileInfo rootEntry;
};

TEST_F(DirectoryPrefetchTest, EveryMixOfThreadsAndLimitsGivesTheListingsOfOneThread) {
    Listings expected;
    Walk(nullptr, "root", parent, rootEntry, std::chrono::microseconds(0), expected);
    ASSERT_GT(expected.size(), 80u);
    struct Case {
        size_t threads, listings;
    };
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{4, 8}, Case{8, 128}})
        for (int round = 0; round < 30; ++round)
            ASSERT_EQ(WalkWith(c.threads, c.listings, std::chrono::microseconds(0), nullptr), expected)
                << c.threads << " threads, " << c.listings << " listings, round " << round;
}

// A slow walk lets the workers fill the limit and sleep: unless each
// listing taken wakes them in time, the walk lists nearly everything itself.
TEST_F(DirectoryPrefetchTest, SleepingWorkersAreWokenForTheListingsAfterTheLimit) {
    for (const size_t listings : {1u, 4u}) {
        size_t fromWorkers = 0;
        const Listings seen = WalkWith(2, listings, std::chrono::microseconds(2000), &fromWorkers);
        EXPECT_GT(fromWorkers, seen.size() / 2) << listings << " listings ahead, of " << seen.size();
    }
}

}  // namespace
