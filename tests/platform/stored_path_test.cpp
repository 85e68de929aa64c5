#include <cerrno>
#include <gtest/gtest.h>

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

TEST_F(StoredPathTest, SamePathIsExact) {
    EXPECT_TRUE(platform::SameStoredPath("C:\\Data\\a", "C:\\Data\\a"));
    EXPECT_FALSE(platform::SameStoredPath("C:\\Data\\a", "C:\\DATA\\a"));
}
