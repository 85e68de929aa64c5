// The file operations below \\127.0.0.1\DATA, served by a real smbd.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>

#include "platform/file_system.h"
#include "platform/share_connection.h"
#include "tests/support/smbd_fixture.h"
#include "tests/support/test_support.h"

using platform::EntryType;
using platform::FileInfo;
using platform::FileTime;
using testing_support::SmbdFixture;
using testing_support::WriteFile;

namespace {

// Gives each test its own server. Files are prepared and checked directly on disk through Local()
// and used through the server by way of OnShare(), so the two views can be compared.
class ShareTest : public ::testing::Test {
protected:
    void SetUp() override { KELDRA_START_SMBD(smbd_); }

    // Also runs after a failed assertion, when files may still be open, and so it forces the
    // cancel. The result is ignored because a test may have stopped the server.
    void TearDown() override {
        if (connected_) platform::CancelShareConnection(smbd_.ShareRoot(), true);
    }

    // A failed assertion leaves only this function, not the test that called it. connected_ then
    // stays false and TearDown() has nothing to cancel.
    void Connect() {
        ASSERT_EQ(platform::ConnectShare(smbd_.ShareRoot(), smbd_.user(), smbd_.password()), 0);
        connected_ = true;
    }

    std::string OnShare(const std::string& relative) const {
        return smbd_.ShareRoot() + "\\" + relative;
    }
    std::string Local(const std::string& relative) const {
        return smbd_.ShareDirectory() + "/" + relative;
    }

    // Next() ends the loop both at the end of the directory and on an error, so Error() is checked
    // afterwards. A failure is recorded, but the caller still goes on with what was collected.
    std::map<std::string, FileInfo> List(const std::string& path) {
        platform::DirectoryListing listing;
        std::map<std::string, FileInfo> entries;
        EXPECT_EQ(listing.Open(path), 0);
        FileInfo entry;
        while (listing.Next(entry)) entries[entry.name] = entry;
        EXPECT_EQ(listing.Error(), 0);
        return entries;
    }

    SmbdFixture smbd_;
    // Tells TearDown() to cancel. Tests that end with the connection cancelled set it back to
    // false themselves.
    bool connected_ = false;
};

void SetLocalTimes(const std::string& path, int64_t access, int64_t write) {
    // utimensat() takes the access time first and the modification time second.
    const timespec times[2] = {{static_cast<time_t>(access), 0}, {static_cast<time_t>(write), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

FileTime Seconds(int64_t s) { return platform::FileTimeFromUnix(s, 0); }

}  // namespace

TEST_F(ShareTest, ConnectResultsTellTheCauseApart) {
    struct Case {
        const char* what;
        std::string share;
        std::string user;
        std::string password;
        int expected;
    };
    const std::string root = smbd_.ShareRoot();
    // A wrong password and an unknown user give the same EACCES, while a missing share gives
    // ENOENT and a path that names no share gives EINVAL.
    const Case cases[] = {
        {"right user and password", root, smbd_.user(), smbd_.password(), 0},
        {"user with a domain", root, "WORKGROUP\\" + smbd_.user(), smbd_.password(), 0},
        {"wrong password", root, smbd_.user(), "not-the-password", EACCES},
        {"unknown user", root, "nosuchuser", "x", EACCES},
        {"missing share", "\\\\127.0.0.1\\NOSUCHSHARE", smbd_.user(), smbd_.password(), ENOENT},
        {"not a share path", "C:\\home", smbd_.user(), smbd_.password(), EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ConnectShare(c.share, c.user, c.password), c.expected) << c.what;
        if (c.expected == 0) {
            // Ends the connection at once, so that the next case cannot succeed on credentials
            // left over from this one.
            EXPECT_EQ(platform::CancelShareConnection(c.share, false), 0) << c.what;
        }
    }
    // The loop has already cancelled this share, and a second cancel reports that there is nothing
    // to end.
    EXPECT_EQ(platform::CancelShareConnection(root, false), ENOTCONN);
}

TEST_F(ShareTest, ListingGivesTypesSizesAttributesAndTimes) {
    testing_support::MakeDirectories(Local("sub"));
    WriteFile(Local("plain.txt"), "12345");
    WriteFile(Local("sub/inner.txt"), "x");
    // Two different times, so that access and write time cannot be swapped unnoticed.
    SetLocalTimes(Local("plain.txt"), 1500000000, 1400000000);
    Connect();

    std::map<std::string, FileInfo> entries = List(smbd_.ShareRoot());
    // Only "sub" and "plain.txt": the entries "." and ".." are left out, and the listing does not
    // go down into "sub".
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["sub"].type, EntryType::Directory);
    EXPECT_EQ(entries["sub"].attributes & platform::kAttributeDirectory,
              platform::kAttributeDirectory);
    EXPECT_EQ(entries["sub"].size, 0u);
    const FileInfo& plain = entries["plain.txt"];
    EXPECT_EQ(plain.type, EntryType::File);
    EXPECT_EQ(plain.size, 5u);
    // The server's own DOS attributes: "normal" for a file it never wrote.
    EXPECT_EQ(plain.attributes, 0x80u);
    EXPECT_EQ(plain.lastWriteTime, Seconds(1400000000));
    EXPECT_EQ(plain.lastAccessTime, Seconds(1500000000));
    // The test cannot set a creation time, so it only asks for one to be present.
    EXPECT_NE(plain.creationTime, 0u);

    EXPECT_EQ(List(OnShare("sub")).count("inner.txt"), 1u);
    // Below a source with an empty relative path the stored paths have two
    // backslashes after the root.
    EXPECT_EQ(List(smbd_.ShareRoot() + "\\").size(), 2u);
    EXPECT_TRUE(platform::IsRegularFile(smbd_.ShareRoot() + "\\\\plain.txt"));
    EXPECT_EQ(List(smbd_.ShareRoot() + "\\\\sub").count("inner.txt"), 1u);
    platform::DirectoryListing listing;
    EXPECT_EQ(listing.Open(OnShare("missing")), ENOENT);
}

TEST_F(ShareTest, FileInfoMatchesTheListingEntry) {
    testing_support::MakeDirectories(Local("sub"));
    WriteFile(Local("sub/Name.txt"), "abc");
    Connect();
    // Copied, because the map is a temporary that is gone after this line. A missing entry would
    // give a default FileInfo here, and the comparisons below would show it.
    const FileInfo listed = List(OnShare("sub"))["Name.txt"];

    FileInfo info;
    ASSERT_EQ(platform::GetFileInfo(OnShare("sub\\Name.txt"), info), 0);
    EXPECT_EQ(info.name, "Name.txt");
    EXPECT_EQ(info.type, EntryType::File);
    EXPECT_EQ(info.attributes, listed.attributes);
    EXPECT_EQ(info.creationTime, listed.creationTime);
    EXPECT_EQ(info.lastWriteTime, listed.lastWriteTime);
    EXPECT_EQ(info.size, 3u);

    EXPECT_TRUE(platform::IsRegularFile(OnShare("sub\\Name.txt")));
    EXPECT_TRUE(platform::IsDirectory(OnShare("sub")));
    EXPECT_TRUE(platform::IsDirectory(smbd_.ShareRoot()));
    EXPECT_FALSE(platform::PathExists(OnShare("sub\\missing.txt")));
    // A missing parent directory gives the same error as a missing file.
    EXPECT_EQ(platform::GetFileInfo(OnShare("nodir\\x"), info), ENOENT);
}

TEST_F(ShareTest, WritesReadsAndSetsTimes) {
    Connect();
    ASSERT_EQ(platform::MakeDirectory(OnShare("new dir")), 0);
    EXPECT_EQ(platform::MakeDirectory(OnShare("new dir")), EEXIST);
    // The blank and the percent sign must reach the server literally; the check through Local()
    // below finds the file under exactly this name.
    const std::string path = OnShare("new dir\\out 100%.bin");
    std::string contents(200000, '\0');
    // Runs through all 256 byte values, zero included, so text handling anywhere on the way would
    // show.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);

    int error = 0;
    auto file = platform::OpenFile(path, platform::kOpenWrite | platform::kOpenCreate |
                                             platform::kOpenTruncate, error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_TRUE(file->Write(contents.data(), contents.size()));
    EXPECT_EQ(file->Length(), static_cast<int64_t>(contents.size()));
    EXPECT_TRUE(file->Sync());
    // Set after the last write, and Close() must not replace them with the current time.
    ASSERT_TRUE(file->SetTimes(Seconds(1300000000), Seconds(1200000000)));
    ASSERT_TRUE(file->Close());

    FileInfo info;
    ASSERT_EQ(platform::GetFileInfo(path, info), 0);
    EXPECT_EQ(info.lastWriteTime, Seconds(1200000000));
    EXPECT_EQ(info.lastAccessTime, Seconds(1300000000));
    std::string back;
    ASSERT_EQ(platform::ReadWholeFile(path, back), 0);
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print 200000 bytes.
    EXPECT_TRUE(back == contents);
    EXPECT_TRUE(testing_support::ReadFile(Local("new dir/out 100%.bin")) == contents);

    ASSERT_EQ(platform::SetFileTimes(path, Seconds(1000000000), Seconds(1100000000)), 0);
    ASSERT_EQ(platform::GetFileInfo(path, info), 0);
    EXPECT_EQ(info.lastWriteTime, Seconds(1100000000));

    auto reader = platform::OpenFile(path, platform::kOpenRead, error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Seek(-10, platform::SeekOrigin::End), 199990);
    // 200000 - 10 = 199990. The buffer has room for 16 bytes, so the first read is a short one of
    // 10 and the next returns 0 for the end of the file.
    char tail[16];
    EXPECT_EQ(reader->Read(tail, sizeof tail), 10);
    EXPECT_EQ(reader->Read(tail, sizeof tail), 0);
    // Closed before the rename, since a server may refuse to rename a file that is still open.
    reader.reset();

    ASSERT_EQ(platform::RenameFile(path, OnShare("new dir\\renamed.bin")), 0);
    EXPECT_FALSE(platform::PathExists(path));
    EXPECT_EQ(platform::RemoveFile(OnShare("new dir\\renamed.bin")), 0);
    EXPECT_EQ(platform::RemoveFile(OnShare("new dir\\renamed.bin")), ENOENT);
    // Opening a directory as a file fails with its own error, distinct from the ENOENT of a
    // missing name.
    EXPECT_EQ(platform::OpenFile(OnShare("new dir"), platform::kOpenRead, error), nullptr);
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(platform::OpenFile(OnShare("nothing.txt"), platform::kOpenRead, error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(ShareTest, AFileWrittenOnTheShareListsTheSameEveryTime) {
    Connect();
    int error = 0;
    auto file = platform::OpenFile(OnShare("stable.txt"),
                                   platform::kOpenWrite | platform::kOpenCreate, error);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write("contents", 8));
    ASSERT_TRUE(file->Close());

    const FileInfo first = List(smbd_.ShareRoot())["stable.txt"];
    // The server marks a file created through it with the archive attribute, unlike the one put
    // straight on its disk in the listing test.
    EXPECT_EQ(first.attributes, platform::kAttributeArchive);
    std::string read;
    ASSERT_EQ(platform::ReadWholeFile(OnShare("stable.txt"), read), 0);  // as a backup does
    // Dropping the connection makes the second listing come from a new one, so agreement cannot
    // rest on anything kept with the old.
    platform::CancelShareConnection(smbd_.ShareRoot(), true);
    Connect();
    const FileInfo second = List(smbd_.ShareRoot())["stable.txt"];
    EXPECT_EQ(second.attributes, first.attributes);
    EXPECT_EQ(second.creationTime, first.creationTime);
    EXPECT_EQ(second.lastWriteTime, first.lastWriteTime);
    EXPECT_EQ(second.size, first.size);
}

TEST_F(ShareTest, WithoutAConnectionTheShareIsReachedAsGuest) {
    WriteFile(Local("public.txt"), "hello");
    // No Connect() yet: reading as guest works, while creating a file below is refused.
    EXPECT_EQ(List(smbd_.ShareRoot()).count("public.txt"), 1u);
    int error = 0;
    EXPECT_EQ(platform::OpenFile(OnShare("guest.txt"),
                                 platform::kOpenWrite | platform::kOpenCreate, error),
              nullptr);
    EXPECT_EQ(error, EACCES);  // the share directory belongs to the user

    // A cancelled connection leaves no credentials behind.
    Connect();
    EXPECT_EQ(platform::MakeDirectory(OnShare("by user")), 0);
    ASSERT_EQ(platform::CancelShareConnection(smbd_.ShareRoot(), false), 0);
    // The connection is already gone, so TearDown() must not cancel it again.
    connected_ = false;
    // If the user's session were still in use, this would succeed just as "by user" did.
    EXPECT_EQ(platform::MakeDirectory(OnShare("by guest")), EACCES);
}

TEST_F(ShareTest, CancellingWithOpenFilesNeedsForceAndClosesThem) {
    WriteFile(Local("open.txt"), "data");
    Connect();
    int error = 0;
    auto file = platform::OpenFile(OnShare("open.txt"), platform::kOpenRead, error);
    ASSERT_NE(file, nullptr);
    // Without force an open file blocks the cancel, and the forced call that follows still finds
    // the connection in place.
    EXPECT_EQ(platform::CancelShareConnection(smbd_.ShareRoot(), false), EBUSY);
    ASSERT_EQ(platform::CancelShareConnection(smbd_.ShareRoot(), true), 0);
    connected_ = false;
    char buffer[8];
    // The file object outlives its connection. It must report an error from then on, not the 0
    // that would pass for the end of the file.
    EXPECT_EQ(file->Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(file->Error(), ENOTCONN);
}

TEST_F(ShareTest, InjectedFaultsFailShareWritesAndSyncs) {
    Connect();
    int error = 0;
    auto file = platform::OpenFile(OnShare("f"), platform::kOpenWrite | platform::kOpenCreate, error);
    ASSERT_NE(file, nullptr);
    // The count says which write fails: "a" goes through and "b" is refused. The final "ac" shows
    // that the failed write left no byte and no gap.
    platform::InjectWriteFault(2, ENOSPC, false);
    EXPECT_TRUE(file->Write("a", 1));
    EXPECT_FALSE(file->Write("b", 1));
    EXPECT_EQ(file->Error(), ENOSPC);
    platform::InjectSyncFault(1, EIO, false);
    EXPECT_FALSE(file->Sync());
    EXPECT_EQ(file->Error(), EIO);
    platform::ClearInjectedFaults();
    EXPECT_TRUE(file->Write("c", 1));
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(testing_support::ReadFile(Local("f")), "ac");
}

// What keeps two runs of a job apart when the backup directory is a share.
TEST_F(ShareTest, AnExclusiveLockKeepsOthersOut) {
    Connect();
    const unsigned flags = platform::kOpenRead | platform::kOpenWrite;
    int error = 0;
    auto holder = platform::OpenFile(OnShare("run.lock"), flags | platform::kOpenCreate, error);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(holder->Write("0123456789", 10));
    // Moves to the middle so that the read after TryLock() proves the position was kept: offset 4
    // holds '4'.
    ASSERT_EQ(holder->Seek(4, platform::SeekOrigin::Begin), 4);
    ASSERT_TRUE(holder->TryLock(true)) << holder->Error();
    char c = 0;
    EXPECT_EQ(holder->Read(&c, 1), 1);  // still usable, at the same place
    EXPECT_EQ(c, '4');

    // The second user is turned away while opening the file, before it could call TryLock().
    EXPECT_EQ(platform::OpenFile(OnShare("run.lock"), flags, error), nullptr);
    EXPECT_EQ(error, EBUSY);  // the server's sharing violation
    // Closing the file gives up the lock, so the next open succeeds.
    holder.reset();
    auto next = platform::OpenFile(OnShare("run.lock"), flags, error);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->TryLock(true));
    // On a share only the exclusive form is available; asking for the other one reports ENOTSUP.
    EXPECT_FALSE(next->TryLock(false));
    EXPECT_EQ(next->Error(), ENOTSUP);
}

// The restore worker and the window thread may both be on a share.
TEST_F(ShareTest, TwoThreadsCanUseSharesAtOnce) {
    WriteFile(Local("shared.bin"), std::string(300000, 's'));
    Connect();
    int failures = 0;
    std::thread reader([&] {
        // Forty rounds on each side make it likely that whole-file reads overlap with listings and
        // lookups on the same connection.
        for (int i = 0; i < 40; ++i) {
            std::string contents;
            if (platform::ReadWholeFile(OnShare("shared.bin"), contents) != 0 ||
                contents.size() != 300000)
                ++failures;
        }
    });
    for (int i = 0; i < 40; ++i) {
        if (List(smbd_.ShareRoot()).size() != 1u) ++failures;
        if (!platform::IsRegularFile(OnShare("shared.bin"))) ++failures;
    }
    reader.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(ShareTest, AServerStoppedDuringAReadEndsTheReadWithAnError) {
    // 16 MiB is 512 buffers of the size used below, so nearly all of the file is still unread when
    // the server stops.
    WriteFile(Local("big.bin"), std::string(16 << 20, 'b'));
    Connect();
    int error = 0;
    auto file = platform::OpenFile(OnShare("big.bin"), platform::kOpenRead, error);
    ASSERT_NE(file, nullptr);
    char buffer[32768];
    ASSERT_EQ(file->Read(buffer, sizeof buffer), 32768);
    smbd_.Stop();
    // Starts with the bytes of the first read, so that total can be compared with the size of the
    // whole file.
    int64_t total = 32768, n = 0;
    while ((n = file->Read(buffer, sizeof buffer)) > 0) total += n;
    // The result must be -1, because 0 would make a file cut short look like one read to its end.
    EXPECT_EQ(n, -1);
    EXPECT_NE(file->Error(), 0);
    EXPECT_LT(total, 16 << 20);
    platform::DirectoryListing listing;
    EXPECT_EQ(listing.Open(smbd_.ShareRoot()), ECONNREFUSED);
    // An unreachable server also gives false, so this answer alone does not prove that the file is
    // missing.
    EXPECT_FALSE(platform::PathExists(OnShare("big.bin")));
}
