// Large appends of a table written on a thread of their own, so that the
// thread that appends does not copy every byte into the system's cache
// itself and goes on meanwhile. The bytes are owned here until written;
// writes go out in the order they were put, and the system is asked to start
// putting them on the disk every 16 MiB, as TableFile does for its own. Only
// on a file whose SharedWrites() says so, and only at ranges the file's
// other calls do not touch until Settle (TableFile keeps to that).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class WriteBehind {
public:
    explicit WriteBehind(File& file);
    // Waits for every write put.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes `bytes` (left empty) to be written at `offset`; waits while
    // many bytes wait already, so that memory stays bounded.
    void Put(int64_t offset, std::vector<uint8_t>& bytes);
    // Waits for every write put; 0, or the error code of the first that
    // failed (the writes after it are not made).
    int Settle();
    // Whether a write not yet made touches [offset, offset + n).
    bool Pending(int64_t offset, int64_t n);
    // A buffer whose bytes are written, for the caller to fill again (a
    // fresh one costs a page fault per page); false when none is kept.
    // Those kept hold kSpareBytes at most.
    bool TakeSpare(std::vector<uint8_t>& into);
    static constexpr size_t kSpareBytes = 32 << 20;

private:
    struct Write {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    void Run();
    void StartWritebackWhenDue(int64_t offset, int64_t n);

    File& file_;
    std::mutex mutex_;
    std::condition_variable work_;  // for the writing thread
    std::condition_variable room_;  // for the appending thread
    bool waiting_ = false;          // the appending thread waits on room_
    // The first is the one being written.
    std::deque<Write> queue_;
    size_t queuedBytes_ = 0;
    bool stopping_ = false;
    int error_ = 0;
    std::vector<std::vector<uint8_t>> spares_;
    size_t spareBytes_ = 0;  // their capacity
    // The writing thread's alone.
    int64_t writebackFrom_ = -1;
    int64_t writebackTo_ = -1;
    std::thread thread_;
};

}  // namespace platform
