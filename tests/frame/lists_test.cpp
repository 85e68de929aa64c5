/*
 * Checks the indexes, growth and lookups of the string list and the job list, out-of-range indexes
 * included.
 */
#include <gtest/gtest.h>

#include "frame/job_list.h"
#include "frame/string_list.h"

TEST(StringList, GrowsTenSlotsAtATime) {
    StringList list;
    EXPECT_EQ(list.Add("first"), 0);
    EXPECT_EQ(list.Capacity(), 10);
    // Nine more entries fill the ten slots; the next Add, at index 10, brings the second ten.
    for (int i = 1; i < 10; ++i) list.Add("x");
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_EQ(list.Add("eleventh"), 10);
    EXPECT_EQ(list.Capacity(), 20);
    // Clear gives up the slots as well as the entries.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(StringList, FindAndGet) {
    StringList list;
    list.Add("CAB");
    list.Add("ZIP");
    EXPECT_EQ(list.Find("zip"), 1);
    EXPECT_EQ(list.Find("gz"), -1);
    // Old content shows that a failed Get empties the string.
    std::string out = "stale";
    EXPECT_FALSE(list.Get(-1, out));
    EXPECT_EQ(out, "");
    out = "stale";
    // With two entries, 2 is the first index past the end.
    EXPECT_FALSE(list.Get(2, out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(list.Get(0, out));
    EXPECT_EQ(out, "CAB");
}

TEST(JobList, EntriesCarryNumberAndName) {
    JobList jobs;
    EXPECT_EQ(jobs.Add(3, "Daily"), 0);
    int32_t number = 0;
    std::string name;
    ASSERT_TRUE(jobs.Get(0, number, name));
    EXPECT_EQ(number, 3);
    EXPECT_EQ(name, "Daily");
    EXPECT_TRUE(jobs.SetName(0, "Nightly"));
    jobs.Get(0, number, name);
    EXPECT_EQ(name, "Nightly");
    EXPECT_FALSE(jobs.Get(1, number, name));
    EXPECT_FALSE(jobs.SetName(-1, "x"));
    jobs.Clear();
    EXPECT_EQ(jobs.Count(), 0);
}
