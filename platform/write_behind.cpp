#include "platform/write_behind.h"

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// Bytes waiting at most: enough to ride out the appending thread's other
// work, few against the run's memory budget.
constexpr size_t kWaitingLimit = 16 << 20;
// Buffers of large appends are kept for reuse, not those of small writes:
// as many as wait at most, so that the appending thread gets one back for
// each it hands over, and none is freed on this thread (which contends with
// the others' allocations) to be allocated again there.
constexpr size_t kSparesKept = kWaitingLimit / (256 << 10);
constexpr size_t kSpareSize = 256 << 10;
static_assert(WriteBehind::kSpareBytes >= 2 * kWaitingLimit);
constexpr int64_t kWritebackBytes = 16 << 20;

}  // namespace

WriteBehind::WriteBehind(File& file) : file_(file), thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void WriteBehind::Put(int64_t offset, std::vector<uint8_t>& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!queue_.empty() && queuedBytes_ >= kWaitingLimit) {
        waiting_ = true;
        room_.wait(lock, [this] { return queue_.empty() || queuedBytes_ <= kWaitingLimit / 2; });
        waiting_ = false;
    }
    const bool idle = queue_.empty();
    queuedBytes_ += bytes.size();
    queue_.push_back(Write{offset, std::move(bytes)});
    bytes.clear();
    lock.unlock();
    // Only an idle writing thread needs waking: a busy one finds it.
    if (idle) work_.notify_one();
}

int WriteBehind::Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!queue_.empty()) {
        waiting_ = true;
        room_.wait(lock, [this] { return queue_.empty(); });
        waiting_ = false;
    }
    return error_;
}

bool WriteBehind::Pending(int64_t offset, int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(queue_.begin(), queue_.end(), [&](const Write& write) {
        return offset < write.offset + static_cast<int64_t>(write.bytes.size()) && write.offset < offset + n;
    });
}

bool WriteBehind::TakeSpare(std::vector<uint8_t>& into) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return false;
    into = std::move(spares_.back());
    spares_.pop_back();
    spareBytes_ -= into.capacity();
    into.clear();
    return true;
}

void WriteBehind::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        // Left in the queue while it is written, so that Pending sees it.
        Write& write = queue_.front();
        const bool skip = error_ != 0;
        lock.unlock();
        int error = 0;
        const int64_t n = static_cast<int64_t>(write.bytes.size());
        if (!skip) {
            if (file_.WriteShared(write.bytes.data(), write.bytes.size(), write.offset, error))
                StartWritebackWhenDue(write.offset, n);
            else if (error == 0)
                error = EIO;
        }
        lock.lock();
        if (!skip && error_ == 0) error_ = error;
        queuedBytes_ -= write.bytes.size();
        // Large gathered writes (a table's 1 MiB tails) are kept too, but
        // never more bytes of them than the appending thread takes back.
        const size_t capacity = write.bytes.capacity();
        if (spares_.size() < kSparesKept && capacity >= kSpareSize && spareBytes_ + capacity <= kSpareBytes) {
            spareBytes_ += capacity;
            spares_.push_back(std::move(write.bytes));
        }
        queue_.pop_front();
        // The appending thread is woken once half the room is free (or all
        // is written), not for every write: each wake costs both threads.
        if (waiting_ && (queue_.empty() || queuedBytes_ <= kWaitingLimit / 2)) room_.notify_one();
    }
}

void WriteBehind::StartWritebackWhenDue(int64_t offset, int64_t n) {
    // As the table's own: the small writes between these are in the range.
    if (writebackFrom_ < 0) writebackFrom_ = offset;
    writebackFrom_ = std::min(writebackFrom_, offset);
    writebackTo_ = std::max(writebackTo_, offset + n);
    if (writebackTo_ - writebackFrom_ < kWritebackBytes) return;
    file_.StartWriteback(writebackFrom_, writebackTo_ - writebackFrom_);
    writebackFrom_ = writebackTo_;
}

}  // namespace platform
