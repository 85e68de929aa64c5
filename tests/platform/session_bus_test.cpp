// Where a run finds the user's session bus: the address it is given, else
// the socket in the runtime directory, as under cron.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/session_bus.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// Sets or (null) unsets a variable for one test, and puts it back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

int BindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

TEST(SessionBus, TheGivenAddressElseTheSocketInTheRuntimeDirectory) {
    TempDir withBus, withoutBus;
    testing_support::WriteFile(withoutBus / "bus", "a file, not a socket");
    const int socket = BindSocket(withBus / "bus");
    struct Case {
        const char* address;  // DBUS_SESSION_BUS_ADDRESS; null: unset
        const char* runtime;  // XDG_RUNTIME_DIR; null: unset
        std::string expected;
    };
    const std::string uid = std::to_string(getuid());
    const std::string fallback = "/run/user/" + uid + "/bus";
    const Case cases[] = {
        {"unix:path=/given", withBus.path().c_str(), "unix:path=/given"},
        {nullptr, withBus.path().c_str(), "unix:path=" + withBus / "bus"},
        {"", withBus.path().c_str(), "unix:path=" + withBus / "bus"},
        {nullptr, withoutBus.path().c_str(), ""},
        {nullptr, "", ""},
        // Unset: the directory the desktop makes for the user, when it holds a bus.
        {nullptr, nullptr, access(fallback.c_str(), F_OK) == 0 ? "unix:path=" + fallback : ""},
    };
    for (const Case& c : cases) {
        const ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(platform::SessionBusAddress(), c.expected)
            << (c.address ? c.address : "(unset)") << " " << (c.runtime ? c.runtime : "(unset)");
    }
    close(socket);
}

}  // namespace
