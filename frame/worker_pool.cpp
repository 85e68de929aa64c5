#include "frame/worker_pool.h"

#include <algorithm>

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

size_t WorkerPool::ThreadsFor(int64_t setting) {
    if (setting > 0) return static_cast<size_t>(std::min<int64_t>(setting, 256));
    return std::max(1, platform::UsableProcessors());
}

size_t WorkerPool::ConfiguredThreads() {
    return ThreadsFor(platform::GetProfileNumber(platform::SettingsPath(), "Options", "Threads", 0));
}
