// Backing up \\127.0.0.1\DATA, served by a real smbd, with the real binary.
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>

#include "config/password_cipher.h"
#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/smbd_fixture.h"

using namespace testing_support;

namespace {

const char* const kNoFiles = "0 Files, 0 bytes (native), 0 bytes (compressed)";

// Bytes that deflate cannot shrink, so that reading them takes a while.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed | 1u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

class ShareBackupTest : public BackupJobTest {
protected:
    void SetUp() override {
        KELDRA_START_SMBD(smbd_);
        smbPort = std::to_string(smbd_.port());
    }

    // Job 1 backs up drive 2, the share, below `relative`, and, when given,
    // the local directory `alsoLocal` on drive 1.
    void WriteShareSettings(const std::string& password, const std::string& relative = "",
                            const std::string& alsoLocal = "") {
        const std::string encoded = PasswordCipher(PasswordKeyText()).Encode(password);
        std::string ini = "[Jobs]\n1=Daily\n[Job1]\nDirectory=" + backup + "\n";
        ini += "[Drives]\n1=C:\n2=" + smbd_.ShareRoot() + "\n";
        ini += "[Drive1]\nuser=\npassword=\n";
        ini += "[Drive2]\nuser=" + smbd_.user() + "\npassword=" + encoded + "\n";
        ini += "[Job1Selections]\n1=2," + relative + "\n";
        if (!alsoLocal.empty()) ini += "2=" + SelectionOf(alsoLocal) + "\n";
        ini += "[Job1Schedule]\nTime=7200\n" + std::string(kEveryDayNoRotation);
        WriteFile(home / "keldra.ini", ini);
    }

    // The stored path of a file directly in the share's root, as a source
    // with an empty relative path gives it (two backslashes after the root).
    std::string InRoot(const std::string& name) const {
        return smbd_.ShareRoot() + "\\\\" + name;
    }
    std::string Local(const std::string& name) const {
        return smbd_.ShareDirectory() + "/" + name;
    }

    SmbdFixture smbd_;
};

}  // namespace

TEST_F(ShareBackupTest, BacksUpAShareWithAUserAndASecondRunStoresNothing) {
    WriteFile(Local("a.txt"), std::string(5000, 'a'));
    MakeDirectories(Local("sub"));
    WriteFile(Local("sub/b.txt"), "bee");
    WriteFile(Local(".hidden"), "dot");
    // Last read before its last write: the first run's read moves the access
    // time, which must not make the file look changed.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Local("sub/b.txt").c_str(), times, 0), 0);
    WriteShareSettings(smbd_.password());

    const JobRun first = Run();
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(first.Has("Backup: " + smbd_.ShareRoot() + "\\")) << first.Text();
    EXPECT_FALSE(first.HasPrefix("Problem")) << first.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 3u);
    const std::string totals = "3 Files, 5006 bytes (native), " +
                               std::to_string(set[0].row.compressedSize + set[1].row.compressedSize +
                                              set[2].row.compressedSize) +
                               " bytes (compressed)";
    EXPECT_EQ(std::count(first.messages.begin(), first.messages.end(), totals), 2)
        << "source and run totals\n" << first.Text();
    ASSERT_EQ(VersionsOf(set, InRoot("a.txt")).size(), 1u);
    EXPECT_EQ(VersionsOf(set, InRoot("a.txt"))[0].contents, std::string(5000, 'a'));
    ASSERT_EQ(VersionsOf(set, InRoot("sub\\b.txt")).size(), 1u);
    EXPECT_EQ(VersionsOf(set, InRoot("sub\\b.txt"))[0].contents, "bee");
    EXPECT_EQ(VersionsOf(set, InRoot(".hidden")).size(), 1u) << "dot names are backed up";

    // Nothing changed, so the share's attributes and times match the rows.
    const JobRun second = Run();
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(std::count(second.messages.begin(), second.messages.end(), kNoFiles), 2)
        << second.Text();
    EXPECT_EQ(Set().size(), 3u);

    // A file rewritten on the share is stored again, alone.
    WriteFile(Local("sub/b.txt"), "bees");
    const JobRun third = Run();
    const std::vector<StoredVersion> after = Set();
    ASSERT_EQ(after.size(), 4u) << third.Text();
    EXPECT_EQ(VersionsOf(after, InRoot("sub\\b.txt")).size(), 2u);
}

TEST_F(ShareBackupTest, AWrongPasswordSkipsTheShareAndTheJobGoesOn) {
    WriteFile(Local("a.txt"), "on the share");
    WriteFile(source + "/local.txt", "local");
    WriteShareSettings("not-the-password", "", source);

    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.Has("Problem connecting to " + smbd_.ShareRoot() + " (13, Permission denied)"))
        << run.Text();
    EXPECT_FALSE(run.HasPrefix("Backup: " + smbd_.ShareRoot())) << run.Text();
    EXPECT_FALSE(run.HasPrefix("Problem disconnecting")) << run.Text();
    EXPECT_TRUE(run.Has("Backup: " + Stored(source))) << run.Text();
    const std::vector<StoredVersion> set = Set();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].file, Stored(source + "/local.txt"));
}

TEST_F(ShareBackupTest, AShareThatGoesAwayEndsItsSourceAndLeavesTheSetSound) {
    constexpr int kFiles = 6;
    constexpr size_t kSize = 6 << 20;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(Local("f" + std::to_string(i) + ".bin"), Noise(kSize, 17u + i));
    WriteShareSettings(smbd_.password());

    // Stops the server once the run has stored its first megabytes.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        const std::string blobFile = backup + "/Daily_files1.kdb";
        while (!done) {
            struct stat st {};
            if (stat(blobFile.c_str(), &st) == 0 && st.st_size > (2 << 20)) {
                smbd_.Stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const JobRun broken = Run();
    done = true;
    stopper.join();

    EXPECT_EQ(broken.exitCode, 3);
    EXPECT_TRUE(broken.HasPrefix("Problem reading file: " + smbd_.ShareRoot()) ||
                broken.HasPrefix("Problem opening file: " + smbd_.ShareRoot()))
        << broken.Text();
    EXPECT_TRUE(broken.Has("Job 'Daily' finished")) << broken.Text();
    EXPECT_EQ(broken.messages.back(), "Done");

    // Every row reads back, and holds the first bytes of its file.
    const std::vector<StoredVersion> partial = Set();
    EXPECT_LT(partial.size(), static_cast<size_t>(kFiles));
    uint64_t complete = 0;
    for (const StoredVersion& v : partial) {
        EXPECT_EQ(v.problem, "") << v.file;
        EXPECT_EQ(v.contentsSize, static_cast<uint64_t>(uint64_t{v.row.fileSize})) << v.file;
        const std::string name = v.file.substr(v.file.rfind('\\') + 1);
        EXPECT_TRUE(ReadFile(Local(name)).compare(0, v.contents.size(), v.contents) == 0) << v.file;
        if (v.contentsSize == kSize) ++complete;
    }
    EXPECT_LT(complete, static_cast<uint64_t>(kFiles));

    // With the server back, the next run stores what is missing.
    std::string error;
    ASSERT_TRUE(smbd_.Restart(error)) << error;
    const JobRun next = Run();
    EXPECT_FALSE(next.HasPrefix("Problem")) << next.Text();
    const std::vector<StoredVersion> set = Set();
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        bool whole = false;
        for (const StoredVersion& v : VersionsOf(set, InRoot(name)))
            whole = whole || (v.problem.empty() && v.contentsSize == kSize &&
                              v.contents == ReadFile(Local(name)));
        EXPECT_TRUE(whole) << name;
    }
}
