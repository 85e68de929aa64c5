// Whole trees backed up by the real keldra and restored by the real
// keldra-tool below another directory, then compared with the source:
// bytes, link texts, modification times, permission bits, directories.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::MakeDirectories;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// What the comparison looks at for one entry, by lstat.
struct EntryState {
    unsigned type = 0;
    unsigned mode = 0;
    int64_t modifiedSeconds = 0;
    long modified100ns = 0;  // the stored times have 100 ns steps
    std::string linkText;

    bool operator==(const EntryState& o) const {
        return type == o.type && mode == o.mode && modifiedSeconds == o.modifiedSeconds &&
               modified100ns == o.modified100ns && linkText == o.linkText;
    }
};

std::ostream& operator<<(std::ostream& out, const EntryState& s) {
    return out << "type " << std::oct << s.type << " mode " << s.mode << std::dec << " mtime "
               << s.modifiedSeconds << "." << s.modified100ns << " link '" << s.linkText << "'";
}

std::map<std::string, EntryState> StatesBelow(const std::string& root) {
    std::map<std::string, EntryState> states;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        EntryState state;
        state.type = st.st_mode & S_IFMT;
        state.mode = st.st_mode & 07777;
        state.modifiedSeconds = st.st_mtim.tv_sec;
        state.modified100ns = st.st_mtim.tv_nsec / 100;
        if (S_ISLNK(st.st_mode)) state.linkText = fs::read_symlink(it->path()).string();
        // Lexically: a link must not be resolved to name its entry.
        states[it->path().lexically_relative(root).string()] = state;
    }
    return states;
}

[[maybe_unused]] void ExpectSameStates(const std::string& source, const std::string& restored) {
    const auto expected = StatesBelow(source);
    const auto actual = StatesBelow(restored);
    for (const auto& [name, state] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing: " << name;
            continue;
        }
        EXPECT_EQ(found->second, state) << name;
    }
    for (const auto& [name, state] : actual)
        EXPECT_TRUE(expected.count(name)) << "restored but not in the source: " << name;
}

// Bytes, link texts and the entries themselves, by diff.
[[maybe_unused]] void ExpectSameContents(const std::string& source, const std::string& restored,
                        const std::vector<std::string>& excluded = {}) {
    std::vector<std::string> argv = {"/usr/bin/diff", "-r", "--no-dereference", "-q"};
    for (const std::string& pattern : excluded) {
        argv.push_back("-x");
        argv.push_back(pattern);
    }
    argv.push_back(source);
    argv.push_back(restored);
    const ProcessResult diff = RunProcess(argv);
    EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
}

[[maybe_unused]] void SetTimes(const std::string& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RoundTrip : public testing_support::BackupJobTest {
protected:
    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }
};

#ifndef KELDRA_LARGE_FILE
TEST_F(RoundTrip, AHomeLikeTreeComesBackWhole) {
    const std::string ann = source + "/ann";
    MakeDirectories(ann + "/.config/app");
    MakeDirectories(ann + "/.ssh");
    MakeDirectories(ann + "/Downloads");
    MakeDirectories(ann + "/docs/deep");
    WriteFile(ann + "/.bashrc", "alias ll='ls -l'\n");
    WriteFile(ann + "/.config/app/settings.ini", "[a]\nb=c\n");
    WriteFile(ann + "/.ssh/id_ed25519", "private key");
    WriteFile(ann + "/docs/report.txt", std::string(300000, 'r'));
    WriteFile(ann + "/docs/deep/script.sh", "#!/bin/sh\necho hi\n");
    WriteFile(ann + "/docs/older.txt", "first version");
    fs::create_symlink("docs/report.txt", ann + "/relative");
    fs::create_symlink(ann + "/docs/deep", ann + "/absolute-to-directory");
    fs::create_symlink("../nowhere/at/all", ann + "/docs/dangling");
    fs::create_directory_symlink("docs", ann + "/docs-link");
    // 3 GiB with nothing written: stored as a few MB.
    {
        const int fd = ::open((ann + "/disk.img").c_str(), O_WRONLY | O_CREAT, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, (3LL << 30) - 3), 3);
        ::close(fd);
    }
    ::chmod((ann + "/.ssh").c_str(), 0700);
    ::chmod((ann + "/.ssh/id_ed25519").c_str(), 0600);
    ::chmod((ann + "/docs/deep/script.sh").c_str(), 0750);
    ::chmod((ann + "/Downloads").c_str(), 0751);
    WriteSettings({SelectionOf(ann)});

    // Times of whole seconds, directories last, as a restore sets them.
    long when = 1760000000;
    for (const auto& [name, state] : StatesBelow(ann))
        if (state.type != S_IFDIR) SetTimes(ann + "/" + name, when++);
    SetTimes(ann + "/docs/older.txt", 1760100000);
    for (const char* dir : {"/.config/app", "/.config", "/.ssh", "/Downloads", "/docs/deep", "/docs", ""})
        SetTimes(ann + dir, when++);
    ASSERT_EQ(Run().exitCode, 0);

    // A new version whose modification time went backwards (cp -p).
    WriteFile(ann + "/docs/older.txt", "second version, older time");
    SetTimes(ann + "/docs/older.txt", 1750000000);
    SetTimes(ann + "/docs", 1760200000);
    ASSERT_EQ(Run().exitCode, 0);
    const size_t rows = Set().size();

    const testing_support::JobRun again = Run();
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_EQ(Set().size(), rows) << "a second run stores nothing\n" << again.Text();

    TempDir target;
    const ProcessResult restored = Tool({"restore", CatalogPath(), "--to", target.path(), Stored(ann) + "\\"});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << LogText();
    const std::string back = target.path() + ann;
    ExpectSameContents(ann, back);
    ExpectSameStates(ann, back);
    EXPECT_EQ(testing_support::ReadFile(back + "/docs/older.txt"), "second version, older time");
}

TEST_F(RoundTrip, EtcComesBackAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read all of /etc";
    WriteSettings({"1,etc"});
    // Other tests add and remove users meanwhile: a file that changes or goes
    // while the run reads it is left out (exit 3) and excepted below.
    const testing_support::JobRun run = Run();
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.Text();
    TempDir target;
    const ProcessResult restored = Tool({"restore", CatalogPath(), "--to", target.path(), "C:\\etc\\"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    // Other tests add and remove users meanwhile.
    ExpectSameContents("/etc", target.path() + "/etc",
                       {"passwd*", "shadow*", "group*", "gshadow*", "subuid*", "subgid*"});
}

#else
// An incompressible file over 2^31 bytes: its stored bytes span three blob
// files, and it comes back byte for byte.
TEST_F(RoundTrip, AnIncompressibleFileOverTwoGibibytesComesBack) {
    // Also kept out of label-based runs that do not name it.
    if (!std::getenv("KELDRA_LARGE_FILE_TEST")) GTEST_SKIP() << "set KELDRA_LARGE_FILE_TEST=1";
    const std::string big = source + "/video.zip";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<uint64_t> block(1 << 17);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 2300; ++i) {  // 2300 MiB
            for (uint64_t& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            ASSERT_EQ(::write(fd, block.data(), block.size() * 8), ssize_t(block.size() * 8));
        }
        ::close(fd);
    }
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(fs::exists(backup + "/Daily_files3.kdb"));
    const ProcessResult verified = Tool({"verify", CatalogPath()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    TempDir target;
    const ProcessResult restored =
        Tool({"restore", CatalogPath(), "--to", target.path(), Stored(big)});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << LogText();
    const ProcessResult cmp = RunProcess({"/usr/bin/cmp", big, target.path() + big});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
}
#endif

}  // namespace
