// A desktop notification through the freedesktop notification service on
// the session bus (Qt DBus). Usable from a headless run: it needs no display
// and builds no QApplication, only the core application object Qt DBus
// delivers its signals through, when there is none yet.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct DesktopNotice {
    std::string summary;
    std::string body;
    bool urgent = false;      // kept on screen until the person closes it
    // The one action offered, as a click on the notice and as a button;
    // empty: none.
    std::string actionLabel;
};

// Sends `notice` to the service on the bus at `busAddress` and returns true
// once the service has taken it; false, with `why` set, when there is no bus
// or no service. With an action, then waits up to `wait` for the person to
// choose it (`onAction` is called) or close the notice: the service tells
// only the connection that sent it, which ends with this call.
// Main thread only.
bool ShowDesktopNotice(const std::string& busAddress, const DesktopNotice& notice,
                       std::chrono::seconds wait, const std::function<void()>& onAction,
                       std::string& why);
