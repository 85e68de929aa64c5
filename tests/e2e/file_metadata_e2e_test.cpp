// What a file has beside its bytes comes back: owners, extended attributes
// (ACLs, capabilities, user attributes), hard links, holes, FIFOs and device
// nodes. The real binaries back up as root and restore as root (to another
// place and to the original one) and as an ordinary user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "engine/set/extra_table.h"
#include "recordstore/cmydb.h"
#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_user.h"

namespace fs = std::filesystem;
using testing_support::MakeDirectories;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::ThrowAwayUser;
using testing_support::WriteFile;

namespace {


// Makes a tree of unusual files, backs it up with a real run, restores it with keldra-tool and
// compares the two trees. StateOf turns a tree into a map from relative name to NameState, taking
// the attributes from AttributesOf, and ExpectSameTree compares two such maps. As the names leave
// out the root, a tree restored elsewhere can be held against the source. Tests that compare whole
// trees take the reference state before they restore, and before they move the source away. The
// fixture needs root and an account it can make, and skips its tests otherwise.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
    std::map<std::string, std::string> attributes;
    char names[65536];
    const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
    // The names stand one after the other, each ended by a NUL, so a step is the name's length
    // plus one: after "user.tag" the next name starts at 9. A failed call returns -1, which ends
    // the loop at once and gives an empty map.
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t size = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        // The length comes from the call, because a value may hold NUL bytes. A size of 0 is kept
        // as an empty value, so an attribute without content still differs from one that is
        // absent.
        if (size >= 0) attributes[names + at] = std::string(value, static_cast<size_t>(size));
    }
    return attributes;
}

// What the test compares of one name, below the tree's root.
struct NameState {
    mode_t mode = 0;  // type and permission bits
    uid_t owner = 0;
    gid_t group = 0;
    // Stays 0 for names that are not device nodes.
    dev_t device = 0;
    std::string contents;  // a link's text for a link
    // In whole seconds, and left at 0 for directories, whose time changes whenever an entry is
    // made or removed in them.
    int64_t modifyTime = 0;
    bool holes = false;    // fewer blocks than the size needs
    std::string linkedTo;  // the first name (in walk order) of the same inode
    std::map<std::string, std::string> attributes;
    // Compares every member, so a field added here is checked by ExpectSameTree without further
    // work, but must also be filled in by StateOf.
    bool operator==(const NameState&) const = default;
};

// googletest uses this to print a mismatch. Contents and attribute values appear by size only,
// since a sparse file of 5 MiB or binary values would swamp the output; two states that print
// alike can therefore still differ in their bytes.
std::ostream& operator<<(std::ostream& out, const NameState& state) {
    out << std::oct << "mode " << state.mode << std::dec << " owner " << state.owner << ":" << state.group
        << " device " << state.device << " size " << state.contents.size() << " mtime " << state.modifyTime
        << " holes " << state.holes << " linked to '" << state.linkedTo << "' attributes";
    for (const auto& [name, value] : state.attributes) out << " " << name << "(" << value.size() << ")";
    return out;
}

using TreeState = std::map<std::string, NameState>;

// Records what lies below root, not root itself. The names are sorted first because the directory
// iterator gives no fixed order, and linkedTo depends on which name of an inode is met first.
TreeState StateOf(const std::string& root) {
    TreeState tree;
    std::map<std::pair<dev_t, ino_t>, std::string> inodes;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& path : names) {
        struct stat st {};
        // lstat looks at a symbolic link itself rather than at what it points to.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        NameState state;
        state.mode = st.st_mode;
        state.owner = st.st_uid;
        state.group = st.st_gid;
        state.device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? st.st_rdev : 0;
        state.modifyTime = S_ISDIR(st.st_mode) ? 0 : st.st_mtim.tv_sec;
        if (S_ISREG(st.st_mode)) {
            state.contents = ReadFile(path);
            // st_blocks counts units of 512 bytes whatever the file system's block size. A file of
            // 5 MiB with two short pieces of data takes far less than its 5242880 bytes and so
            // counts as having holes.
            state.holes = st.st_blocks * 512 < st.st_size;
        }
        if (S_ISLNK(st.st_mode)) state.contents = fs::read_symlink(path).string();
        // The slash stays in front: below root "/t/tree", the path "/t/tree/a1" becomes "/a1".
        const std::string name = path.substr(root.size());
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            // emplace keeps the first name seen for an inode and reports later ones as not fresh.
            // With a1 and a2 on one inode, a1 keeps an empty linkedTo and a2 gets "/a1". Device
            // and inode number go together, as inode numbers are unique only within one file
            // system.
            const auto [first, fresh] = inodes.emplace(std::pair{st.st_dev, st.st_ino}, name);
            if (!fresh) state.linkedTo = first->second;
        }
        state.attributes = AttributesOf(path);
        tree[name] = state;
    }
    return tree;
}

// Looks in both directions, for names lost or changed and for names that should not be there. The
// checks do not stop at the first failure, so one run shows all the differences.
void ExpectSameTree(const TreeState& expected, const TreeState& actual) {
    for (const auto& [name, state] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            ADD_FAILURE() << name << " was not restored";
            continue;
        }
        EXPECT_EQ(found->second, state) << name;
    }
    for (const auto& [name, state] : actual)
        EXPECT_TRUE(expected.count(name)) << name << " was restored but never stored";
}

// Counts the places where the text occurs, not whole lines, so part of a message is enough.
int Count(const std::string& text, const std::string& line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// Each test gets a fresh tree and a throwaway account that owns some of it. The tree lies one
// level below source, so that names can be put or moved beside it without becoming part of the
// selection.
class FileMetadata : public testing_support::BackupJobTest {
protected:
    void SetUp() override {
        // A skip here also keeps the test body from running, so the tests can rely on root and on
        // the account.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away and make device nodes";
        if (!user.Made()) GTEST_SKIP() << "useradd failed";
        tree = source + "/tree";
        MakeTree();
    }

    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }

    // An ASSERT that fails only returns from this helper, and MakeTree goes on. The failure still
    // counts as fatal, so when it happens during SetUp googletest does not run the test body.
    void Shell(const std::vector<std::string>& argv) {
        const ProcessResult run = RunProcess(argv);
        ASSERT_EQ(run.exitCode, 0) << argv[0] << ": " << run.out << run.err;
    }

    // One name of each kind the extension keeps.
    void MakeTree() {
        MakeDirectories(tree + "/shared");
        MakeDirectories(source + "/outside");
        WriteFile(tree + "/owned", "the user's file");
        ASSERT_EQ(::lchown((tree + "/owned").c_str(), user.Uid(), user.Gid()), 0);
        WriteFile(tree + "/ping", "a program with a capability");
        ::chmod((tree + "/ping").c_str(), 0755);
        // The capability is set after the contents are written, because Linux drops it when a file
        // is written to.
        Shell({"/usr/sbin/setcap", "cap_net_raw+ep", tree + "/ping"});
        WriteFile(tree + "/setuid", "runs as its owner");
        ::chmod((tree + "/setuid").c_str(), 04755);
        // inner is made before the directory gets its default ACL, so it inherits nothing. Should
        // a restore set the default ACL first and leave inner with an inherited one, the
        // attributes would differ.
        WriteFile(tree + "/shared/inner", "inside a directory with a default ACL");
        Shell({"/usr/bin/setfacl", "-m", "u:" + user.Name() + ":rwx", tree + "/shared"});
        Shell({"/usr/bin/setfacl", "-d", "-m", "u:" + user.Name() + ":r-x", tree + "/shared"});
        WriteFile(tree + "/tagged", "desktop metadata");
        // The length is given because the value starts with a NUL, which would otherwise end it at
        // once. The bytes are no valid text either, so a restore that treats values as strings is
        // caught.
        const std::string binary("\0\x01\xff\x80 tag", 8);
        ASSERT_EQ(::lsetxattr((tree + "/tagged").c_str(), "user.tag", binary.data(), binary.size(), 0), 0);
        // An attribute with an empty value must come back as present and empty.
        ASSERT_EQ(::lsetxattr((tree + "/tagged").c_str(), "user.empty", "", 0, 0), 0);
        WriteFile(tree + "/a1", "one file, three names");
        ASSERT_EQ(::link((tree + "/a1").c_str(), (tree + "/a2").c_str()), 0);
        // The third name is outside the tree the tests select, so the file's link count is higher
        // than the number of names the backup sees.
        ASSERT_EQ(::link((tree + "/a1").c_str(), (source + "/outside/a3").c_str()), 0);
        // Holes at the start, in the middle and at the end.
        const int fd = ::open((tree + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "first data", 10, 1 << 20), 10);
        ASSERT_EQ(::pwrite(fd, "second data", 11, 3 << 20), 11);
        // Extends the file without writing. Data stands only at 1 MiB and 3 MiB, which leaves
        // holes from 0 to 1, after the first piece up to 3, and after the second up to 5 MiB.
        ASSERT_EQ(::ftruncate(fd, 5 << 20), 0);
        ::close(fd);
        ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0640), 0);
        // The umask takes bits away from the mode given to mknod, so the chmod that follows sets
        // it in full.
        ASSERT_EQ(::mknod((tree + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ::chmod((tree + "/null").c_str(), 0666);
        // Comes after the writes, which would move the time again. A fixed time in the past also
        // tells a restored time from that of a file just created. One call for a1 covers a2, as
        // both are the same inode.
        for (const char* name : {"/owned", "/ping", "/setuid", "/tagged", "/a1", "/sparse"})
            testing_support::SetModifyTime(tree + name, 1700000000);
    }

    // Made together with the fixture, so SetUp can already ask whether the account exists.
    ThrowAwayUser user{"kldm"};
    std::string tree;
};

TEST_F(FileMetadata, EveryKindComesBackAsRootToAnotherPlaceAndToTheOriginalOne) {
    WriteSettings({SelectionOf(tree)});
    const testing_support::JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    EXPECT_TRUE(fs::exists(backup + "/Daily_extra.kdb"));
    const TreeState before = StateOf(tree);
    // On a file system without holes the comparison of the restored file would prove nothing.
    ASSERT_TRUE(before.at("/sparse").holes) << "this file system keeps no holes";

    const ProcessResult verified = Tool({"verify", CatalogPath(), "--data"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    TempDir target;
    const ProcessResult elsewhere = Tool({"restore", CatalogPath(), "--to", target.path(), Stored(tree) + "\\"});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.out << elsewhere.err << LogText();
    ExpectSameTree(before, StateOf(target.path() + tree));
    // The third name lies outside the selection: two names of one file.
    struct stat st {};
    ASSERT_EQ(::lstat((target.path() + tree + "/a2").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);

    // With the tree moved away, the restore to the original place has to make every name anew and
    // cannot pass by finding the old files there.
    fs::rename(tree, source + "/moved");
    const ProcessResult original = Tool({"restore", CatalogPath(), "--original", Stored(tree) + "\\"});
    ASSERT_EQ(original.exitCode, 0) << original.out << original.err << LogText();
    ExpectSameTree(before, StateOf(tree));
    // The three messages looked for in the next test share these words, so root must cause none of
    // them.
    EXPECT_EQ(Count(LogText(), "were not restored"), 0) << LogText();
}

TEST_F(FileMetadata, AnOrdinaryUserGetsWhatItMaySetAndOneLinePerKindLeftOut) {
    WriteSettings({SelectionOf(tree)});
    ASSERT_EQ(Run().exitCode, 0);
    const TreeState before = StateOf(tree);

    // The user's own program directory and target; the set readable to it.
    const std::string userHome = home / "user", target = home / "user/target";
    MakeDirectories(target);
    ::chmod(home.path().c_str(), 0755);
    // Root made these directories, so they are handed over before the user has to write in them.
    for (const std::string& path : {userHome, target}) ASSERT_EQ(::chown(path.c_str(), user.Uid(), user.Gid()), 0);
    for (const auto& entry : fs::directory_iterator(backup)) ::chmod(entry.path().c_str(), 0644);
    ::chmod(backup.c_str(), 0755);
    // The user may have no access to the directory the tool was built in, so it runs a copy in a
    // place it can reach.
    fs::copy_file(KELDRA_TOOL_BINARY, userHome + "/keldra-tool");
    const std::string id = std::to_string(user.Uid()), group = std::to_string(user.Gid());
    const ProcessResult restored =
        RunProcess({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + group, "--clear-groups",
                    userHome + "/keldra-tool", "restore", CatalogPath(), "--to", target, Stored(tree) + "\\"},
                   {{"KELDRA_HOME", userHome}, {"XDG_CONFIG_HOME", userHome + "/config"}});
    // KELDRA_HOME points to the user's directory, so this restore has a log of its own, apart from
    // the one LogText reads.
    const std::string log = ReadFile(userHome + "/Keldra.log");
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << log;

    const TreeState after = StateOf(target + tree);
    // Many names belong to root and lose their owner here, yet one line stands for them all. What
    // cannot be set does not make the restore fail: the exit code above is still 0.
    EXPECT_EQ(Count(log, "Owners were not restored: not running as root"), 1) << log;
    EXPECT_EQ(Count(log, "Device nodes were not restored: not running as root"), 1) << log;
    EXPECT_EQ(Count(log, "Extended attributes security.* were not restored"), 1) << log;
    EXPECT_EQ(after.count("/null"), 0u);
    for (const auto& [name, state] : after) {
        // Files that belonged to root now belong to the user who restored them.
        EXPECT_EQ(state.owner, user.Uid()) << name;
        EXPECT_EQ(state.attributes.count("security.capability"), 0u) << name;
    }
    EXPECT_EQ(after.at("/tagged").attributes, before.at("/tagged").attributes);
    // A file's owner may set its ACLs, so unlike security.* they need no root.
    EXPECT_EQ(after.at("/shared").attributes, before.at("/shared").attributes) << "the ACLs";
    EXPECT_TRUE(S_ISFIFO(after.at("/fifo").mode));
    EXPECT_EQ(after.at("/a2").linkedTo, "/a1");
    EXPECT_TRUE(after.at("/sparse").holes);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 5 MiB.
    EXPECT_TRUE(after.at("/sparse").contents == before.at("/sparse").contents);
}

TEST_F(FileMetadata, AChangeOfOwnerOrAttributeIsStoredAgainAndATouchedTimeIsNot) {
    WriteSettings({SelectionOf(tree)});
    ASSERT_EQ(Run().exitCode, 0);
    // The baseline: attributes, links, holes and special files must compare equal to what was
    // stored, or each run would store them again.
    const testing_support::JobRun unchanged = Run();
    EXPECT_TRUE(unchanged.HasPrefix("0 Files, ")) << unchanged.Text();

    // Neither this nor the new attribute touches the modify time, so a comparison of size and time
    // alone would miss both.
    ASSERT_EQ(::lchown((tree + "/tagged").c_str(), user.Uid(), user.Gid()), 0);
    ASSERT_EQ(::lsetxattr((tree + "/a1").c_str(), "user.new", "x", 1, 0), 0);
    // Sets the access time and leaves the modify time alone through UTIME_OMIT. The inode's change
    // time still moves, so a run that went by it would wrongly store the file again.
    const timespec accessOnly[2] = {{12345, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/owned").c_str(), accessOnly, 0), 0);
    const testing_support::JobRun changed = Run();
    // a1 and a2 are one file: its attribute shows under both names.
    EXPECT_TRUE(changed.HasPrefix("3 Files, ")) << changed.Text();
    EXPECT_EQ(VersionsOf(Set(), Stored(tree + "/tagged")).size(), 2u);
    EXPECT_EQ(VersionsOf(Set(), Stored(tree + "/owned")).size(), 1u);
    const std::vector<testing_support::StoredVersion> a1 = VersionsOf(Set(), Stored(tree + "/a1"));
    ASSERT_EQ(a1.size(), 2u);
    EXPECT_EQ(a1[1].extra.attributes, (std::vector<ExtendedAttribute>{{"user.new", "x"}}));
    // The new versions of both names must carry the same link group, or a restore would make two
    // separate files of them.
    EXPECT_EQ(a1[1].extra.linkGroup, VersionsOf(Set(), Stored(tree + "/a2"))[1].extra.linkGroup);
    // The new owner and attribute are now the stored state, so nothing is left to do.
    EXPECT_TRUE(Run().HasPrefix("0 Files, "));
}

// Plain files of the user who runs the backup have nothing to keep beyond their catalog rows. The
// extra table may be absent, or exist with entries for runs only; both pass.
TEST_F(FileMetadata, AUsersOwnPlainFilesNeedNoExtraTable) {
    const std::string plain = home / "plain";
    MakeDirectories(plain);
    WriteFile(plain + "/a", "a");
    ::chmod(home.path().c_str(), 0755);
    // The run's group is the user's id too (see Run).
    for (const std::string& path : {plain, plain + "/a", backup})
        ASSERT_EQ(::chown(path.c_str(), user.Uid(), user.Uid()), 0);
    // Root writes the settings, so the file is then made readable to the user, and the home
    // directory writable, before the run starts under that user.
    WriteSettings({SelectionOf(plain)});
    ::chmod((home / "keldra.ini").c_str(), 0644);
    ::chmod(home.path().c_str(), 0777);
    const testing_support::JobRun run = Run({"-J", "1"}, static_cast<int>(user.Uid()));
    if (run.exitCode == 126 || run.exitCode == 127) GTEST_SKIP() << "the user cannot reach " << home.path();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    EXPECT_EQ(Set().size(), 1u);
    // The run's own entry aside, nothing of the extension.
    CMyDB extra;
    // If the table cannot be opened there is nothing to check, so this is no failure.
    if (extra.OpenDB((backup + "/Daily_extra.kdb").c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
        for (bool more = extra.GetFirst(0); more; more = extra.GetNext(0)) {
            ExtraEntry entry;
            std::string error;
            ASSERT_TRUE(ReadExtraEntry(extra, entry, error)) << error;
            EXPECT_EQ(entry.kind, ExtraKind::Run) << entry.file;
        }
    }
}

}  // namespace

namespace {

TEST_F(FileMetadata, LongPathsAndNamesHoldingBackslashesComeBackUnderTheirOwnNames) {
    // A path of 4000 bytes, and names a stored path cannot hold as they are.
    std::string deep = tree + "/deep";
    while (deep.size() + 201 < 4000) deep += "/" + std::string(200, 'd');
    // Fills the path up to exactly 4000 bytes. From a start of 50, the loop adds 19 names of 201
    // bytes with their slash and stops at 3869; the last name gets 130, and 3869 + 1 + 130 = 4000.
    // Linux takes up to 4095 bytes in one path, which leaves 95 for the target directory that the
    // restore puts in front.
    deep += "/" + std::string(4000 - deep.size() - 1, 'f');
    ASSERT_EQ(deep.size(), 4000u);
    MakeDirectories(deep.substr(0, deep.rfind('/')));
    WriteFile(deep, "at the end of a long path");
    MakeDirectories(tree + "/units");
    // On disk the names are a\x2db.slice, a single backslash, and x followed by a backslash.
    // Stored paths separate directories by that same character. Each file holds its own name, so
    // files that changed places would show in their contents.
    for (const char* name : {"a\\x2db.slice", "\\", "x\\"}) WriteFile(tree + "/units/" + name, name);
    MakeDirectories(tree + "/back\\slash");
    WriteFile(tree + "/back\\slash/inner", "below a directory holding a backslash");
    WriteSettings({SelectionOf(tree)});
    const testing_support::JobRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.Text();
    EXPECT_FALSE(run.HasPrefix("Skipped")) << run.Text();
    EXPECT_FALSE(run.HasPrefix("Path too long")) << run.Text();
    const testing_support::JobRun again = Run();
    // The second run must find these names again under their stored form; if it did not, they
    // would look new and be stored once more.
    EXPECT_TRUE(again.HasPrefix("0 Files, ")) << again.Text();
    // Holds for the path of 4000 bytes too, so a long path has to be stored in a shorter form, and
    // the restores below show that the full one comes back.
    for (const testing_support::StoredVersion& version : Set())
        EXPECT_LE(version.file.size(), 259u) << version.file;
    const TreeState before = StateOf(tree);

    TempDir target;
    const ProcessResult elsewhere = Tool({"restore", CatalogPath(), "--to", target.path(), Stored(tree) + "\\"});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.out << elsewhere.err << LogText();
    ExpectSameTree(before, StateOf(target.path() + tree));
    fs::rename(tree, source + "/moved");
    const ProcessResult original = Tool({"restore", CatalogPath(), "--original", Stored(tree) + "\\"});
    ASSERT_EQ(original.exitCode, 0) << original.out << original.err << LogText();
    ExpectSameTree(before, StateOf(tree));
    const ProcessResult verified = Tool({"verify", CatalogPath(), "--data"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

}  // namespace

namespace {

// An owner comes back by its name where the restoring system knows it, and
// by its stored number with --numeric-owner.
TEST_F(FileMetadata, OwnersComeBackByNameOrWithNumericOwnerByNumber) {
    WriteSettings({SelectionOf(tree + "/owned")});
    ASSERT_EQ(Run().exitCode, 0);
    const uid_t stored = user.Uid();
    // The account keeps its name and gets another number, as on a second system. The file in the
    // source and the entry in the set still have the old one.
    ASSERT_TRUE(user.RecreateWithId(stored + 1000)) << "useradd -u failed";
    for (const bool numeric : {false, true}) {
        SCOPED_TRACE(numeric ? "--numeric-owner" : "by name");
        // A new target for each pass, so the second does not meet the file restored by the first.
        TempDir target;
        std::vector<std::string> args = {"restore", CatalogPath(), "--to", target.path(), Stored(tree + "/owned")};
        // Puts the option right after the command word, ahead of the catalog path.
        if (numeric) args.insert(args.begin() + 1, "--numeric-owner");
        const ProcessResult restored = Tool(args);
        ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << LogText();
        struct stat st {};
        ASSERT_EQ(::lstat((target.path() + tree + "/owned").c_str(), &st), 0);
        // If the stored number was 1001, the account now has 2001: by name the file gets 2001, by
        // number 1001.
        EXPECT_EQ(st.st_uid, numeric ? stored : stored + 1000);
    }
}

}  // namespace

namespace {

// A salvaged set keeps what the extension holds: owners, attributes,
// special files and the sparse file's holes come back from it too.
TEST_F(FileMetadata, ASalvagedSetKeepsItsExtraTable) {
    WriteSettings({SelectionOf(tree)});
    ASSERT_EQ(Run().exitCode, 0);
    const TreeState before = StateOf(tree);
    TempDir salvaged, target;
    const ProcessResult salvage = Tool({"salvage", CatalogPath(), salvaged.path()});
    ASSERT_EQ(salvage.exitCode, 0) << salvage.out << salvage.err;
    EXPECT_TRUE(fs::exists(salvaged / "Daily_extra.kdb"));
    // Names the salvaged catalog, so the restore depends on the extra table that salvage wrote
    // beside it and not on the one in the first set.
    const ProcessResult restored =
        Tool({"restore", salvaged / "Daily_catalog.kdb", "--to", target.path(), Stored(tree) + "\\"});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << LogText();
    ExpectSameTree(before, StateOf(target.path() + tree));
}

}  // namespace
