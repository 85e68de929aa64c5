/*
 * Runs queued tasks on a fixed set of threads; the queue, the closing flag and the kept failure
 * share one mutex. Submit waits on roomReady_ for a place in the queue and Work waits on
 * taskReady_ for a task, each waking the other side after its change. Closing lets the workers
 * empty the queue before they end. The first exception a task throws is kept until RethrowFailure
 * passes it on.
 */
#include "frame/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "frame/log.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/program_paths.h"

WorkerPool::WorkerPool(size_t threads, size_t queueLimit) : queueLimit_(std::max<size_t>(1, queueLimit)) {
    threads = std::max<size_t>(1, threads);
    try {
        // Room for all threads is reserved before one starts, so the vector never has to grow
        // while it holds running threads.
        threads_.reserve(threads);
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
    } catch (const std::exception&) {
        // Out of memory or of threads: a joinable thread must not be
        // destroyed, so the pool goes on with the ones it has.
        if (threads_.empty()) throw;
    }
}

WorkerPool::~WorkerPool() { Close(); }

void WorkerPool::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker between testing the condition and going to sleep cannot
        // miss it.
        closing_ = true;
    }
    // All are woken, because each worker has to see closing_ for its join to return.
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

bool WorkerPool::Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_ != nullptr;
}

void WorkerPool::RethrowFailure() {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptying the slot makes a second call return quietly and leaves room for a later
        // failure.
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::Work(size_t worker) {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        taskReady_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // An empty queue after the wait means the pool is closing; tasks still queued at that
        // point are run first.
        if (queue_.empty()) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        // The task runs without the mutex, so other workers can take tasks and Submit can add them
        // meanwhile.
        lock.unlock();
        roomReady_.notify_one();
        try {
            task(worker);
        } catch (...) {
            std::lock_guard<std::mutex> failed(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

namespace {

bool IsThreadCount(const std::string& text) {
    // Three digits at most keep std::stoi within range, and digits alone rule out "-1" and "4x".
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(text) <= 256;  // 0: one per processor
}

}  // namespace

size_t WorkerPool::ThreadsFor(int64_t setting) {
    // Limited while still 64 bits wide, before the conversion: 1000 gives 256.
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
    // The exchange stands last, so the flag is used up only by a bad value, and of several threads
    // just one writes the line.
    if (!text.empty() && !IsThreadCount(text) && !said.exchange(true))
        WriteLog("Settings: [Options] Threads=%s is not a number of threads (0 for one per "
                 "processor, or 1 to 256); using %zu",
                 text.c_str(), threads);
    return threads;
}

std::string FailureText(const std::exception_ptr& failure) {
    if (!failure) return "";
    // Rethrown to sort the failure by type; the derived types stand before std::exception, which
    // would otherwise catch them.
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::system_error& e) {
        if (e.code().value() == EMFILE || e.code().value() == ENFILE) return "too many open files";
        if (e.code().value() == EAGAIN || e.code().value() == ENOMEM) return "out of memory or threads";
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}
