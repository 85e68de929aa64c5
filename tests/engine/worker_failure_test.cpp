// Failures on worker threads: they end no thread and no process, and reach
// the thread that owns the work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/backup/directory_prefetch.h"
#include "platform/directory_handle.h"
#include "engine/restore/restore_queue.h"
#include "frame/worker_pool.h"
#include "tests/support/test_support.h"

namespace {

TEST(WorkerPool, ATaskThatThrowsLeavesTheWorkersAndIsThrownOnceOnTheOwnersThread) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(2, 4);
        pool.Submit([](size_t) { throw std::runtime_error("task failed"); });
        for (int i = 0; i < 20; ++i) pool.Submit([&ran](size_t) { ++ran; });
        while (ran < 20) std::this_thread::yield();
        EXPECT_TRUE(pool.Failed());
        EXPECT_THROW(pool.RethrowFailure(), std::runtime_error);
        EXPECT_NO_THROW(pool.RethrowFailure());
    }
    EXPECT_EQ(ran, 20);
    EXPECT_EQ(FailureText(std::make_exception_ptr(std::bad_alloc())), "out of memory");
}

// A job that throws stops the queue: it is thrown on the reader's thread,
// once; the slots added before it are all reported, in order, and no slot
// is reported written that was not, or left out that was.
TEST(RestoreQueue, AJobThatThrowsStopsTheQueueAndEverySlotIsReported) {
    std::mutex mutex;
    std::set<std::string> written;
    std::vector<std::string> reported;
    std::set<std::string> notReached;
    RestoreQueue queue(
        4,
        [&](RestoreSlot& slot) {
            if (slot.row.file == "F300") throw std::bad_alloc();
            std::lock_guard<std::mutex> lock(mutex);
            written.insert(slot.row.file);
        },
        [&](RestoreSlot& slot) {
            reported.push_back(slot.row.file);
            if (slot.notReached) notReached.insert(slot.row.file);
        });
    int added = 0;
    bool thrown = false;
    try {
        for (; added < 5000; ++added) {
            RestoreSlot slot;
            slot.row.file = "F" + std::to_string(added);
            slot.job = std::make_unique<RestoreFileJob>();
            slot.job->stored.bytes.assign(2000, 'x');
            queue.Add(std::move(slot));
        }
        queue.Drain();
    } catch (const std::bad_alloc&) {
        thrown = true;
        ++added;  // the slot being added is in the queue
    }
    ASSERT_TRUE(thrown);
    queue.Stop();
    EXPECT_NO_THROW(queue.Drain());
    ASSERT_EQ(static_cast<int>(reported.size()), added);
    for (int i = 0; i < added; ++i) {
        const std::string file = "F" + std::to_string(i);
        EXPECT_EQ(reported[static_cast<size_t>(i)], file);
        if (file != "F300") {
            EXPECT_NE(written.count(file), notReached.count(file)) << file;
        }
    }
    EXPECT_FALSE(notReached.empty());
}

// A listing worker that throws (out of memory, say) leaves no listing half
// made for the walk to wait on: the walk gets the exception.
TEST(DirectoryPrefetch, AListingWorkerThatThrowsReachesTheWalk) {
    testing_support::TempDir tree;
    for (const char* directory : {"/a/b", "/a/c", "/d"}) testing_support::MakeDirectories(tree.path() + directory);
    std::string root = "C:" + tree.path();
    for (char& c : root)
        if (c == '/') c = '\\';
    DirectoryPrefetch prefetch(2, 4, [](const std::string&, const platform::FileInfo&, std::string&) -> bool {
        throw std::runtime_error("listing failed");
    });
    auto held = std::make_shared<platform::DirectoryHandle>();
    ASSERT_EQ(held->Open(tree.path()), 0);
    platform::DirectoryHandle parent;
    const size_t slash = tree.path().rfind('/');
    ASSERT_EQ(parent.Open(tree.path().substr(0, slash)), 0);
    platform::FileInfo rootEntry, entryA;
    ASSERT_EQ(parent.Stat(tree.path().substr(slash + 1), rootEntry), 0);
    ASSERT_EQ(held->Stat("a", entryA), 0);
    prefetch.Begin(root, held);
    // A worker, not the walk, lists the root.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THROW(prefetch.Take(root, parent, rootEntry), std::runtime_error);
    EXPECT_THROW(prefetch.Take(root + "\\a", *held, entryA), std::runtime_error);
}

}  // namespace
