// The real executable started with the command lines a user or the
// scheduler gives it.
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

#include "tests/support/test_support.h"

using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace {

struct KeldraRun {
    testing_support::ProcessResult result;
    std::string log;
};

KeldraRun RunKeldra(const TempDir& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing_support::KeldraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    KeldraRun run;
    run.result = RunProcess(argv, {{"KELDRA_HOME", home.path()},
                                   {"XDG_CONFIG_HOME", home / "config"},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"KELDRA_SCHEDULER", "dir:" + home / "tasks"}});
    run.log = ReadFile(home / "Keldra.log");
    return run;
}

const std::regex kStartLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}   Keldra \(version 1\.002\) starting on [^\r\n]*\.\.\.\r\n)");

}  // namespace

TEST(CommandLineEndToEnd, JobOptionFormsLogTheStartLineAndDone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-J", "1"}, {"-J1"}, {"-j", "1"}, {"-J", "1", "2"}}) {
        TempDir home;
        const KeldraRun run = RunKeldra(home, args);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_TRUE(std::regex_search(run.log, kStartLine)) << run.log;
        EXPECT_NE(run.log.find("   Done\r\n"), std::string::npos) << run.log;
    }
}

TEST(CommandLineEndToEnd, UsageForOtherOptionsAndNothingLogged) {
    for (const char* option : {"-?", "-x"}) {
        TempDir home;
        const KeldraRun run = RunKeldra(home, {option});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_NE(run.result.err.find("Usage: Keldra  [-J JobNumber]"), std::string::npos);
        EXPECT_FALSE(testing_support::FileExists(home / "Keldra.log"));
    }
}

TEST(CommandLineEndToEnd, ABareNumberEndsSilently) {
    TempDir home;
    const KeldraRun run = RunKeldra(home, {"1"});
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_FALSE(testing_support::FileExists(home / "Keldra.log"));
}

TEST(CommandLineEndToEnd, RecordsTheExecutableUnderProgram) {
    TempDir home;
    RunKeldra(home, {"-J", "1"});
    const std::string store = ReadFile(home / "config/keldra/registry.ini");
    EXPECT_NE(store.find("[Software\\Morlane\\Keldra]"), std::string::npos) << store;
    EXPECT_NE(store.find("Program=" + testing_support::KeldraBinary()), std::string::npos) << store;
}

TEST(CommandLineEndToEnd, AnUnwritableProgramDirectoryDoesNotStopStartUp) {
    TempDir home;
    const std::string readOnly = home / "ro";
    testing_support::MakeDirectories(readOnly);
    chmod(readOnly.c_str(), 0555);
    const auto result = RunProcess({testing_support::KeldraBinary(), "-J", "1"},
                                   {{"KELDRA_HOME", readOnly}, {"XDG_CONFIG_HOME", home / "cfg"}});
    EXPECT_EQ(result.exitCode, 0);
}
