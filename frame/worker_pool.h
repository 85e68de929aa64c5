// A fixed set of worker threads taking tasks from one queue. The queue is
// bounded: Submit waits while it is full, so a fast producer cannot pile up
// work (and the memory the tasks hold) ahead of the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // A task gets the index of the worker that runs it, below Size(), so
    // that it can use that worker's own state without a lock.
    using Task = std::function<void(size_t worker)>;

    // `threads` workers (at least 1) and at most `queueLimit` waiting tasks
    // (at least 1). When the system gives fewer threads than asked for, the
    // pool runs on those it got; it throws (std::system_error) only when it
    // got none.
    WorkerPool(size_t threads, size_t queueLimit);
    // Runs the tasks still queued, then joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t Size() const { return threads_.size(); }
    void Submit(Task task);

    // A task that throws never ends its worker or the process: the first
    // exception is kept for the thread that owns the pool. Owners whose
    // tasks signal their end catch in the task themselves, so that nobody
    // waits for a signal that never comes; this is the last resort.
    bool Failed();
    // Throws the kept exception on the calling thread, once.
    void RethrowFailure();

    // The number of threads a setting asks for: 0 or below is one per core
    // the process may run on; at most 256.
    static size_t ThreadsFor(int64_t setting);
    // The "[Options] Threads=" setting of the settings file, as threads.
    static size_t ConfiguredThreads();

private:
    void Work(size_t worker);
    void Close();

    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable roomReady_;
    std::deque<Task> queue_;
    size_t queueLimit_;
    bool closing_ = false;
    std::exception_ptr failure_;  // under mutex_
    std::vector<std::thread> threads_;
};

// What a failure was, for a log line: "out of memory", "too many open
// files", or the exception's own text.
std::string FailureText(const std::exception_ptr& failure);
