/*
 * Brings up a private dbus-daemon in a temporary directory, runs the recording service on it and
 * parses the record back into structs. The constructor writes the configuration and starts the
 * daemon, StartNotificationService launches the service with that bus address, and Notices rereads
 * the record file at each call. Both starts are judged by a file appearing while the process still
 * runs.
 */
#include "tests/support/session_bus_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#ifndef KELDRA_NOTIFICATION_SERVICE
#error "KELDRA_NOTIFICATION_SERVICE names the test notification service"
#endif

namespace testing_support {

namespace {

// Anyone on this private bus may own and call anything: it is the test's own.
const char* const kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Both come up in a few milliseconds; the bound is for a loaded machine.
bool WaitFor(const std::string& path, BackgroundProcess& process) {
    // A live process costs about 110 ms a round, since Running() itself sleeps 100 ms before the
    // 10 ms here: 300 rounds make some 33 seconds. A process that has ended stops the wait early.
    for (int i = 0; i < 300; ++i) {
        if (FileExists(path)) return true;
        if (!process.Running()) return false;
        usleep(10000);
    }
    return false;
}

}  // namespace

SessionBus::SessionBus() : runtime_(dir_ / "runtime"), record_(dir_ / "notices.txt") {
    MakeDirectories(runtime_);
    chmod(runtime_.c_str(), 0700);
    std::string config = kConfig;
    // The 5 is the length of the placeholder. The path put in must match Address(), which clients
    // connect to.
    config.replace(config.find("@BUS@"), 5, runtime_ + "/bus");
    WriteFile(dir_ / "session.conf", config);
    daemon_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--nofork", "--print-address", "--config-file=" + (dir_ / "session.conf")});
    started_ = WaitFor(runtime_ + "/bus", *daemon_);
}

SessionBus::~SessionBus() {
    service_.reset();  // kills it first: it would see the bus go and complain
    daemon_.reset();
}

bool SessionBus::StartNotificationService(bool click, bool markup) {
    std::vector<std::string> argv{KELDRA_NOTIFICATION_SERVICE, record_};
    if (click) argv.push_back("click");
    else if (markup) argv.push_back("markup");
    // The old service goes first because it owns the bus name. Its ready file goes next, or
    // WaitFor would succeed at once on the stale one. The record stays, so earlier notices remain
    // in Notices().
    service_.reset();
    unlink((record_ + ".ready").c_str());
    service_ = std::make_unique<BackgroundProcess>(
        argv,
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", Address()}});
    return WaitFor(record_ + ".ready", *service_);
}

std::vector<RecordedNotice> SessionBus::Notices() const { return ReadRecordedNotices(record_); }

std::vector<RecordedNotice> ReadRecordedNotices(const std::string& path) {
    std::vector<RecordedNotice> notices;
    if (!FileExists(path)) return notices;
    std::istringstream in(ReadFile(path));
    RecordedNotice notice;
    std::string line;
    while (std::getline(in, line)) {
        // Only this line completes a notice, so a record still without it is not returned. A body
        // of "--" is no end mark, as it is stored as "body=--".
        if (line == "--") {
            notices.push_back(notice);
            notice = RecordedNotice{};
            continue;
        }
        // The first '=' splits, so "summary=a=b" gives the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "app") notice.app = value;
        else if (name == "icon") notice.icon = value;
        else if (name == "summary") notice.summary = value;
        else if (name == "body") notice.body = value;
        else if (name == "actions") notice.actions = value;
        else if (name == "desktop-entry") notice.desktopEntry = value;
        else if (name == "urgency") notice.urgency = std::stoi(value);
    }
    return notices;
}

}  // namespace testing_support
