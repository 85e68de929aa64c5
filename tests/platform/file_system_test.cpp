/*
 * Checks the file layer on real files: listings, times, opening, injected faults, atomic writes,
 * and share paths when no server answers. Errors come back as errno values, with 0 for success.
 * Injected faults and the KELDRA_SMB_PORT variable outlast a single call, so the tests that use
 * them clear them again.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/share_connection.h"
#include "tests/support/test_support.h"

using platform::EntryType;
using platform::FileInfo;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(FileSystem, ListingGivesTypesAttributesAndTimes) {
    TempDir dir;
    testing_support::MakeDirectories(dir / "sub");
    WriteFile(dir / "plain.txt", "12345");
    WriteFile(dir / "readonly.txt", "");
    chmod((dir / "readonly.txt").c_str(), 0444);
    chmod((dir / "plain.txt").c_str(), 0640);
    symlink("plain.txt", (dir / "link").c_str());
    mkfifo((dir / "fifo").c_str(), 0600);

    platform::DirectoryListing listing;
    ASSERT_EQ(listing.Open(dir.path()), 0);
    std::map<std::string, FileInfo> entries;
    FileInfo entry;
    while (listing.Next(entry)) entries[entry.name] = entry;
    // Next returns false at the end and on a failure alike; only Error tells the two apart.
    EXPECT_EQ(listing.Error(), 0);
    ASSERT_EQ(entries.size(), 5u);

    EXPECT_EQ(entries["sub"].type, EntryType::Directory);
    // The low 16 bits hold the attribute flags and the high 16 the Unix mode. The mode is masked
    // off here because the test does not choose it for "sub".
    EXPECT_EQ(entries["sub"].attributes & 0xFFFF, platform::kAttributeDirectory);
    EXPECT_EQ(entries["plain.txt"].type, EntryType::File);
    EXPECT_EQ(entries["plain.txt"].attributes, platform::kAttributeArchive | (0640u << 16));
    EXPECT_EQ(entries["plain.txt"].size, 5u);
    // No write bit is set in 0444, so the read-only flag joins the archive flag.
    EXPECT_EQ(entries["readonly.txt"].attributes,
              platform::kAttributeArchive | platform::kAttributeReadOnly | (0444u << 16));
    // The link is reported as a link, not as the file it points to.
    EXPECT_EQ(entries["link"].type, EntryType::Symlink);
    EXPECT_EQ(entries["fifo"].type, EntryType::Special);

    struct stat st {};
    stat((dir / "plain.txt").c_str(), &st);
    EXPECT_EQ(entries["plain.txt"].lastWriteTime,
              platform::FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    // The test cannot know the creation time, so it asks only for one that is not zero.
    EXPECT_NE(entries["plain.txt"].creationTime, 0u);
}

TEST(FileSystem, ListingAMissingDirectoryFails) {
    TempDir dir;
    platform::DirectoryListing listing;
    EXPECT_EQ(listing.Open(dir / "missing"), ENOENT);
    FileInfo entry;
    // After a failed Open the listing simply has no entries.
    EXPECT_FALSE(listing.Next(entry));
}

TEST(FileSystem, SetsTimesAndReadsThemBack) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    const platform::FileTime access = platform::FileTimeFromUnix(1000000000, 0);
    // The half second checks that the fraction is stored and read back too.
    const platform::FileTime write = platform::FileTimeFromUnix(1100000000, 500000000);
    ASSERT_EQ(platform::SetFileTimes(dir / "f", access, write), 0);
    FileInfo info;
    ASSERT_EQ(platform::GetFileInfo(dir / "f", info), 0);
    EXPECT_EQ(info.lastAccessTime, access);
    EXPECT_EQ(info.lastWriteTime, write);
}

TEST(FileSystem, OpeningAFifoNeitherBlocksNorSucceeds) {
    TempDir dir;
    mkfifo((dir / "fifo").c_str(), 0600);
    int error = 0;
    // A plain open of a fifo for reading waits for a writer, so without the check for it this test
    // would hang.
    EXPECT_EQ(platform::OpenFile(dir / "fifo", platform::kOpenRead, error), nullptr);
    EXPECT_EQ(error, EINVAL);
}

TEST(FileSystem, NoFollowRefusesASymlink) {
    TempDir dir;
    WriteFile(dir / "target", "x");
    symlink("target", (dir / "link").c_str());
    int error = 0;
    // Following the link here would open its target for writing.
    EXPECT_EQ(platform::OpenFile(dir / "link", platform::kOpenWrite | platform::kOpenNoFollow, error),
              nullptr);
    EXPECT_EQ(error, ELOOP);
}

TEST(FileSystem, InjectedFaultsFailTheChosenWriteAndSync) {
    TempDir dir;
    int error = 0;
    auto file = platform::OpenFile(dir / "f", platform::kOpenWrite | platform::kOpenCreate, error);
    ASSERT_NE(file, nullptr);
    // Counts from this call: the first write passes, the second fails with ENOSPC, and the true
    // keeps later ones failing.
    platform::InjectWriteFault(2, ENOSPC, true);
    EXPECT_TRUE(file->Write("a", 1));
    EXPECT_FALSE(file->Write("b", 1));
    EXPECT_EQ(file->Error(), ENOSPC);
    EXPECT_FALSE(file->Write("c", 1));  // sticky: the disk stays full
    platform::InjectSyncFault(1, EIO, false);
    EXPECT_FALSE(file->Sync());
    EXPECT_EQ(file->Error(), EIO);
    platform::ClearInjectedFaults();
    // The same open file works again once the faults are cleared.
    EXPECT_TRUE(file->Write("d", 1));
    EXPECT_TRUE(file->Sync());
    file->Close();
    // The failed writes left neither bytes nor a gap between "a" and "d".
    EXPECT_EQ(testing_support::ReadFile(dir / "f"), "ad");
}

// No server listens on the port: the share call fails at once with the
// reason, and a port setting that is not a number is refused.
TEST(FileSystem, ShareCallsTellAnUnreachableServerAndABadPort) {
    // Finds a port nobody listens on: binding to port 0 lets the system pick a free one,
    // getsockname reads it back, and closing the socket frees it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    struct Case {
        std::string port;
        int expected;
    };
    // The first port is valid but closed. "smb" is no number, and 70000 is above the highest port,
    // 65535.
    const Case cases[] = {{std::to_string(ntohs(address.sin_port)), ECONNREFUSED},
                          {"smb", EINVAL},
                          {"70000", EINVAL}};
    for (const Case& c : cases) {
        setenv("KELDRA_SMB_PORT", c.port.c_str(), 1);
        FileInfo info;
        // File information, connecting and listing each reach the server their own way, so all
        // three must give the same error.
        EXPECT_EQ(platform::GetFileInfo("\\\\127.0.0.1\\nothing\\x", info), c.expected) << c.port;
        EXPECT_EQ(platform::ConnectShare("\\\\127.0.0.1\\nothing", "ann", "pw"), c.expected)
            << c.port;
        platform::DirectoryListing listing;
        EXPECT_EQ(listing.Open("\\\\127.0.0.1\\nothing"), c.expected) << c.port;
    }
    unsetenv("KELDRA_SMB_PORT");
}

TEST(FileSystem, AnAtomicWriteKeepsTheModeAndTheLink) {
    TempDir dir;
    WriteFile(dir / "kept.txt", "old");
    chmod((dir / "kept.txt").c_str(), 0640);
    symlink("kept.txt", (dir / "link").c_str());
    struct Case {
        const char* written;
        const char* file;
        unsigned mode;
    };
    // The name written also serves as the content. An existing file keeps its 0640, writing to
    // "link" changes kept.txt, and the 0600 passed below applies only to the new file.
    for (const Case& c : {Case{"kept.txt", "kept.txt", 0640u}, Case{"link", "kept.txt", 0640u},
                          Case{"new.txt", "new.txt", 0600u}}) {
        ASSERT_EQ(platform::WriteFileAtomically(dir / c.written, c.written, 0600), 0) << c.written;
        EXPECT_EQ(testing_support::ReadFile(dir / c.file), c.written);
        struct stat info {};
        ASSERT_EQ(stat((dir / c.file).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777u, c.mode) << c.written;
    }
    struct stat link {};
    // lstat looks at the link itself, which must not have been replaced by a plain file.
    ASSERT_EQ(lstat((dir / "link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}
