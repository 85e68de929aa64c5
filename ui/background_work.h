// Work that must not hold up the window (a catalog read, a directory listing
// that may wait for a share's timeout, a crontab update) runs on threads of
// its own; its result comes back to the user-interface thread. Each owner
// keeps one BackgroundWork; its destructor waits for the work that is
// running and drops what still waits for a thread.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "frame/worker_pool.h"
#include "frame/log.h"

class BackgroundWork {
public:
    // At most `threads` pieces of work at once; more wait in order.
    explicit BackgroundWork(int threads = 1) { pool_.setMaxThreadCount(threads); }
    ~BackgroundWork() {
        pool_.clear();
        pool_.waitForDone();
    }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` on the pool, then `done` with its result on the thread of
    // the application, unless `owner` is gone by then. `work` must not touch
    // widgets or anything the user-interface thread changes meanwhile. When
    // `work` throws (out of memory, say), the failure is logged and `done`
    // gets what `failed` makes of its text (by default a Result{}), so that
    // nobody waits for a result that never comes.
    template <typename Result>
    void Run(QObject* owner, std::function<Result()> work, std::function<void(Result)> done,
             std::function<Result(const std::string& why)> failed = nullptr) {
        auto guard = std::make_shared<QPointer<QObject>>(owner);
        pool_.start([guard, work = std::move(work), done = std::move(done), failed = std::move(failed)]() mutable {
            std::shared_ptr<Result> result;
            try {
                result = std::make_shared<Result>(work());
            } catch (...) {
                const std::string why = FailureText(std::current_exception());
                try {
                    WriteLog("Problem in the window's background work (%s)", why.c_str());
                    result = std::make_shared<Result>(failed ? failed(why) : Result{});
                } catch (...) {
                    return;  // no memory even for that: the result is lost, the process lives
                }
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, result, done] {
                    if (*guard) done(std::move(*result));
                },
                Qt::QueuedConnection);
        });
    }

    // Waits until the work started so far has run (its results still arrive
    // through the event loop).
    void WaitForDone() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
};
