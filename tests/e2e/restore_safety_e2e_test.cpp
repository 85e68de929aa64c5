// Root restores a user's tree to its original place while the user tries
// to redirect it: the real binaries, a real second user, a real race.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_user.h"

namespace fs = std::filesystem;
using testing_support::MakeDirectories;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::ThrowAwayUser;
using testing_support::WriteFile;

namespace {


class RestoreSafety : public testing_support::BackupJobTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root and a second user";
        if (!user.Made()) GTEST_SKIP() << "useradd failed";
        // The user must reach its tree below the test's directory.
        fs::permissions(home.path(), fs::perms(0755));
        fs::permissions(source, fs::perms(0755));
        secret = home / "secret";
        MakeDirectories(secret);
        fs::permissions(secret, fs::perms(0700));
    }

    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }


    ThrowAwayUser user{"kldr"};
    std::string secret;  // root's own: nothing may ever appear in it
};

TEST_F(RestoreSafety, ADirectorySwappedForALinkDuringTheRestoreIsNeverFollowed) {
    constexpr int kDirectories = 60, kFiles = 10;
    const std::string tree = source + "/home";
    for (int d = 0; d < kDirectories; ++d) {
        MakeDirectories(tree + "/d" + std::to_string(d));
        for (int f = 0; f < kFiles; ++f)
            WriteFile(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f), "data");
    }
    user.Own(tree);
    WriteSettings({SelectionOf(tree)});
    ASSERT_EQ(Run().exitCode, 0);

    // The user swaps each directory for a link to root's directory and
    // back, as fast as it can, for a bounded time and count.
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.Gid(), user.Gid(), user.Gid()) != 0 ||
            ::setresuid(user.Uid(), user.Uid(), user.Uid()) != 0)
            ::_exit(3);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Every directory a link half of the time, so that walks meet them.
        for (long round = 0; round < 100000 && std::chrono::steady_clock::now() < end; ++round) {
            for (int d = 0; d < kDirectories; ++d) {
                const std::string dir = tree + "/d" + std::to_string(d);
                if (::rename(dir.c_str(), (dir + ".held").c_str()) == 0)
                    ::symlink(secret.c_str(), dir.c_str());
            }
            ::sched_yield();
            for (int d = 0; d < kDirectories; ++d) {
                const std::string dir = tree + "/d" + std::to_string(d);
                if (::unlink(dir.c_str()) == 0) ::rename((dir + ".held").c_str(), dir.c_str());
            }
        }
        ::_exit(0);
    }
    ProcessResult restores[2];
    for (ProcessResult& restore : restores)
        restore = Tool({"restore", CatalogPath(), "--original", "--overwrite", Stored(tree) + "\\"});
    ::kill(swapper, SIGTERM);
    int status = 0;
    ::waitpid(swapper, &status, 0);

    EXPECT_TRUE(fs::is_empty(secret)) << "written through the user's link";
    // The restores did their work where they could; a refusal names the link
    // as another user's.
    for (const ProcessResult& restore : restores)
        EXPECT_NE(restore.out.find(" restored, "), std::string::npos) << restore.out << restore.err;
    const std::string log = LogText();
    if (log.find("Refused to restore") != std::string::npos) {
        EXPECT_NE(log.find("on its way belongs to another user"), std::string::npos) << log;
    }
}

TEST_F(RestoreSafety, OnTheWayOnlyLinksOfRootOrTheRestoringUserAreFollowed) {
    MakeDirectories(source + "/sys/docs");
    MakeDirectories(source + "/user/docs");
    WriteFile(source + "/sys/docs/a.txt", "through root's link");
    WriteFile(source + "/user/docs/b.txt", "never in root's directory");
    user.Own(source + "/user");
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);

    // Root moved its tree and left a link, as with /home -> /data/home; the
    // user swapped its directory for a link to root's.
    fs::rename(source + "/sys", source + "/moved");
    fs::create_directory_symlink(source + "/moved", source + "/sys");
    fs::remove_all(source + "/user/docs");
    fs::create_directory_symlink(secret, source + "/user/docs");
    ASSERT_EQ(::lchown((source + "/user/docs").c_str(), user.Uid(), user.Gid()), 0);
    fs::remove(source + "/moved/docs/a.txt");

    const ProcessResult restored = Tool({"restore", CatalogPath(), "--original", Stored(source) + "\\"});
    EXPECT_EQ(restored.exitCode, 1) << restored.out << restored.err;
    EXPECT_EQ(testing_support::ReadFile(source + "/moved/docs/a.txt"), "through root's link")
        << LogText();
    EXPECT_TRUE(fs::is_empty(secret));
    EXPECT_NE(LogText().find("Refused to restore " + Stored(source + "/user/docs/b.txt") +
                             ": the symbolic link " + Stored(source + "/user/docs") +
                             " on its way belongs to another user"),
              std::string::npos)
        << LogText();
}

}  // namespace
