// The walk against a tree that changes under it: a directory swapped for a
// link to a place outside the selection, over and over while a slowed run
// goes on (on one thread and with the listings made ahead), never leads the
// run there; a file rewritten in place while it is read is stored as a state
// it had, or logged as changed, left out, and stored again by the next run.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>

#include "engine/set/catalog_record.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// A child process that does `work` in a loop until it is ended, as the user
// `uid` when given (the test then runs as root).
class LoopingChild {
public:
    template <typename Work>
    LoopingChild(int uid, Work work) {
        pid_ = fork();
        if (pid_ != 0) return;
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        for (;;) work();
    }
    ~LoopingChild() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

void WriteFileIn(const std::string& path, const std::string& contents) {
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFile(path, contents);
}

// `head`, then a hole to 1 MiB: stored as its data ranges.
void WriteSparse(const std::string& path, const std::string& head) {
    WriteFileIn(path, head);
    truncate(path.c_str(), 1 << 20);
}

void ChownTree(const std::string& root, int uid) {
    lchown(root.c_str(), uid, uid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        lchown(entry.path().c_str(), uid, uid);
}

struct SwapCase {
    int threads;
    bool rootOnlyTarget;  // the link leads to a directory only root may read, swapped by another user
};

void PrintTo(const SwapCase& swap, std::ostream* out) {
    *out << swap.threads << " threads" << (swap.rootOnlyTarget ? ", root-only target" : "");
}

class WalkSwapTest : public BackupJobTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(WalkSwapTest, ADirectorySwappedForALinkNeverLeadsOutsideTheSelection) {
    const SwapCase swap = GetParam();
    if (swap.rootOnlyTarget && geteuid() != 0) GTEST_SKIP() << "needs root to swap as another user";
    const int swapper = swap.rootOnlyTarget ? 65534 : -1;
    const std::string outside = home / "outside";
    for (int i = 0; i < 10; ++i) WriteFileIn(outside + "/SECRET" + std::to_string(i), "secret");
    WriteFileIn(outside + "/deeper/SECRET", "secret");
    // Names the inside has too, with an attribute and a sparse file: what a
    // read by path after the swap would take from outside.
    for (int i = 0; i < 10; ++i) {
        const std::string name = outside + "/f" + std::to_string(i);
        WriteFileIn(name, "secret");
        ASSERT_EQ(setxattr(name.c_str(), "user.secret", "1", 1, 0), 0) << std::strerror(errno);
    }
    WriteSparse(outside + "/sparse", "secret");
    // A directory's and a link's attributes too (only root may give a link
    // one).
    MakeDirectories(outside + "/sub");
    ASSERT_EQ(setxattr((outside + "/sub").c_str(), "user.secret", "1", 1, 0), 0) << std::strerror(errno);
    ASSERT_EQ(symlink(outside.c_str(), (outside + "/ln").c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(lsetxattr((outside + "/ln").c_str(), "trusted.secret", "1", 1, 0), 0) << std::strerror(errno);
    }
    const std::string swapped = source + "/user";
    for (int i = 0; i < 40; ++i) WriteFileIn(swapped + "/docs/f" + std::to_string(i), "inside");
    WriteSparse(swapped + "/docs/sparse", "inside");
    WriteFileIn(swapped + "/docs/sub/g", "inside");
    ASSERT_EQ(symlink(outside.c_str(), (swapped + "/docs/ln").c_str()), 0);
    for (int i = 0; i < 20; ++i) WriteFileIn(source + "/z/f" + std::to_string(i), "inside");
    ASSERT_EQ(symlink(outside.c_str(), (swapped + "/docs.link").c_str()), 0);
    if (swap.rootOnlyTarget) {
        chmod(outside.c_str(), 0700);
        chmod(home.path().c_str(), 0755);
        chmod(source.c_str(), 0755);
        ChownTree(swapped, swapper);
    }
    WriteSettings({SelectionOf(source)}, kEveryDayNoRotation,
                  "[Options]\nThreads=" + std::to_string(swap.threads) + "\n");
    runEnvironment["KELDRA_TEST_PAUSE_PER_FILE_MS"] = "2";

    const std::string docs = swapped + "/docs", link = swapped + "/docs.link";
    const std::string storedLink = Stored(link);
    int swapsSeen = 0;  // runs that met the directory under the link's name
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove_all(backup);
        MakeDirectories(backup);
        LoopingChild swapping(swapper, [&] {
            renameat2(AT_FDCWD, docs.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        });
        const JobRun run = Run();
        swapping.Stop();
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.Text();
        bool swapSeen = run.Text().find("it changed while the backup ran") != std::string::npos;
        for (const StoredVersion& version : AllRows()) {
            EXPECT_EQ(version.file.find("SECRET"), std::string::npos) << version.file << "\n" << run.Text();
            if (version.file.rfind(storedLink + "\\", 0) == 0) swapSeen = true;
            for (const auto& attribute : version.extra.attributes)
                EXPECT_EQ(attribute.name.find(".secret"), std::string::npos) << version.file << "\n" << run.Text();
            if (version.row.attributes & kLinkRowBit) {
                EXPECT_EQ(version.contents, outside) << version.file;
            } else if (version.file.size() > 7 && version.file.substr(version.file.size() - 7) == "\\sparse") {
                EXPECT_EQ(version.contents.substr(0, 6), "inside") << version.file;
            } else if (!(version.row.attributes & kDirectoryRowBit)) {
                EXPECT_EQ(version.contents, "inside") << version.file;
            }
        }
        swapsSeen += swapSeen;
    }
    EXPECT_GT(swapsSeen, 0) << "the tree was never swapped during a run";
}

INSTANTIATE_TEST_SUITE_P(Threads, WalkSwapTest,
                         ::testing::Values(SwapCase{1, false}, SwapCase{4, false}, SwapCase{1, true},
                                           SwapCase{4, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.threads) + "Threads" +
                                    (info.param.rootOnlyTarget ? "RootOnly" : "");
                         });

// Generation g of the file is every block written with the byte g, block by
// block from the start, so each state it has is blocks of g followed by
// blocks of g - 1.
bool IsAStateItHad(const std::string& contents) {
    if (contents.empty()) return false;
    size_t step = contents.find_first_not_of(contents[0]);
    if (step == std::string::npos) return true;
    const char next = static_cast<char>(contents[0] - 1);
    return contents[step] == next && contents.find_first_not_of(next, step) == std::string::npos;
}

void SetModifyTimeOfRow(const std::string& native, uint64_t fileTime) {
    const uint64_t unix100ns = fileTime - 116444736000000000ull;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unix100ns / 10000000);
    times[1].tv_nsec = static_cast<long>(unix100ns % 10000000 * 100);
    utimensat(AT_FDCWD, native.c_str(), times, 0);
}

class RewriteTest : public BackupJobTest, public ::testing::WithParamInterface<int> {};

TEST_P(RewriteTest, AFileRewrittenInPlaceIsStoredAsAStateItHadOrLeftOutAndStoredNextTime) {
    constexpr size_t kBlock = 64 * 1024;
    const std::map<std::string, size_t> sizes = {{"/large.bin", 8 << 20}, {"/small.bin", 4 * kBlock}};
    for (const auto& [name, size] : sizes) WriteFile(source + name, std::string(size, '\0'));
    WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nThreads=" + std::to_string(GetParam()) + "\n");
    std::vector<std::unique_ptr<LoopingChild>> writers;
    for (const auto& [name, size] : sizes) {
        const std::string path = source + name;
        const size_t blocks = size / kBlock;
        writers.push_back(std::make_unique<LoopingChild>(-1, [path, blocks] {
            static unsigned char generation = 0;
            ++generation;
            const std::string block(kBlock, static_cast<char>(generation));
            const int fd = open(path.c_str(), O_WRONLY);
            for (size_t i = 0; i < blocks; ++i) {
                if (pwrite(fd, block.data(), kBlock, static_cast<off_t>(i * kBlock)) < 0) _exit(3);
                usleep(100);
            }
            close(fd);
        }));
    }
    usleep(50000);
    const JobRun first = Run();
    for (auto& writer : writers) writer->Stop();
    ASSERT_TRUE(first.exitCode == 0 || first.exitCode == 3) << first.Text();
    const std::vector<StoredVersion> set = Set();
    int leftOut = 0;
    for (const auto& [name, size] : sizes) {
        const std::string stored = Stored(source + name);
        const std::vector<StoredVersion> versions = VersionsOf(set, stored);
        ASSERT_EQ(versions.size(), 1u) << stored << "\n" << first.Text();
        const StoredVersion& version = versions[0];
        const bool changed = first.HasPrefix("File changed while it was read: " + stored + ";");
        EXPECT_EQ(changed, (version.row.attributes & kChangedWhileReadBit) != 0) << stored;
        if (changed) {
            ++leftOut;
            // Even with the times of its row back, the next run stores it again.
            SetModifyTimeOfRow(source + name, version.row.modifyDate);
        } else {
            EXPECT_EQ(version.contents.size(), size);
            EXPECT_TRUE(IsAStateItHad(version.contents)) << stored << " was stored torn";
        }
    }
    EXPECT_TRUE(first.HasPrefix(std::to_string(2 - leftOut) + " Files, ")) << first.Text();
    EXPECT_EQ(first.exitCode, leftOut > 0 ? 3 : 0) << "a file stored as read is left out";

    const JobRun second = Run();
    ASSERT_EQ(second.exitCode, 0) << second.Text();
    for (const auto& [name, size] : sizes) {
        const std::vector<StoredVersion> versions = VersionsOf(Set(), Stored(source + name));
        ASSERT_FALSE(versions.empty());
        const bool leftOutFirst = (versions.front().row.attributes & kChangedWhileReadBit) != 0;
        if (leftOutFirst) {
            EXPECT_EQ(versions.size(), 2u) << name << " was not stored again";
        }
        EXPECT_EQ(versions.back().contents, ReadFile(source + name)) << name;
        EXPECT_EQ(versions.back().row.attributes & kChangedWhileReadBit, 0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, RewriteTest, ::testing::Values(1, 3),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// A file that grew after the walk listed it and held still while read is
// not read again (the run reads up to its listed size): it is stored as
// read, logged and left out, and the next run stores it whole.
TEST_F(BackupJobTest, AFileThatGrewBeforeItWasReadIsLeftOutAndStoredNextTime) {
    for (int i = 1; i <= 5; ++i) WriteFile(source + "/a" + std::to_string(i), "first");
    WriteFile(source + "/z", "listed");
    WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Options]\nThreads=1\n");
    runEnvironment["KELDRA_TEST_PAUSE_PER_FILE_MS"] = "200";
    const std::string status = backup + "/Daily.status", grown = source + "/z";
    const std::string atAFile = "Current=" + Stored(source + "/a");
    const pid_t appender = fork();
    if (appender == 0) {
        // Once the run is at the files before it (the directory is listed),
        // the last one grows.
        for (int i = 0; i < 2000 && ReadFile(status).find(atAFile) == std::string::npos; ++i) usleep(2000);
        std::FILE* out = std::fopen(grown.c_str(), "a");
        std::fputs(" and grown", out);
        std::fclose(out);
        _exit(0);
    }
    const JobRun first = Run();
    waitpid(appender, nullptr, 0);
    ASSERT_EQ(first.exitCode, 3) << first.Text();
    const std::string stored = Stored(grown);
    EXPECT_TRUE(first.HasPrefix("File changed while it was read: " + stored + ";")) << first.Text();
    EXPECT_TRUE(first.HasPrefix("5 Files, ")) << first.Text();
    std::vector<StoredVersion> versions = VersionsOf(Set(), stored);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].contents, "listed");
    EXPECT_NE(versions[0].row.attributes & kChangedWhileReadBit, 0);

    runEnvironment.clear();
    const JobRun second = Run();
    versions = VersionsOf(Set(), stored);
    ASSERT_EQ(versions.size(), 2u) << second.Text();
    EXPECT_EQ(versions[1].contents, "listed and grown");
    EXPECT_EQ(versions[1].row.attributes & kChangedWhileReadBit, 0);
}

// A large file cut short after it was listed ends its stream with the block
// that came short; the blocks planned after it hold nothing of it, whether
// one thread reads the file or the workers read its blocks. A zstd job's
// frame, whose header says the listed size, cannot end: the file is read
// again into zlib blocks, with one line.
class ShrunkLargeFileTest : public BackupJobTest, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(ShrunkLargeFileTest, KeepsWhatWasReadAsOneStream) {
    const auto [threads, zstd] = GetParam();
    for (int i = 1; i <= 3; ++i) WriteFile(source + "/a" + std::to_string(i), "first");
    // Noise, then words that compress (primed with the noise before them);
    // for zstd words first, over the size of a frame made whole.
    const std::string contents =
        zstd ? TextBytes(9 << 20, 2) : NoiseBytes(1 << 20, 1) + TextBytes(5 << 20, 2);
    const size_t kept = (1 << 20) + 300000;
    WriteFile(source + "/z", contents);
    WriteSettings({SelectionOf(source)}, kEveryDayNoRotation,
                  "[Job1]\nDirectory=" + backup + "\n" + (zstd ? "Compression=zstd\n" : "") +
                      "[Options]\nThreads=" + std::to_string(threads) + "\n",
                  false);
    runEnvironment["KELDRA_TEST_PAUSE_PER_FILE_MS"] = "200";
    const std::string status = backup + "/Daily.status", shrunk = source + "/z";
    const std::string atAFile = "Current=" + Stored(source + "/a");
    const pid_t cutter = fork();
    if (cutter == 0) {
        for (int i = 0; i < 2000 && ReadFile(status).find(atAFile) == std::string::npos; ++i) usleep(2000);
        _exit(truncate(shrunk.c_str(), static_cast<off_t>(kept)) == 0 ? 0 : 1);
    }
    const JobRun run = Run();
    int cut = -1;
    waitpid(cutter, &cut, 0);
    ASSERT_EQ(cut, 0);
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    const std::string stored = Stored(shrunk);
    EXPECT_TRUE(run.HasPrefix("File shrank while it was read: " + stored + "; its first " +
                              std::to_string(kept) + " bytes were stored"))
        << run.Text();
    EXPECT_EQ(std::count_if(run.messages.begin(), run.messages.end(),
                            [](const std::string& line) { return line.find("File shrank") != std::string::npos; }),
              1) << run.Text();
    const std::vector<StoredVersion> versions = VersionsOf(Set(), stored);
    ASSERT_EQ(versions.size(), 1u) << run.Text();
    EXPECT_EQ(versions[0].problem, "");
    EXPECT_EQ(versions[0].row.compressed, 1);
    EXPECT_TRUE(versions[0].contents == contents.substr(0, kept)) << versions[0].contents.size();
}

INSTANTIATE_TEST_SUITE_P(Threads, ShrunkLargeFileTest,
                         ::testing::Values(std::pair{1, false}, std::pair{3, false}, std::pair{1, true},
                                           std::pair{3, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "Threads" + (info.param.second ? "Zstd" : "");
                         });

// A selection that is itself a link is stored as that link; a link on the
// way to a selection is followed only when root or the running user owns it.
TEST_F(BackupJobTest, ASelectionThatIsALinkIsStoredAsTheLinkAndUntrustedLinksOnTheWayAreRefused) {
    const std::string outside = home / "outside";
    WriteFileIn(outside + "/sub/SECRET", "secret");
    ASSERT_EQ(symlink(outside.c_str(), (source + "/root-link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (source + "/user-link").c_str()), 0);
    const bool root = geteuid() == 0;
    if (root) lchown((source + "/user-link").c_str(), 65534, 65534);
    const struct {
        const char* below;   // the selection, below the source
        const char* stored;  // the one row expected, below the source; null: none
    } cases[] = {
        {"/root-link", "/root-link"},
        {"/root-link/sub", "/root-link/sub"},
        {"/user-link/sub", root ? nullptr : "/user-link/sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below);
        std::filesystem::remove_all(backup);
        MakeDirectories(backup);
        WriteSettings({SelectionOf(source + c.below)});
        const JobRun run = Run();
        EXPECT_EQ(run.exitCode, c.stored ? 0 : 3) << run.Text();
        std::vector<std::string> files;
        for (const StoredVersion& version : AllRows()) files.push_back(version.file);
        if (!c.stored) {
            EXPECT_TRUE(files.empty()) << run.Text();
            EXPECT_TRUE(run.HasPrefix("Skipped " + Stored(source + c.below) + ": the way to it goes through " +
                                      Stored(source + "/user-link") + ", a symbolic link"))
                << run.Text();
            continue;
        }
        const std::string top = Stored(source + c.stored);
        if (std::string(c.below) == "/root-link") {
            // The link's own row, its text: not what it points to.
            ASSERT_EQ(files, std::vector<std::string>{top}) << run.Text();
            EXPECT_EQ(AllRows()[0].contents, outside);
        } else {
            EXPECT_EQ(files, (std::vector<std::string>{top, top + "\\SECRET"})) << run.Text();
        }
    }
}

// Selection values as a hand-edited settings file may hold them: a run
// walks them by their plain path, or refuses them, and says which.
TEST_F(BackupJobTest, SelectionsWithEmptyOrDotComponentsRunByTheirPlainPathOrNotAtAll) {
    WriteFileIn(source + "/a/f", "f");
    WriteFileIn(home / "outside/SECRET", "secret");
    const std::string plain = SelectionOf(source + "/a");
    const std::string tail = plain.substr(2);  // below "1,"
    const struct {
        std::string selection;
        bool walked;
    } cases[] = {
        {plain + "\\", true},
        {"1," + std::string("\\") + tail, true},
        {"1," + std::regex_replace(tail, std::regex("\\\\"), "\\\\.\\\\"), true},
        {"1," + std::regex_replace(tail, std::regex("\\\\"), "\\\\\\\\"), true},
        {plain + "\\..\\..\\outside", false},
        {plain + "\\..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        std::filesystem::remove_all(backup);
        MakeDirectories(backup);
        WriteSettings({c.selection});
        const JobRun run = Run();
        EXPECT_EQ(run.exitCode, c.walked ? 0 : 3) << run.Text();
        const std::string wanted = c.walked ? "is backed up as " + tail : "has a '..' component";
        EXPECT_NE(run.Text().find(wanted), std::string::npos) << run.Text();
        const std::vector<StoredVersion> rows = AllRows();
        if (c.walked) {
            ASSERT_EQ(rows.size(), 2u) << run.Text();
            EXPECT_EQ(rows[0].file, Stored(source + "/a"));
            EXPECT_EQ(rows[1].file, Stored(source + "/a/f"));
        } else {
            EXPECT_TRUE(rows.empty()) << run.Text();
        }
    }
}

}  // namespace
