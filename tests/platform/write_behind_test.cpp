// The writing thread of a table's large appends: writes in the order put,
// seen as pending until made, and a failure that stops the writes after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/write_behind.h"

namespace {

// A file in memory whose shared writes wait at a gate and may fail.
class GatedFile final : public platform::File {
public:
    int64_t Read(void*, size_t) override { return 0; }
    bool Write(const void*, size_t) override { return false; }
    int64_t Seek(int64_t, platform::SeekOrigin) override { return -1; }
    int64_t Position() override { return 0; }
    int64_t Length() override { return static_cast<int64_t>(bytes.size()); }
    bool Truncate(int64_t) override { return false; }
    bool Sync() override { return true; }
    bool SetTimes(platform::FileTime, platform::FileTime) override { return false; }
    bool TryLock(bool) override { return true; }
    bool Close() override { return true; }
    bool SharedWrites() const override { return true; }
    bool WriteShared(const void* buffer, size_t count, int64_t offset, int& error) override {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
        ++writes;
        if (writes == failAt) {
            error = ENOSPC;
            return false;
        }
        error = 0;
        const size_t end = static_cast<size_t>(offset) + count;
        if (bytes.size() < end) bytes.resize(end, '\0');
        bytes.replace(static_cast<size_t>(offset), count, static_cast<const char*>(buffer), count);
        return true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int writes = 0;
    int failAt = 0;  // the write that fails, counted from 1; 0 for none
    std::string bytes;
};

std::vector<uint8_t> Bytes(size_t count, char c) { return std::vector<uint8_t>(count, static_cast<uint8_t>(c)); }

TEST(WriteBehind, WritesGoOutInOrderAndArePendingUntilMade) {
    GatedFile file;
    platform::WriteBehind behind(file);
    std::vector<uint8_t> first = Bytes(300, 'a'), second = Bytes(10, 'b');
    behind.Put(0, first);
    behind.Put(100, second);  // over the first: the later one wins
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(behind.Pending(250, 10));
    EXPECT_TRUE(behind.Pending(105, 1));
    EXPECT_FALSE(behind.Pending(300, 50));
    file.Open();
    EXPECT_EQ(behind.Settle(), 0);
    EXPECT_FALSE(behind.Pending(0, 300));
    EXPECT_EQ(file.bytes, std::string(100, 'a') + std::string(10, 'b') + std::string(190, 'a'));
}

TEST(WriteBehind, AFailedWriteIsSettledWithItsErrorAndStopsTheWritesAfterIt) {
    GatedFile file;
    file.failAt = 2;
    platform::WriteBehind behind(file);
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> bytes = Bytes(100, static_cast<char>('a' + i));
        behind.Put(100 * i, bytes);
    }
    file.Open();
    EXPECT_EQ(behind.Settle(), ENOSPC);
    EXPECT_EQ(file.writes, 2);
    EXPECT_EQ(file.bytes, std::string(100, 'a'));
    EXPECT_EQ(behind.Settle(), ENOSPC);
}

// Written buffers are kept for reuse, but not without bound: a table hands
// over its gathered tails too, which nobody takes back.
TEST(WriteBehind, KeepsBoundedBytesOfWrittenBuffers) {
    GatedFile file;
    file.Open();
    platform::WriteBehind behind(file);
    for (int i = 0; i < 24; ++i) {
        std::vector<uint8_t> bytes = Bytes(2 << 20, 'x');
        behind.Put(static_cast<int64_t>(i) << 21, bytes);
    }
    ASSERT_EQ(behind.Settle(), 0);
    size_t kept = 0;
    for (std::vector<uint8_t> spare; behind.TakeSpare(spare);) {
        EXPECT_TRUE(spare.empty());
        kept += spare.capacity();
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, platform::WriteBehind::kSpareBytes);
}

}  // namespace
