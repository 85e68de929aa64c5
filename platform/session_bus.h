// Where the user's desktop session is, for a run that cron started with
// neither a bus address nor a display: the places the desktop itself uses.
#pragma once

#include <map>
#include <string>

namespace platform {

// The session bus address: $DBUS_SESSION_BUS_ADDRESS when set and not empty;
// else "unix:path=$XDG_RUNTIME_DIR/bus" when that socket exists, with
// /run/user/<uid> in place of the runtime directory when XDG_RUNTIME_DIR is
// unset. Empty when there is none.
std::string SessionBusAddress();

// What a program started from here needs to open a window on the user's
// desktop: nothing when DISPLAY or WAYLAND_DISPLAY is set; else
// WAYLAND_DISPLAY=wayland-0 when that socket is in the runtime directory, or
// DISPLAY=:0 when the first X server's socket exists; else nothing.
std::map<std::string, std::string> DesktopDisplayEnvironment();

}  // namespace platform
