/*
 * Checks DirectoryHandle on real directories: opening children under a link rule, creating,
 * renaming and removing entries relative to the held directory, and opening listed files. A handle
 * stays with the directory it opened, so several tests swap the name for a link afterwards and
 * check where the work lands. Calls report 0 or an errno value, and OpenListedFile also
 * kEntryChanged. The umask is shared by the whole process, so the tests that change it put it
 * back.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/directory_handle.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using platform::DirectoryHandle;
using platform::LinkRule;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A tree with a real directory, a file, and links to a directory outside.
struct LinkTree {
    // Each link belongs to the user running the test. The text "real" is resolved from the
    // directory holding the link, and the target of "dangling" is never made.
    LinkTree() {
        fs::create_directory(dir / "real");
        WriteFile(dir / "file", "x");
        fs::create_directory_symlink(outside.path(), dir / "link");
        fs::create_directory_symlink("real", dir / "relative");
        fs::create_directory_symlink(dir / "missing", dir / "dangling");
    }
    TempDir dir;
    // A separate tree, so anything that goes through "link" shows up here and not in dir.
    TempDir outside;
};

}  // namespace

TEST(DirectoryHandle, OpenChildFollowsOnlyWhatTheRuleAllows) {
    LinkTree tree;
    DirectoryHandle top;
    ASSERT_EQ(top.Open(tree.dir.path()), 0);
    // The last four names are not a single plain entry name, so they are refused with EINVAL
    // before the link rule matters.
    const struct {
        const char* name;
        LinkRule rule;
        int error;
    } cases[] = {
        {"real", LinkRule::FollowNone, 0},
        {"file", LinkRule::FollowTrusted, ENOTDIR},
        {"link", LinkRule::FollowNone, ELOOP},
        {"link", LinkRule::FollowTrusted, 0},  // made by the user running the test
        {"relative", LinkRule::FollowTrusted, 0},
        {"dangling", LinkRule::FollowTrusted, ENOENT},
        {"absent", LinkRule::FollowTrusted, ENOENT},
        {"..", LinkRule::FollowTrusted, EINVAL},
        {".", LinkRule::FollowTrusted, EINVAL},
        {"a/b", LinkRule::FollowTrusted, EINVAL},
        {"", LinkRule::FollowTrusted, EINVAL},
    };
    for (const auto& c : cases) {
        DirectoryHandle child;
        std::string failedAt;
        // The false means do not create, so "absent" gives ENOENT and no directory is made.
        EXPECT_EQ(top.OpenChild(c.name, false, c.rule, child, nullptr, &failedAt), c.error)
            << c.name;
        if (c.error != 0) {
            EXPECT_EQ(failedAt, tree.dir / c.name) << c.name;
        } else {
            // The path keeps the name that was asked for, also for a followed link.
            EXPECT_EQ(child.Path(), tree.dir / c.name);
        }
    }
    // A followed link leads where its text says; the handle is the target.
    DirectoryHandle linked;
    ASSERT_EQ(top.OpenChild("link", false, LinkRule::FollowTrusted, linked), 0);
    int error = 0;
    ASSERT_TRUE(linked.CreateFile("made", 0600, error)) << error;
    EXPECT_TRUE(fs::exists(tree.outside / "made"));
}

TEST(DirectoryHandle, CreatesMissingDirectoriesPrivatelyAndKeepsWhatItHolds) {
    TempDir dir;
    DirectoryHandle top, child;
    ASSERT_EQ(top.Open(dir.path()), 0);
    bool created = false;
    // The flag tells whether this very call made the directory: true here, false when the same
    // open is repeated below.
    ASSERT_EQ(top.OpenChild("new", true, LinkRule::FollowNone, child, &created), 0);
    EXPECT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits, so none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(top.OpenChild("new", true, LinkRule::FollowNone, child, &created), 0);
    EXPECT_FALSE(created);

    // The held directory is swapped for a link: writes still go to the
    // directory that was opened, never through the link.
    TempDir elsewhere;
    // The open handle goes along with the renamed directory, so a.txt must turn up in "moved" and
    // the link's target must stay empty.
    fs::rename(dir / "new", dir / "moved");
    fs::create_directory_symlink(elsewhere.path(), dir / "new");
    int error = 0;
    auto file = child.CreateFile("a.txt", 0640, error);
    ASSERT_TRUE(file) << error;
    file->Write("abc", 3);
    file->Close();
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(ReadFile(dir / "moved/a.txt"), "abc");
}

TEST(DirectoryHandle, FilesAndLinksAreMadeRelativeToTheHeldDirectory) {
    TempDir dir;
    DirectoryHandle top;
    ASSERT_EQ(top.Open(dir.path()), 0);
    // This mask would cut 0644 down to 0600 if the mode were only passed to the creating call.
    const mode_t oldMask = umask(077);
    int error = 0;
    auto file = top.CreateFile("f", 0644, error);
    umask(oldMask);
    ASSERT_TRUE(file) << error;
    file->Close();
    struct stat st {};
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the mode is exact, whatever the umask";
    // Creating is exclusive: an existing file is reported with EEXIST, not opened or emptied.
    EXPECT_FALSE(top.CreateFile("f", 0644, error));
    EXPECT_EQ(error, EEXIST);

    // A link replaces a file by rename; its times are its own.
    ASSERT_EQ(top.MakeLink("../somewhere", "tmp-link"), 0);
    const platform::FileTime when = platform::FileTimeFromUnix(1700000000, 0);
    // Sets the times of the link, not of its target; the Stat below must find them on an entry of
    // type Symlink.
    ASSERT_EQ(top.SetTimes("tmp-link", when, when), 0);
    ASSERT_EQ(top.Rename("tmp-link", "f"), 0);
    EXPECT_EQ(fs::read_symlink(dir / "f"), "../somewhere");
    platform::FileInfo info;
    ASSERT_EQ(top.Stat("f", info), 0);
    EXPECT_EQ(info.type, platform::EntryType::Symlink);
    EXPECT_EQ(info.lastWriteTime, when);
    EXPECT_EQ(top.Remove("f"), 0);
    // Looks at the name itself: a plain exists would follow a link and also say no for one that
    // dangles.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "f")));

    // The held directory's own mode and times.
    DirectoryHandle sub;
    ASSERT_EQ(top.OpenChild("sub", true, LinkRule::FollowNone, sub), 0);
    // The directory was made without saying what its mode should be, so 0751 can only come from
    // this call.
    ASSERT_EQ(sub.SetOwnMode(0751), 0);
    ASSERT_EQ(sub.SetOwnTimes(when, when), 0);
    ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

// Whether a link is followed depends on its owner, and that holds for links met on the way as well
// as for the name asked for.
TEST(DirectoryHandle, ALinkOfAnotherUserIsRefusedWhereverItIsMet) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
    LinkTree tree;
    constexpr uid_t kOther = 65534;
    fs::create_directory_symlink(tree.outside.path(), tree.dir / "foreign");
    // lchown changes the link; chown would follow it and change the outside directory.
    ASSERT_EQ(lchown((tree.dir / "foreign").c_str(), kOther, kOther), 0);
    // A trusted link whose text leads through the foreign one.
    fs::create_directory_symlink("foreign", tree.dir / "via");
    // With "via" owned by root, the refusal can only come from "foreign".
    ASSERT_EQ(lchown((tree.dir / "via").c_str(), 0, 0), 0);

    DirectoryHandle top, child;
    ASSERT_EQ(top.Open(tree.dir.path()), 0);
    for (const char* name : {"foreign", "via"}) {
        std::string failedAt;
        // Allowing creation does not get round the refusal: the link still gives ELOOP.
        EXPECT_EQ(top.OpenChild(name, true, LinkRule::FollowTrusted, child, nullptr, &failedAt),
                  ELOOP)
            << name;
        // For "via" the reported path is the second link, where following stopped, not the name
        // that was passed.
        EXPECT_EQ(failedAt, tree.dir / "foreign") << name;
    }
    EXPECT_EQ(top.OpenChild("link", false, LinkRule::FollowTrusted, child), 0) << "root's own";
}

TEST(DirectoryHandle, DefaultDirectoryModeFollowsTheUmask) {
    const mode_t oldMask = umask(027);
    // 0777 without the bits of 027 leaves 0750.
    EXPECT_EQ(platform::DefaultDirectoryMode(), 0750u);
    umask(oldMask);
}

// What the walk relies on: a listed entry is opened as what the listing saw,
// or reported as changed, and the held directory is listed itself.
TEST(DirectoryHandle, AListedFileOpensOnlyAsWhatTheListingSaw) {
    LinkTree tree;
    DirectoryHandle top;
    ASSERT_EQ(top.Open(tree.dir.path()), 0);
    WriteFile(tree.dir / "other", "y");
    mkfifo((tree.dir / "fifo").c_str(), 0600);
    platform::FileInfo file, other;
    ASSERT_EQ(top.Stat("file", file), 0);
    ASSERT_EQ(top.Stat("other", other), 0);
    // The inode number has to be filled in, since it is what tells two files apart here.
    EXPECT_NE(file.inode, 0u);
    // The rows all present the record of "file" under various names, so only the first can match.
    const struct {
        const char* name;
        const platform::FileInfo* listed;
        int error;
    } cases[] = {
        {"file", &file, 0},
        {"other", &file, platform::kEntryChanged},  // another file under the name
        {"link", &file, platform::kEntryChanged},   // a link, not followed
        {"real", &file, platform::kEntryChanged},   // a directory
        {"fifo", &file, platform::kEntryChanged},   // opened without blocking, refused
        {"missing", &file, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no row expects, so success must store 0.
        int error = -1;
        const auto opened = top.OpenListedFile(c.name, *c.listed, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(opened != nullptr, c.error == 0);
    }

    std::string text;
    EXPECT_EQ(top.ReadLink("relative", text), 0);
    EXPECT_EQ(text, "real");
    // readlink gives EINVAL for an entry that is not a link.
    EXPECT_EQ(top.ReadLink("file", text), EINVAL);

    // The handle keeps the directory it opened, whatever its name holds later.
    platform::FileInfo real;
    ASSERT_EQ(top.Stat("real", real), 0);
    DirectoryHandle held;
    ASSERT_EQ(top.OpenChild("real", false, LinkRule::FollowNone, held), 0);
    // Holds compares a listed entry with the open directory, so a walk can tell whether it has the
    // one it saw.
    EXPECT_TRUE(held.Holds(real));
    EXPECT_FALSE(held.Holds(file));
    WriteFile(tree.dir / "real/inside", "z");
    fs::rename(tree.dir / "real", tree.dir / "moved");
    fs::create_directory_symlink(tree.outside.path(), tree.dir / "real");
    platform::DirectoryListing listing;
    // Reading by name would now list the empty outside directory; the handle still lists the moved
    // one.
    ASSERT_EQ(held.List(listing), 0);
    std::vector<std::string> names;
    for (platform::FileInfo entry; listing.Next(entry);) names.push_back(entry.name);
    // The exact comparison also shows that "." and ".." are not among the entries.
    EXPECT_EQ(names, std::vector<std::string>{"inside"});
}
