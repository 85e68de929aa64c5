// The queue between the restore's reader and its workers: a long file at
// the head holds back the report of the files after it, not their reading.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/restore/restore_queue.h"

namespace {

// A streamed file that is written only once the files read after it are
// all added: more read-ahead bytes than the queue lets be in flight, which
// it can only take while the file waits because those written are freed.
TEST(RestoreQueue, FilesWrittenBehindALongFileMakeRoomForMoreBeforeItEnds) {
    std::mutex mutex;
    std::condition_variable changed;
    bool allAdded = false;
    bool timedOut = false;
    std::vector<std::string> reported;
    RestoreQueue queue(
        4,
        [&](RestoreSlot& slot) {
            if (slot.row.file != "long") return;
            std::unique_lock<std::mutex> lock(mutex);
            timedOut = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return allAdded; });
        },
        [&](RestoreSlot& slot) { reported.push_back(slot.row.file); });
    auto add = [&queue](const std::string& file, bool streamed, size_t bytes) {
        RestoreSlot slot;
        slot.row.file = file;
        slot.job = std::make_unique<RestoreFileJob>();
        slot.job->streamed = streamed;
        slot.job->stored.bytes.assign(bytes, 'x');
        queue.Add(std::move(slot));
    };
    add("long", true, 0);
    // 128 MiB of small files behind it: twice what may be in flight.
    constexpr int kFiles = 256;
    for (int i = 0; i < kFiles; ++i) add("F" + std::to_string(i), false, 512 << 10);
    {
        std::lock_guard<std::mutex> lock(mutex);
        allAdded = true;
    }
    changed.notify_all();
    queue.Drain();
    EXPECT_FALSE(timedOut) << "the reader waited for the long file";
    ASSERT_EQ(reported.size(), static_cast<size_t>(kFiles + 1));
    EXPECT_EQ(reported[0], "long");
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(reported[static_cast<size_t>(i + 1)], "F" + std::to_string(i));
}

// Batches of many files in one directory run two at a time (each file
// takes the directory's lock twice); those waiting run all the same, and
// the report keeps the order the slots were added in.
TEST(RestoreQueue, ManyFilesOfOneDirectoryGoToTwoWorkersAtOnceAndAllAreReported) {
    const auto big = std::make_shared<platform::DirectoryHandle>();
    const auto other = std::make_shared<platform::DirectoryHandle>();
    std::mutex mutex;
    int running = 0, mostRunning = 0;
    std::vector<std::string> reported;
    RestoreQueue queue(
        8,
        [&](RestoreSlot& slot) {
            if (slot.job->directory != big) return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                mostRunning = std::max(mostRunning, ++running);
            }
            if (slot.row.file.back() == '0') std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        },
        [&](RestoreSlot& slot) { reported.push_back(slot.row.file); });
    std::vector<std::string> added;
    auto add = [&](const std::shared_ptr<platform::DirectoryHandle>& directory, const std::string& file) {
        RestoreSlot slot;
        slot.row.file = file;
        slot.job = std::make_unique<RestoreFileJob>();
        slot.job->directory = directory;
        added.push_back(file);
        queue.Add(std::move(slot));
    };
    // Ten batches of 1,024 files, then another directory's.
    for (int i = 0; i < 10240; ++i) add(big, "B" + std::to_string(i));
    for (int i = 0; i < 100; ++i) add(other, "O" + std::to_string(i));
    queue.Drain();
    EXPECT_LE(mostRunning, 2);
    EXPECT_EQ(reported, added);
}

}  // namespace
