// Where the settings and the log are found, from the environment.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/program_paths.h"
#include "tests/support/test_support.h"

namespace {

// Only these names are saved, set and restored. A variable given to LocationEnvironment but not
// listed here would be ignored without notice.
const char* const kVariables[] = {"KELDRA_HOME", "KELDRA_LOG_DIR", "XDG_CONFIG_HOME",
                                  "XDG_STATE_HOME", "HOME"};

// Sets the location variables for one case and puts the old values back.
class LocationEnvironment {
public:
    // Listed variables that the case does not mention are unset, so the environment of whoever
    // runs the tests cannot change a result.
    explicit LocationEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            // Copies the text, since the pointer from getenv() may not survive the setenv() below.
            if (const char* old = std::getenv(name)) saved_[name] = old;
            const auto it = values.find(name);
            if (it == values.end()) unsetenv(name);
            else setenv(name, it->second.c_str(), 1);
        }
    }
    ~LocationEnvironment() {
        for (const char* name : kVariables) {
            const auto it = saved_.find(name);
            if (it == saved_.end()) unsetenv(name);
            else setenv(name, it->second.c_str(), 1);
        }
    }

private:
    // Holds only variables that were set; a name that is absent here is unset again by the
    // destructor.
    std::map<std::string, std::string> saved_;
};

// Includes the set-id and sticky bits. A failed stat() gives -1, which equals no mode, so a
// missing directory fails the comparison.
int ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(ProgramLocations, FollowTheEnvironmentInOrder) {
    // The test executable's directory holds no settings file of its name, so
    // without KELDRA_HOME the per-user directories are used.
    testing_support::TempDir t;
    // All absolute paths lie below the temporary directory, so each expected path can be spelled
    // out. "/home//" becomes "/home", and "/s/" becomes "/s/keldra" without a doubled slash.
    const std::string d = t.path();
    const struct {
        const char* what;
        std::map<std::string, std::string> environment;
        std::string program, log;
        bool perUser;
    } cases[] = {
        {"KELDRA_HOME wins, trailing slashes dropped",
         {{"KELDRA_HOME", d + "/home//"}, {"XDG_CONFIG_HOME", d + "/c"}},
         d + "/home", d + "/home", false},
        {"XDG directories", {{"XDG_CONFIG_HOME", d + "/c"}, {"XDG_STATE_HOME", d + "/s/"}, {"HOME", d}},
         d + "/c/keldra", d + "/s/keldra", true},
        {"defaults below HOME", {{"HOME", d}}, d + "/.config/keldra", d + "/.local/state/keldra", true},
        {"relative XDG values are ignored",
         {{"HOME", d}, {"XDG_CONFIG_HOME", "rel/c"}, {"XDG_STATE_HOME", "rel/s"}},
         d + "/.config/keldra", d + "/.local/state/keldra", true},
        {"KELDRA_LOG_DIR moves the log",
         {{"KELDRA_HOME", d + "/home"}, {"KELDRA_LOG_DIR", d + "/logs"}}, d + "/home", d + "/logs", false},
    };
    for (const auto& c : cases) {
        // Lives for one round of the loop, so the old values are back before the next case sets
        // its own.
        LocationEnvironment environment(c.environment);
        const platform::ProgramLocations where = platform::FindProgramLocations();
        EXPECT_EQ(where.programDirectory, c.program) << c.what;
        EXPECT_EQ(where.logDirectory, c.log) << c.what;
        EXPECT_EQ(where.perUser, c.perUser) << c.what;
        // Looking up the locations must stay free of side effects; creating directories is left to
        // the calls in the next test.
        EXPECT_FALSE(testing_support::FileExists(c.program)) << c.what << ": finding creates nothing";
    }
}

TEST(ProgramLocations, PerUserDirectoriesAreCreatedPrivateOnFirstUse) {
    testing_support::TempDir t;
    LocationEnvironment environment({{"HOME", t.path()}});
    // With this mask an ordinary mkdir() with mode 0777 would give 0755, so the 0700 below must
    // have been asked for.
    umask(022);
    EXPECT_EQ(platform::SettingsPath(), t / ".config/keldra/" +
                                            platform::SettingsFileName("keldra_platform_tests"));
    EXPECT_EQ(ModeOf(t / ".config/keldra"), 0700);
    // The parent did not exist either, and it must be as private as the directory inside it.
    EXPECT_EQ(ModeOf(t / ".config"), 0700);
    EXPECT_EQ(platform::LogDirectoryPath(), t / ".local/state/keldra");
    EXPECT_EQ(ModeOf(t / ".local/state/keldra"), 0700);

    // An existing directory keeps its mode.
    chmod((t / ".config/keldra").c_str(), 0750);
    // Called only for its effect: it meets the existing directory and must not set it back to
    // 0700.
    platform::ProgramDirectory();
    EXPECT_EQ(ModeOf(t / ".config/keldra"), 0750);
}
