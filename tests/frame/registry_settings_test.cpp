/*
 * Checks the stored settings and the rules for saving and restoring a window's position. The
 * settings class keeps its state in statics, so the fixture resets it around each test and points
 * XDG_CONFIG_HOME at a fresh directory. A test must call SetKeyPath before reads and writes can
 * succeed. FakeWindow supplies the screen and window geometry and records the move that loading a
 * position makes.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "frame/registry_settings.h"
#include "platform/message_box.h"
#include "platform/user_store.h"
#include "tests/support/test_support.h"

namespace {

// A window without a screen: tests set its rectangle and state, and MoveTo only records, leaving
// rect unchanged.
class FakeWindow : public PositionedWindow {
public:
    // Left, top, right, bottom: this one is 500 wide and 400 high.
    WindowRect rect{100, 50, 600, 450};
    bool minimized = false, maximized = false;
    // Tells "not moved at all" from a move to particular values.
    int moves = 0;
    int x = -1, y = -1, width = -1, height = -1;

    WindowRect OuterRect() const override { return rect; }
    WindowRect ParentOuterRect() const override { return {10, 20, 0, 0}; }
    bool IsMinimized() const override { return minimized; }
    bool IsMaximized() const override { return maximized; }
    int ScreenWidth() const override { return 1024; }
    int ScreenHeight() const override { return 768; }
    void MoveTo(int l, int t, int w, int h) override {
        ++moves;
        x = l;
        y = t;
        width = w;
        height = h;
    }
};

class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces any value already set, so the tests do not touch the user's own settings.
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        RegistrySettings::ResetForTesting();
        platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                              platform::MessageIcon, platform::MessageButtons) {
            boxes_.push_back(caption + ": " + text);
            return platform::MessageAnswer::Ok;
        });
    }
    void TearDown() override {
        // The handler captures this fixture, so it must be gone before the fixture is destroyed.
        platform::SetMessageBoxHandler(nullptr);
        RegistrySettings::ResetForTesting();
    }
    testing_support::TempDir dir_;
    std::vector<std::string> boxes_;
};

}  // namespace

TEST_F(RegistrySettingsTest, NothingWorksBeforeTheKeyPathIsSet) {
    std::string out;
    // A failed read still hands out the default, and without a key path no message box appears.
    EXPECT_FALSE(RegistrySettings::ReadString("LastRestoreTo", out, 260, "default"));
    EXPECT_EQ(out, "default");
    EXPECT_FALSE(RegistrySettings::WriteString("LastRestoreTo", "x"));
    EXPECT_TRUE(boxes_.empty());
    FakeWindow window;
    EXPECT_FALSE(RegistrySettings::LoadWindowPosition(window, "WindowPosition", 450, 350));
    EXPECT_EQ(window.moves, 0);
}

TEST_F(RegistrySettingsTest, KeyPathsAndStringValues) {
    RegistrySettings::SetKeyPath("Morlane", "Keldra", "Extra");
    EXPECT_EQ(RegistrySettings::KeyPath(), "Software\\Morlane\\Keldra\\Extra");
    RegistrySettings::SetKeyPath("Morlane", "Keldra", "");
    // An empty last part leaves no trailing backslash.
    EXPECT_EQ(RegistrySettings::KeyPath(), "Software\\Morlane\\Keldra");

    std::string out;
    EXPECT_FALSE(RegistrySettings::ReadString("LastRestoreCatalog", out, 260, ""));
    EXPECT_EQ(out, "");
    ASSERT_TRUE(RegistrySettings::WriteString("LastRestoreCatalog", "/srv/bk/Daily_catalog.kdb"));
    EXPECT_TRUE(RegistrySettings::ReadString("LastRestoreCatalog", out, 260, ""));
    EXPECT_EQ(out, "/srv/bk/Daily_catalog.kdb");
    EXPECT_TRUE(testing_support::FileExists(platform::UserStorePath()));
}

TEST_F(RegistrySettingsTest, AWriteFailureShowsTheMessageBox) {
    // Directories cannot be made under /proc, even by root, so the store cannot be written.
    setenv("XDG_CONFIG_HOME", "/proc/no-such-place", 1);
    RegistrySettings::SetKeyPath("Morlane", "Keldra", "");
    EXPECT_FALSE(RegistrySettings::WriteString("Program", "/x"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Error: RegCreateKeyEx(#1)");
}

TEST_F(RegistrySettingsTest, WindowPositionRules) {
    RegistrySettings::SetKeyPath("Morlane", "Keldra", "");
    FakeWindow window;
    ASSERT_TRUE(RegistrySettings::LoadWindowPosition(window, "WindowPosition", 450, 350));
    // With nothing stored, the default size is centred on the 1024 by 768 screen: (1024 - 450) / 2
    // = 287 and (768 - 350) / 2 = 209.
    EXPECT_EQ(window.x, 287);
    EXPECT_EQ(window.y, 209);
    EXPECT_EQ(window.width, 450);
    EXPECT_EQ(window.height, 350);

    ASSERT_TRUE(RegistrySettings::SaveWindowPosition(window, "WindowPosition", false));
    FakeWindow reopened;
    RegistrySettings::LoadWindowPosition(reopened, "WindowPosition", 450, 350);
    EXPECT_EQ(reopened.x, 100);
    EXPECT_EQ(reopened.y, 50);
    EXPECT_EQ(reopened.width, 500);
    EXPECT_EQ(reopened.height, 400);

    // A maximized window is not saved, so the load below still finds the earlier width of 500.
    window.maximized = true;
    window.rect = {0, 0, 1024, 768};
    EXPECT_FALSE(RegistrySettings::SaveWindowPosition(window, "WindowPosition", false));
    RegistrySettings::LoadWindowPosition(reopened, "WindowPosition", 450, 350);
    EXPECT_EQ(reopened.width, 500);

    window.maximized = false;
    // The right edge lies left of the left edge, a width of -5. The save is accepted, but loading
    // yields 640 by 384 at the corner, not the 450 by 350 passed in.
    window.rect = {10, 10, 5, 300};
    ASSERT_TRUE(RegistrySettings::SaveWindowPosition(window, "WindowPosition", false));
    RegistrySettings::LoadWindowPosition(reopened, "WindowPosition", 450, 350);
    EXPECT_EQ(reopened.x, 0);
    EXPECT_EQ(reopened.y, 0);
    EXPECT_EQ(reopened.width, 640);
    EXPECT_EQ(reopened.height, 384);

    // Saved relative to the parent's corner at 10,20: 110 - 10 = 100 and 70 - 20 = 50.
    window.rect = {110, 70, 210, 170};
    ASSERT_TRUE(RegistrySettings::SaveWindowPosition(window, "Relative", true));
    RegistrySettings::LoadWindowPosition(reopened, "Relative", 450, 350);
    EXPECT_EQ(reopened.x, 100);
    EXPECT_EQ(reopened.y, 50);
}
