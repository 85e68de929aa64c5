// Deletions recorded by real runs of keldra, and keldra-tool's list and
// restore following them as of a moment.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "engine/set/extra_table.h"
#include "recordstore/cmydb.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

constexpr const char* kZone = "XYZ-2";
constexpr long kOldWrite = 1700000000;   // 2023-11-14 22:13:20 UTC
constexpr long kNewWrite = 1710000000;   // 2024-03-09 16:00:00 UTC
constexpr const char* kBetweenLocal = "2024-01-01 12:00:00";

class DeletionTest : public BackupJobTest {
protected:
    ProcessResult Tool(const std::vector<std::string>& args) {
        return RunInHome(KELDRA_TOOL_BINARY, args, {{"TZ", kZone}});
    }

    // The paths `list` prints (directories with their trailing backslash),
    // relative to the source.
    std::vector<std::string> Listed(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"list", CatalogPath(), "--stored"};
        args.insert(args.end(), more.begin(), more.end());
        const ProcessResult result = Tool(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> paths;
        std::istringstream in(result.out);
        const std::string root = Stored(source) + "\\";
        for (std::string line; std::getline(in, line);) {
            const std::string path = line.substr(0, line.find('\t'));
            if (path.compare(0, root.size(), root) == 0 && path.size() > root.size())
                paths.push_back(path.substr(root.size()));
        }
        return paths;
    }

    // The deletion entries of the set's extra table, as "path@stamp"; the
    // runs' own entries and the versions' metadata are left out.
    std::vector<std::string> Deletions() const {
        std::vector<std::string> found;
        CMyDB extra;
        if (!extra.OpenDB((backup + "/Daily_extra.kdb").c_str(), DB_MODE_SHARED | DB_MODE_READ)) return found;
        EXPECT_TRUE(HasExtraLayout(extra));
        for (bool more = extra.GetFirst(0); more; more = extra.GetNext(0)) {
            ExtraEntry entry;
            std::string error;
            EXPECT_TRUE(ReadExtraEntry(extra, entry, error)) << error;
            if (entry.kind != ExtraKind::Deletion) continue;
            EXPECT_NE(entry.changeDate, 0u);
            found.push_back(entry.file + "@" + std::to_string(entry.stamp));
        }
        return found;
    }

    void Write(const std::string& relative, const std::string& contents, long when) {
        WriteFile(source + "/" + relative, contents);
        SetModifyTime(source + "/" + relative, when);
    }
};

}  // namespace

// A file deleted and made again, a directory removed with what it held: the
// run after each records the paths it no longer finds, once; list and
// restore leave them out as of now and keep them as of a moment before.
TEST_F(DeletionTest, DeletedFilesAndDirectoriesAreGoneAsOfNowAndThereBefore) {
    MakeDirectories(source + "/d/sub");
    Write("a.txt", "first", kOldWrite);
    Write("keep.txt", "kept", kOldWrite);
    Write("d/x.txt", "x", kOldWrite);
    Write("d/sub/y.txt", "y", kOldWrite);
    SetModifyTime(source + "/d/sub", kOldWrite);  // as of a moment, a directory exists once modified
    SetModifyTime(source + "/d", kOldWrite);
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(Deletions().empty());

    std::filesystem::remove(source + "/a.txt");
    std::filesystem::remove_all(source + "/d");
    const JobRun second = Run();
    ASSERT_EQ(second.exitCode, 0) << second.Text();
    const std::vector<std::string> recorded = Deletions();
    EXPECT_EQ(recorded.size(), 5u) << "a.txt, d, d\\sub and both files";
    EXPECT_EQ(Listed(), std::vector<std::string>{"keep.txt"});
    const std::vector<std::string> before = {"a.txt", "d\\", "d\\sub\\", "d\\sub\\y.txt", "d\\x.txt", "keep.txt"};
    EXPECT_EQ(Listed({"--as-of", kBetweenLocal}), before);
    const ProcessResult versions = Tool({"list", CatalogPath(), "--versions", "--stored", Stored(source + "/a.txt")});
    EXPECT_NE(versions.out.find(Stored(source + "/a.txt") + "\t0\t0\t"), std::string::npos) << versions.out;
    EXPECT_EQ(versions.out.substr(versions.out.size() - 8), "deleted\n") << versions.out;
    // The runs the set records, and what changed from the first to the second.
    const ProcessResult runs = Tool({"changes", CatalogPath()});
    ASSERT_EQ(runs.exitCode, 0) << runs.err;
    EXPECT_EQ(std::count(runs.out.begin(), runs.out.end(), '\n'), 2) << runs.out;
    EXPECT_EQ(runs.out.substr(0, 2), "1\t");
    const ProcessResult changes = Tool({"changes", CatalogPath(), "1", "2", "--stored"});
    ASSERT_EQ(changes.exitCode, 0) << changes.err;
    for (const std::string& line : {"deleted\t" + Stored(source + "/a.txt") + "\t5\t0\n",
                                    "deleted\t" + Stored(source + "/d/sub") + "\\\t0\t0\n",
                                    "deleted\t" + Stored(source + "/d/x.txt") + "\t1\t0\n"})
        EXPECT_NE(changes.out.find(line), std::string::npos) << line << " in\n" << changes.out;
    EXPECT_EQ(changes.out.find("keep.txt"), std::string::npos) << changes.out;
    EXPECT_EQ(Tool({"changes", CatalogPath(), "1", "3"}).exitCode, 2) << "no third run yet";

    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Deletions(), recorded) << "a path already recorded gone is not recorded again";

    // A salvaged set keeps what the extra table records.
    TempDir salvaged;
    const ProcessResult salvage = Tool({"salvage", CatalogPath(), salvaged.path()});
    ASSERT_EQ(salvage.exitCode, 0) << salvage.err;
    const ProcessResult fromSalvaged = Tool({"list", salvaged.path() + "/Daily_catalog.kdb", "--stored"});
    EXPECT_EQ(fromSalvaged.out.find("a.txt"), std::string::npos) << fromSalvaged.out;
    EXPECT_NE(fromSalvaged.out.find("keep.txt"), std::string::npos) << fromSalvaged.out;

    TempDir now, then;
    ProcessResult restore = Tool({"restore", CatalogPath(), "--to", now.path(), Stored(source) + "\\"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_TRUE(std::filesystem::exists(now.path() + source + "/keep.txt"));
    EXPECT_FALSE(std::filesystem::exists(now.path() + source + "/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(now.path() + source + "/d"));
    restore = Tool({"restore", CatalogPath(), "--to", then.path(), "--as-of", kBetweenLocal, Stored(source) + "\\"});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(ReadFile(then.path() + source + "/a.txt"), "first");
    EXPECT_EQ(ReadFile(then.path() + source + "/d/sub/y.txt"), "y");

    // Made again and changed: there as of now, in its newest version.
    Write("a.txt", "second", kNewWrite);
    ASSERT_EQ(Run().exitCode, 0);
    Write("a.txt", "third one", kNewWrite + 60);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a.txt", "keep.txt"}));
    EXPECT_EQ(Deletions(), recorded);
    TempDir later;
    restore = Tool({"restore", CatalogPath(), "--to", later.path(), Stored(source + "/a.txt")});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(ReadFile(later.path() + source + "/a.txt"), "third one");
    // Deleted once more: gone again, with a second entry.
    std::filesystem::remove(source + "/a.txt");
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Deletions().size(), 6u);
    EXPECT_EQ(Listed(), std::vector<std::string>{"keep.txt"});
}

// A directory moved away and back holds files that did not change at all:
// they are stored again, or their deletion would hide them.
TEST_F(DeletionTest, FilesBackAsTheyWereAreThereAgain) {
    MakeDirectories(source + "/d");
    Write("d/f.txt", "f", kOldWrite);
    TempDir away;
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    std::filesystem::rename(source + "/d", away.path() + "/d");
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(Listed().empty());
    std::filesystem::rename(away.path() + "/d", source + "/d");
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"d\\", "d\\f.txt"}));
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(VersionsOf(Set(), Stored(source + "/d/f.txt")).size(), 2u) << "stored again once, not every run";
}

// A directory that became a file of the same name: what was below it is
// gone, the name is not.
TEST_F(DeletionTest, WhatWasBelowADirectoryThatBecameAFileIsGone) {
    MakeDirectories(source + "/x");
    Write("x/inner.txt", "i", kOldWrite);
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    std::filesystem::remove_all(source + "/x");
    Write("x", "now a file", kNewWrite);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_EQ(Listed(), std::vector<std::string>{"x"});
}

// A directory the run cannot list keeps everything below it: what it holds
// is unknown, not gone.
TEST_F(DeletionTest, NothingBelowADirectoryThatCouldNotBeListedIsDeleted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    MakeDirectories(source + "/locked/inner");
    Write("locked/inner/f.txt", "f", kOldWrite);
    Write("open.txt", "o", kOldWrite);
    for (const std::string& directory : {home.path(), source, backup}) chmod(directory.c_str(), 0777);
    WriteSettings({SelectionOf(source)});
    chmod((home / "keldra.ini").c_str(), 0644);
    ASSERT_EQ(Run({"-J", "1"}, 65534).exitCode, 0);
    chmod((source + "/locked").c_str(), 0);
    const JobRun run = Run({"-J", "1"}, 65534);
    chmod((source + "/locked").c_str(), 0755);
    if (run.exitCode == 126 || run.exitCode == 127)
        GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
    EXPECT_TRUE(run.HasPrefix("Cannot list " + Stored(source + "/locked"))) << run.Text();
    EXPECT_TRUE(Deletions().empty());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"locked\\", "locked\\inner\\", "locked\\inner\\f.txt", "open.txt"}));
}

// A run that stores nothing goes through the catalog's rows in step with the
// walk: a path gone first or last in a directory, or between a directory's
// last row and the next name of its parent, is found all the same, and
// nothing else is taken for gone.
TEST_F(DeletionTest, PathsGoneAtTheEdgesOfDirectoriesAreFoundInARunThatStoresNothing) {
    MakeDirectories(source + "/p/q");
    for (const char* file : {"p/a.txt", "p/b.txt", "p/c.txt", "p/q/m.txt", "p/q/n.txt", "p/r.txt", "z.txt"})
        Write(file, file, kOldWrite);
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(Deletions().empty()) << "an unchanged tree has nothing gone";

    for (const char* file : {"p/a.txt", "p/q/n.txt", "p/r.txt"}) std::filesystem::remove(source + "/" + file);
    const JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    std::vector<std::string> gone;
    for (const std::string& entry : Deletions()) gone.push_back(entry.substr(0, entry.rfind('@')));
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{Stored(source + "/p/a.txt"), Stored(source + "/p/q/n.txt"),
                                              Stored(source + "/p/r.txt")}));
}
