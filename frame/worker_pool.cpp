#include "frame/worker_pool.h"

#include <algorithm>
#include <atomic>

#include "frame/log.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/program_paths.h"

WorkerPool::WorkerPool(size_t threads, size_t queueLimit) : queueLimit_(std::max<size_t>(1, queueLimit)) {
    threads = std::max<size_t>(1, threads);
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    taskReady_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Submit(Task task) {
    std::unique_lock<std::mutex> lock(mutex_);
    roomReady_.wait(lock, [this] { return queue_.size() < queueLimit_; });
    queue_.push_back(std::move(task));
    lock.unlock();
    taskReady_.notify_one();
}

void WorkerPool::Work(size_t worker) {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        taskReady_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        roomReady_.notify_one();
        task(worker);
    }
}

namespace {

bool IsThreadCount(const std::string& text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(text) <= 256;  // 0: one per processor
}

}  // namespace

size_t WorkerPool::ThreadsFor(int64_t setting) {
    if (setting > 0) return static_cast<size_t>(std::min<int64_t>(setting, 256));
    return std::max(1, platform::UsableProcessors());
}

size_t WorkerPool::ConfiguredThreads() {
    const std::string path = platform::SettingsPath();
    const std::string text = platform::GetProfileString(path, "Options", "Threads", "");
    const size_t threads = ThreadsFor(platform::GetProfileNumber(path, "Options", "Threads", 0));
    // A value that is not a count from 1 to 256 would go unnoticed: the run
    // still starts, with the number it falls back to.
    // Said once: a run asks for its pools more than once.
    static std::atomic<bool> said{false};
    if (!text.empty() && !IsThreadCount(text) && !said.exchange(true))
        WriteLog("Settings: [Options] Threads=%s is not a number of threads (0 for one per "
                 "processor, or 1 to 256); using %zu",
                 text.c_str(), threads);
    return threads;
}
