// Where the real executable finds its settings and writes its log when no
// KELDRA_HOME is given: beside itself for a portable copy, else per user.
#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>

#include "tests/support/test_support.h"

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace {

// No KELDRA_HOME and no XDG variables: only HOME says where the user's files go.
std::map<std::string, std::string> UserEnvironment(const std::string& home) {
    return {{"KELDRA_HOME", ""},     {"KELDRA_LOG_DIR", ""},  {"XDG_CONFIG_HOME", ""},
            {"XDG_STATE_HOME", ""},  {"HOME", home},          {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}, {"KELDRA_SCHEDULER", "dir:" + home + "/tasks"}};
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. A
// failed stat gives -1, which equals no mode, so a missing directory fails the comparison too.
int ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Works on its own copy of the text: "tmp/x/src" comes back as "tmp\x\src", and the caller's path
// stays usable for file calls.
std::string Backslashed(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

}  // namespace

TEST(ProgramLocationsEndToEnd, WithoutSettingsBesideItTheProgramUsesTheUsersDirectories) {
    const std::string binary = testing_support::KeldraBinary();
    // For a binary at /b/keldra this is /b/keldra.ini, the file whose presence would make the
    // build directory a portable copy and keep the run from the user's settings.
    const std::string beside = binary.substr(0, binary.rfind('/')) + "/keldra.ini";
    if (FileExists(beside)) GTEST_SKIP() << "the build directory holds a keldra.ini";
    TempDir t;
    const std::string source = t / "src", backups = t / "backups";
    testing_support::MakeDirectories(source);
    testing_support::MakeDirectories(backups);
    testing_support::WriteFile(source + "/a.txt", "hello");
    testing_support::MakeDirectories(t / ".config/keldra");
    // The selection names the source without its leading slash and with backslashes: /tmp/x/src is
    // written as "1=1,tmp\x\src". Job number 1 here is the one that "-J 1" runs below.
    testing_support::WriteFile(t / ".config/keldra/keldra.ini",
                               "[Jobs]\n1=Mine\n[Job1]\nDirectory=" + backups +
                                   "\n[Drives]\n1=C:\n[Job1Selections]\n1=1," +
                                   Backslashed(source.substr(1)) +
                                   "\n[Job1Schedule]\nTime=0\nFullType=0\nFullDays=1\n");

    const auto result = RunProcess({binary, "-J", "1"}, UserEnvironment(t.path()));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // With XDG_STATE_HOME empty, the state directory falls back to .local/state under HOME.
    const std::string log = ReadFile(t / ".local/state/keldra/Keldra.log");
    EXPECT_NE(log.find("   Job 'Mine' finished"), std::string::npos) << log;
    EXPECT_NE(log.find("   Done\r\n"), std::string::npos) << log;
    EXPECT_TRUE(FileExists(backups + "/Mine_catalog.kdb"));
    // The test never makes this directory, so its mode is the program's choice. A plain mkdir
    // under the usual umask of 022 would give 0755 and fail here.
    EXPECT_EQ(ModeOf(t / ".local/state/keldra"), 0700);
    EXPECT_FALSE(FileExists(t / ".config/keldra/Keldra.log"));
}

TEST(ProgramLocationsEndToEnd, APortableCopyKeepsItsSettingsAndLogBesideItself) {
    TempDir t;
    const std::string copy = t / "portable/keldra";
    testing_support::MakeDirectories(t / "portable");
    std::filesystem::copy_file(testing_support::KeldraBinary(), copy);
    chmod(copy.c_str(), 0755);
    // An empty job list is enough: the file only has to exist beside the binary, and the run ends
    // early.
    testing_support::WriteFile(t / "portable/keldra.ini", "[Jobs]\n");

    // HOME is a directory the test never creates, so anything found below it afterwards was put
    // there by the run.
    const auto result = RunProcess({copy, "-J", "1"}, UserEnvironment(t / "user"));
    // Its own settings list no job 1: the run cannot start, and says so beside it.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(ReadFile(t / "portable/Keldra.log").find("Job number is invalid"), std::string::npos);
    EXPECT_NE(ReadFile(t / "portable/Keldra.log").find("   Done\r\n"), std::string::npos);
    EXPECT_FALSE(FileExists(t / "user/.local/state/keldra"));
    EXPECT_FALSE(FileExists(t / "user/.config/keldra/keldra.ini"));
}
