// A real Samba server on 127.0.0.1 for share tests: its own smb.conf and
// state directories in a temporary directory, one share and one user that
// the fixture creates and removes, on a free port that is also exported as
// KELDRA_SMB_PORT for this process and its children.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace testing_support {

class SmbdFixture {
public:
    // Whether smbd, smbpasswd, useradd and userdel are installed.
    static bool Installed();
    static bool RunningAsRoot();

    SmbdFixture();
    // Stops smbd and removes the user and the directory.
    ~SmbdFixture();
    SmbdFixture(const SmbdFixture&) = delete;
    SmbdFixture& operator=(const SmbdFixture&) = delete;

    // Creates the user and starts smbd; false with `error` set on failure.
    bool Start(std::string& error);
    // SIGTERM to smbd's process group (smbd and the children it forked for
    // connections), then waits for smbd; what is left of the group gets
    // SIGKILL. Returns once no process of the group runs (or after a few
    // seconds).
    void Stop();
    // Starts smbd again after Stop, with the same share, user and port.
    bool Restart(std::string& error) { return LaunchServer(error); }

    int pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    static constexpr const char* kShareName = "DATA";
    // "\\127.0.0.1\DATA"
    std::string ShareRoot() const;
    // The local directory that the share shows (owned by the user).
    std::string ShareDirectory() const;

private:
    bool CreateUser(std::string& error);
    void RemoveUser();
    bool WriteConfiguration(std::string& error);
    bool LaunchServer(std::string& error);
    // Waits until smbd has ended, without reaping it, or `limit` has passed.
    void WaitForServerExit(std::chrono::milliseconds limit) const;
    // Waits until no process of smbd's group runs, or `limit` has passed.
    void WaitForGroupToEnd(std::chrono::milliseconds limit) const;

    TempDir directory_;
    std::string user_;
    std::string password_ = "Kel-dra.pw7";
    bool userCreated_ = false;
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace testing_support

// Skips the test when smbd is not installed or the test does not run as root
// (the fixture adds a system user); fails it when smbd will not start.
#define KELDRA_START_SMBD(fixture)                                            \
    do {                                                                      \
        if (!::testing_support::SmbdFixture::Installed())                     \
            GTEST_SKIP() << "smbd is not installed";                          \
        if (!::testing_support::SmbdFixture::RunningAsRoot())                 \
            GTEST_SKIP() << "the smbd fixture adds a system user: run as root"; \
        std::string smbdError_;                                               \
        ASSERT_TRUE((fixture).Start(smbdError_)) << smbdError_;               \
    } while (false)
