// Listing \\127.0.0.1\DATA, served by a real smbd, in the selections tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frame/log.h"
#include "platform/share_connection.h"
#include "platform/system_error.h"
#include "tests/config/settings_test_support.h"
#include "tests/support/smbd_fixture.h"
#include "tests/support/test_support.h"
#include "tests/ui/memory_tree.h"
#include "ui/selection_rules.h"
#include "ui/tree_images.h"

namespace {

using config_testing::CaptureLog;
using config_testing::CapturedLog;
using testing_support::MakeDirectories;
using testing_support::SmbdFixture;
using testing_support::TempDir;
using testing_support::WriteFile;
using Item = CheckTree::Item;

// The share holds a directory that only the fixture's user may read, so a
// listing shows whether it ran with the user's session or as guest.
class ShareSelectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDirectories(home_ / "home");
        MakeDirectories(home_ / "config");
        MakeDirectories(home_ / "tasks");
        // The three variables point into home_ and are set before SettingsFile is constructed
        // further down.
        setenv("KELDRA_HOME", (home_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("KELDRA_SCHEDULER", ("dir:" + (home_ / "tasks")).c_str(), 1);
        KELDRA_START_SMBD(smbd_);
        settings_ = std::make_unique<SettingsFile>();
        // Messages from earlier tests must not count, since the tests below check the exact log.
        CapturedLog().clear();

        MakeDirectories(Local("docs/inner"));
        WriteFile(Local("docs/report.txt"), "r");
        MakeDirectories(Local("music"));
        MakeDirectories(Local(".cache"));
        WriteFile(Local("b.txt"), "b");
        WriteFile(Local("a.txt"), "a");
        WriteFile(Local(".hidden"), "h");
        MakeDirectories(Local("private"));
        WriteFile(Local("private/secret.txt"), "s");
        // The server's user is looked up in the local account database, because chown needs its
        // numeric ids.
        const passwd* account = getpwnam(smbd_.user().c_str());
        ASSERT_NE(account, nullptr);
        for (const char* name : {"private", "private/secret.txt"})
            ASSERT_EQ(chown(Local(name).c_str(), account->pw_uid, account->pw_gid), 0) << name;
        // Mode 0700 lets only the owner enter the directory. Guest access can therefore see the
        // name "private" in the root but cannot list what is inside.
        ASSERT_EQ(chmod(Local("private").c_str(), 0700), 0);
    }

    // Gives the path on the local disk behind the share, with forward slashes. Files are prepared
    // through it without going through the server.
    std::string Local(const std::string& relative) const {
        return smbd_.ShareDirectory() + "/" + relative;
    }
    SettingsFile& settings() { return *settings_; }
    // Finds the drive by its share path among those in use. Call AddShareDrive first: on failure
    // the test is marked failed and front() merely supplies something to return, which needs at
    // least one drive.
    DriveEntry& ShareDrive() {
        for (DriveEntry& drive : settings().drives)
            if (drive.inUse && drive.sharePath == smbd_.ShareRoot()) return drive;
        ADD_FAILURE() << "no share drive";
        return settings().drives.front();
    }

    void AddShareDrive(const std::string& user, const std::string& password) {
        ASSERT_TRUE(settings().AddDrive(smbd_.ShareRoot(), user, password));
    }

    // Rebuilds the tree and expands the share's root item, then each item of
    // `below` in turn; returns the last one.
    Item Expand(const std::vector<std::string>& below = {}) {
        // Starting from a rebuilt tree means each item is unlisted again, so FillChildren really
        // reads the share. Items kept from before the call should not be used afterwards.
        RebuildSelectionTree(tree_, settings());
        std::vector<std::string> texts = {smbd_.ShareRoot()};
        Item item = tree_.Find(texts);
        EXPECT_NE(item, nullptr);
        FillChildren(tree_, item, settings(), CaptureLog);
        for (const std::string& text : below) {
            // Find wants the whole path of texts from the root, so the list grows by one name per
            // level, for example the share root and then "private".
            texts.push_back(text);
            item = tree_.Find(texts);
            if (!item) {
                // ASSERT macros cannot be used in a function that returns a value, so the failure
                // is recorded and null returned. Callers check for null before using the item.
                ADD_FAILURE() << "no item " << text;
                return nullptr;
            }
            FillChildren(tree_, item, settings(), CaptureLog);
        }
        return item;
    }

    std::vector<std::string> ChildTexts(Item item) const {
        std::vector<std::string> texts;
        for (Item c = tree_.FirstChild(item); c; c = tree_.NextSibling(c))
            texts.push_back(tree_.Text(c));
        return texts;
    }
    // Looks at direct children only and compares the text exactly. Returns null if there is no
    // such child.
    Item Child(Item parent, const std::string& text) const {
        for (Item c = tree_.FirstChild(parent); c; c = tree_.NextSibling(c))
            if (tree_.Text(c) == text) return c;
        return nullptr;
    }

    // Nothing stays connected once a listing is over.
    void ExpectNoConnection() {
        // Asks to cancel the connection and expects to hear that there is none. Any other result
        // means a listing left its connection open.
        EXPECT_EQ(platform::CancelShareConnection(smbd_.ShareRoot(), true), ENOTCONN);
    }

    TempDir home_;
    SmbdFixture smbd_;
    // Filled in SetUp and not in a constructor, because the steps there use ASSERT macros, which
    // do not work in constructors.
    std::unique_ptr<SettingsFile> settings_;
    MemoryCheckTree tree_;
};

TEST_F(ShareSelectionsTest, ListsTheShareWithTheDrivesUser) {
    AddShareDrive(smbd_.user(), smbd_.password());
    // Read back from the entry, since selections refer to a drive by its id.
    const int32_t driveId = ShareDrive().driveId;
    settings().AddSelection(driveId, nullptr, nullptr, "docs");
    settings().AddSelection(driveId, nullptr, nullptr, "b.txt");
    const Item root = Expand();
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(CapturedLog().empty()) << CapturedLog().front();
    ExpectNoConnection();

    // Directories first, then files, each group in the server's order.
    const std::vector<std::string> texts = ChildTexts(root);
    // Names beginning with a dot are listed like any other.
    ASSERT_EQ(texts.size(), 7u);
    // Four directories, then three files. Sorting each group separately keeps the check on the
    // grouping: a file among the first four would end up in the wrong list.
    std::vector<std::string> directories(texts.begin(), texts.begin() + 4);
    std::vector<std::string> files(texts.begin() + 4, texts.end());
    std::sort(directories.begin(), directories.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(directories, (std::vector<std::string>{".cache", "docs", "music", "private"}));
    EXPECT_EQ(files, (std::vector<std::string>{".hidden", "a.txt", "b.txt"}));
    for (const char* name : {"docs", "music", "private"}) {
        SCOPED_TRACE(name);
        const Item directory = Child(root, name);
        EXPECT_EQ(tree_.Data(directory), kItemDirectory);
        // Listing the root does not look into its directories. Each gets a "." placeholder until
        // it is listed itself.
        ASSERT_EQ(ChildTexts(directory), std::vector<std::string>{"."});
        EXPECT_EQ(tree_.Data(tree_.FirstChild(directory)), kItemPlaceholder);
    }

    struct Picture {
        const char* name;
        int data;
        int image;
        bool checked;
    };
    // The two selected names must come out ticked and included, and the two others plain, for a
    // directory and a file each.
    const Picture pictures[] = {
        {"docs", kItemDirectory, kImageFolderIncluded, true},
        {"music", kItemDirectory, kImageFolder, false},
        {"b.txt", kItemFile, kImageFileIncluded, true},
        {"a.txt", kItemFile, kImageFile, false},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const Item item = Child(root, p.name);
        EXPECT_EQ(tree_.Data(item), p.data);
        EXPECT_EQ(tree_.Image(item), p.image);
        EXPECT_EQ(tree_.Checked(item), p.checked);
    }
    // Only docs and b.txt are selected, not the share itself, so the root is partial.
    EXPECT_EQ(tree_.Image(root), kImageFolderPartial);

    // One level down: the included pictures come from the ticked directory.
    const Item docs = Child(root, "docs");
    FillChildren(tree_, docs, settings(), CaptureLog);
    EXPECT_EQ(ChildTexts(docs), (std::vector<std::string>{"inner", "report.txt"}));
    EXPECT_EQ(tree_.Image(Child(docs, "inner")), kImageFolderIncluded);
    EXPECT_EQ(tree_.Image(Child(docs, "report.txt")), kImageFileIncluded);
    // The tick belongs to docs. A file covered by it looks included but is no selection of its
    // own.
    EXPECT_FALSE(tree_.Checked(Child(docs, "report.txt")));

    // The user's own directory, which guest access cannot read.
    const Item secret = Child(root, "private");
    // The connection for the root listing has already ended, so this listing has to connect again
    // with the drive's user to read the directory.
    FillChildren(tree_, secret, settings(), CaptureLog);
    EXPECT_EQ(ChildTexts(secret), std::vector<std::string>{"secret.txt"});
    EXPECT_TRUE(CapturedLog().empty()) << CapturedLog().front();
    ExpectNoConnection();
}

TEST_F(ShareSelectionsTest, AWrongPasswordIsLoggedAndTheListingGoesOn) {
    AddShareDrive(smbd_.user(), "not-the-password");
    // Expand calls FillChildren twice, for the root and for private, so the failed connection
    // appears in the log twice.
    const Item secret = Expand({"private"});
    ASSERT_NE(secret, nullptr);

    const std::string expected = "Problem connecting to " + smbd_.ShareRoot() + " (" +
                                 std::to_string(EACCES) + ", " +
                                 platform::ErrorMessage(EACCES) + ")";
    // Checked before the count, so a wrong first message is shown even if the number of messages
    // is off as well.
    ASSERT_FALSE(CapturedLog().empty());
    EXPECT_EQ(CapturedLog().front(), expected);
    // Once for the root and once for the directory: connect, then disconnect;
    // guest access cannot list the directory, which is said too.
    ASSERT_EQ(CapturedLog().size(), 5u);
    // Nothing was connected, so disconnecting fails too. The whole log is connect and disconnect
    // for the root, then connect, listing and disconnect for private. The root adds no listing
    // error because guest access can read it.
    EXPECT_EQ(CapturedLog()[1].rfind("Problem disconnecting from " + smbd_.ShareRoot() + " (", 0), 0u)
        << CapturedLog()[1];
    EXPECT_EQ(CapturedLog()[2], expected);
    EXPECT_EQ(CapturedLog()[3].rfind("Problem listing " + smbd_.ShareRoot() + "\\private (", 0), 0u)
        << CapturedLog()[3];
    // What guest access shows: the directory without children, still to be
    // listed.
    EXPECT_TRUE(ChildTexts(secret).empty());
    ExpectNoConnection();
}

TEST_F(ShareSelectionsTest, EachListingEndsItsConnection) {
    // One round with its credentials and the files expected in private. An empty list means the
    // directory could not be read.
    struct Step {
        const char* what;
        std::string user;
        std::string password;
        std::vector<std::string> secretFiles;
    };
    // The order is the point of the test. A wrong password or no user follows a right one, so a
    // session that outlived its listing would make secret.txt appear where nothing is expected.
    const Step steps[] = {
        // Unreadable as guest: no children, so it is listed again.
        {"a wrong password first", smbd_.user(), "not-the-password", {}},
        {"then the right one", smbd_.user(), smbd_.password(), {"secret.txt"}},
        {"then no user at all: guest", "", "", {}},
        {"then a wrong password again", smbd_.user(), "wrong-again", {}},
        {"and the right one once more", smbd_.user(), smbd_.password(), {"secret.txt"}},
    };
    AddShareDrive("", "");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The same drive entry is changed in place, so each round addresses the same share root
        // with other credentials.
        ShareDrive().user = step.user;
        ShareDrive().password = step.password;
        // The rebuild inside Expand drops the children found in the previous round; without it,
        // secret.txt could remain from there.
        const Item secret = Expand({"private"});
        ASSERT_NE(secret, nullptr);
        EXPECT_EQ(ChildTexts(secret), step.secretFiles);
        ExpectNoConnection();
    }
}

}  // namespace
