// A private session bus for a test: a dbus-daemon of its own listening on
// "<runtime>/bus", where a run from cron looks for the user's bus, and,
// when asked, the test notification service on it recording what it gets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

// One notice as the test service recorded it.
struct RecordedNotice {
    std::string app, icon, summary, body, actions, desktopEntry;
    int urgency = -1;
};

class SessionBus {
public:
    SessionBus();
    ~SessionBus();

    // Whether the daemon started (dbus-daemon missing: false).
    bool Started() const { return started_; }
    // The directory to give as XDG_RUNTIME_DIR; it holds the bus socket.
    const std::string& RuntimeDirectory() const { return runtime_; }
    std::string Address() const { return "unix:path=" + runtime_ + "/bus"; }
    // Starts the test service on the bus; false when it did not come up.
    // `click`: it chooses each notice's action instead of closing it;
    // `markup`: it says it shows markup in notice bodies.
    bool StartNotificationService(bool click = false, bool markup = false);
    // What the service received so far.
    std::vector<RecordedNotice> Notices() const;
    const std::string& RecordPath() const { return record_; }

private:
    TempDir dir_;
    std::string runtime_;
    std::string record_;
    std::unique_ptr<BackgroundProcess> daemon_;
    std::unique_ptr<BackgroundProcess> service_;
    bool started_ = false;
};

// The notices recorded in `path` by the test service.
std::vector<RecordedNotice> ReadRecordedNotices(const std::string& path);

}  // namespace testing_support
