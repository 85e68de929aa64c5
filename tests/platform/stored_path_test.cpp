#include <cerrno>
#include <gtest/gtest.h>

#include "platform/display_path.h"
#include "platform/mount_points.h"
#include "platform/stored_path.h"

using platform::PathKind;

class StoredPathTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDriveLetterMap({{'D', "/media/data"}, {'E', "/"}}); }
    void TearDown() override { platform::ReloadDriveLetterMap(); }
};

TEST_F(StoredPathTest, MapsStoredFormsToNativePaths) {
    struct Case {
        const char* stored;
        PathKind kind;
        const char* native;
    } cases[] = {
        {"C:\\home\\ann\\Docs", PathKind::Local, "/home/ann/Docs"},
        {"c:\\tmp", PathKind::Local, "/tmp"},
        {"C:", PathKind::Local, "/"},
        {"C:\\", PathKind::Local, "/"},
        {"C:\\\\x", PathKind::Local, "//x"},
        {"D:\\photos\\a.jpg", PathKind::Local, "/media/data/photos/a.jpg"},
        {"d:", PathKind::Local, "/media/data"},
        {"E:\\x", PathKind::Local, "/x"},
        {"/tmp/restore", PathKind::Local, "/tmp/restore"},
        {"/tmp/r\\DATA\\A.TXT", PathKind::Local, "/tmp/r/DATA/A.TXT"},
        {"relative\\dir", PathKind::Local, "relative/dir"},
        {"\\\\SRV\\SHR\\DOCS\\B.DOC", PathKind::Share, "/DOCS/B.DOC"},
        {"\\\\SRV\\SHR", PathKind::Share, "/"},
    };
    for (const Case& c : cases) {
        const platform::ResolvedPath p = platform::ResolveStoredPath(c.stored);
        EXPECT_EQ(p.kind, c.kind) << c.stored;
        EXPECT_EQ(p.native, c.native) << c.stored;
    }
}

TEST_F(StoredPathTest, UnmappedLettersAndBrokenUncRootsDoNotExist) {
    for (const char* stored : {"F:\\x", "Z:", "\\\\SRV", "\\\\SRV\\", "\\\\\\SHR", ""}) {
        const platform::ResolvedPath p = platform::ResolveStoredPath(stored);
        EXPECT_EQ(p.kind, PathKind::Invalid) << stored;
        EXPECT_EQ(p.error, ENOENT) << stored;
    }
}

TEST_F(StoredPathTest, SplitsUncRoots) {
    const platform::ResolvedPath p = platform::ResolveStoredPath("\\\\server\\Share\\a");
    EXPECT_EQ(p.server, "server");
    EXPECT_EQ(p.share, "Share");
    EXPECT_EQ(platform::ShareRootOf("\\\\server\\Share\\a\\b"), "\\\\server\\Share");
    EXPECT_EQ(platform::ShareRootOf("\\\\server\\Share"), "\\\\server\\Share");
    EXPECT_EQ(platform::ShareRootOf("C:\\a"), "");
}

// The root is a name without case; below it the comparison is exact.
TEST_F(StoredPathTest, SamePathIgnoresCaseOnlyInTheRoot) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:\\Data\\a", "C:\\Data\\a", true},
        {"c:\\Data\\a", "C:\\Data\\a", true},
        {"C:\\Data\\a", "C:\\DATA\\a", false},
        {"C:", "c:", true},
        {"\\\\srv\\shr\\x", "\\\\SRV\\SHR\\x", true},
        {"\\\\srv\\shr\\x", "\\\\SRV\\SHR\\X", false},
        {"\\\\srv\\shr", "\\\\Srv\\Shr", true},
        {"\\\\srv\\shrx\\a", "\\\\srv\\shr\\xa", false},
        {"/tmp/a", "/TMP/a", false},
        {"C:\\a", "D:\\a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::SameStoredPath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// What the window shows and the tool prints, and back: C: is the root, a
// mapped letter its directory, an unmapped one names nothing here and stays.
TEST_F(StoredPathTest, StoredPathsShowAsNativePathsAndBack) {
    platform::SetDriveLetterMap({{'D', "/media/data"}, {'F', "/media/data/old"}});
    struct Case {
        const char* stored;
        const char* shown;
        bool roundTrip;  // the shown text reads back as the stored one
    } cases[] = {
        {"C:", "/", true},
        {"C:\\home\\ann\\Docs", "/home/ann/Docs", true},
        {"D:", "/media/data", true},
        {"D:\\photos\\a.jpg", "/media/data/photos/a.jpg", true},
        {"F:\\x", "/media/data/old/x", true},  // the longest directory wins
        {"G:\\x", "G:\\x", true},              // unmapped
        {"\\\\SERVER\\SHARE", "smb://SERVER/SHARE", true},
        {"\\\\SERVER\\SHARE\\a\\b.txt", "smb://SERVER/SHARE/a/b.txt", true},
        {"/srv/backup", "/srv/backup", false},  // native already: reads back as C:
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::DisplayPathOf(c.stored), c.shown) << c.stored;
        if (c.roundTrip) {
            EXPECT_EQ(platform::StoredPathOf(c.shown), c.stored) << c.shown;
        }
    }
    EXPECT_EQ(platform::StoredPathOf("/srv/backup/"), "C:\\srv\\backup");
    EXPECT_EQ(platform::StoredPathOf("/media/database"), "C:\\media\\database") << "not below D:";
    EXPECT_EQ(platform::StoredPathOf("C:\\home\\"), "C:\\home");
    EXPECT_EQ(platform::StoredPathOf("relative"), "relative");
}

// The backup walk and the Selections tree leave the kernel's own trees out.
TEST_F(StoredPathTest, PseudoFileSystemsAreKnownByTheirMountPoints) {
    EXPECT_TRUE(platform::IsPseudoFileSystemRoot("C:\\proc"));
    EXPECT_TRUE(platform::IsPseudoFileSystemRoot("C:\\sys"));
    EXPECT_FALSE(platform::IsPseudoFileSystemRoot("C:\\proc\\self"));  // below it: not asked
    EXPECT_FALSE(platform::IsPseudoFileSystemRoot("C:\\home"));
    EXPECT_FALSE(platform::IsPseudoFileSystemRoot("C:"));
    EXPECT_FALSE(platform::IsPseudoFileSystemRoot("\\\\SERVER\\SHARE\\proc"));
    EXPECT_TRUE(platform::IsPseudoFileSystemType("sysfs"));
    EXPECT_FALSE(platform::IsPseudoFileSystemType("ext4"));
}
