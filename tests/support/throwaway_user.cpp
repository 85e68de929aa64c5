/*
 * Creates a system account by running useradd and userdel as child processes, and keeps its name
 * and ids for a test. The constructor clears a leftover of the same name, adds the account and
 * asks id for the numbers; the destructor deletes the account if it was made. Both go through
 * Account, which retries while the password file is locked.
 */
#include "tests/support/throwaway_user.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace testing_support {

ThrowAwayUser::ThrowAwayUser(const std::string& prefix) : name_(prefix + std::to_string(::getpid() % 100000)) {
    Account({"/usr/sbin/userdel", name_});
    if (!Account({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", name_})) return;
    uid_ = static_cast<uid_t>(std::stoul(RunProcess({"/usr/bin/id", "-u", name_}).out));
    gid_ = static_cast<gid_t>(std::stoul(RunProcess({"/usr/bin/id", "-g", name_}).out));
    made_ = true;
}

ThrowAwayUser::~ThrowAwayUser() {
    if (made_) Account({"/usr/sbin/userdel", name_});
}

bool ThrowAwayUser::RecreateWithId(uid_t uid) {
    if (!Account({"/usr/sbin/userdel", name_}) ||
        !Account({"/usr/sbin/useradd", "-M", "-N", "-u", std::to_string(uid), "-s", "/usr/sbin/nologin", name_}))
        return false;
    uid_ = uid;
    return true;
}

void ThrowAwayUser::Own(const std::string& path) const {
    // The iterator leaves out the top directory, hence the separate call below. lchown changes a
    // symbolic link itself, not its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        EXPECT_EQ(::lchown(entry.path().c_str(), uid_, gid_), 0) << entry.path();
    EXPECT_EQ(::lchown(path.c_str(), uid_, gid_), 0) << path;
}

// The password file's lock may be held by a parallel test: try again.
bool ThrowAwayUser::Account(const std::vector<std::string>& argv) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const ProcessResult run = RunProcess(argv);
        if (run.exitCode == 0) return true;
        // 100 tries with 60 ms between them wait about 6 seconds.
        if ((run.out + run.err).find("lock") == std::string::npos) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    return false;
}

}  // namespace testing_support
