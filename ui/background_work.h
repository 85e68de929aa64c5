// Work that must not hold up the window (a catalog read, a directory listing
// that may wait for a share's timeout, a crontab update) runs on threads of
// its own; its result comes back to the user-interface thread. Each owner
// keeps one BackgroundWork; its destructor waits for the work it started.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <utility>

class BackgroundWork {
public:
    // At most `threads` pieces of work at once; more wait in order.
    explicit BackgroundWork(int threads = 1) { pool_.setMaxThreadCount(threads); }
    ~BackgroundWork() { pool_.waitForDone(); }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `work` on the pool, then `done` with its result on the thread of
    // the application, unless `owner` is gone by then. `work` must not touch
    // widgets or anything the user-interface thread changes meanwhile.
    template <typename Result>
    void Run(QObject* owner, std::function<Result()> work, std::function<void(Result)> done) {
        auto guard = std::make_shared<QPointer<QObject>>(owner);
        pool_.start([guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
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
