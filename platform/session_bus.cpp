/*
 * Finds the desktop session's bus and display for a process whose environment may lack them.
 * Explicit environment values win; otherwise the usual socket paths are probed, and a path is
 * reported only if a socket is there.
 */
#include "platform/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/program_paths.h"

namespace platform {

namespace {

// Only the file's type is checked; no connection is made, so a socket left behind by a dead server
// also counts.
bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string RuntimeDirectory() {
    // Unset differs from empty: an empty runtime directory names no place.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime ? std::string(runtime) : "/run/user/" + std::to_string(static_cast<unsigned long>(::getuid()));
}

}  // namespace

std::string SessionBusAddress() {
    const std::string given = EnvironmentValue("DBUS_SESSION_BUS_ADDRESS");
    if (!given.empty()) return given;
    const std::string directory = RuntimeDirectory();
    if (directory.empty()) return {};
    const std::string socket = directory + "/bus";
    return IsSocket(socket) ? "unix:path=" + socket : std::string();
}

std::map<std::string, std::string> DesktopDisplayEnvironment() {
    if (!EnvironmentValue("DISPLAY").empty() || !EnvironmentValue("WAYLAND_DISPLAY").empty()) return {};
    const std::string directory = RuntimeDirectory();
    // Wayland is tried first, so it wins when an X socket exists as well.
    if (!directory.empty() && IsSocket(directory + "/wayland-0")) return {{"WAYLAND_DISPLAY", "wayland-0"}};
    if (IsSocket("/tmp/.X11-unix/X0")) return {{"DISPLAY", ":0"}};
    return {};
}

}  // namespace platform
