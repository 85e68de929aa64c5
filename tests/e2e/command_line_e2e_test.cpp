// The real executable started with the command lines a user or the
// scheduler gives it.
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_support.h"

using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace {

// What one run leaves behind to check: the exit code and output of the process, and the text of
// its log, read before the temporary home goes away.
struct KeldraRun {
    testing_support::ProcessResult result;
    std::string log;
};

// Runs the program with its home, settings and scheduler directory all below `home`, so a test
// sees only what its own run wrote. Both display variables are emptied, which keeps the usage text
// on stderr instead of in a box.
KeldraRun RunKeldra(const TempDir& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing_support::KeldraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    KeldraRun run;
    run.result = RunProcess(argv, {{"KELDRA_HOME", home.path()},
                                   {"XDG_CONFIG_HOME", home / "config"},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"KELDRA_SCHEDULER", "dir:" + home / "tasks"}});
    // A run that only prints its usage writes no log, so this read also happens when the file does
    // not exist.
    run.log = ReadFile(home / "Keldra.log");
    return run;
}

// The text after "starting on" is left open but may not cross a line end, so the dots and the CRLF
// must close the same line. The version is spelled out and has to change along with the program's.
const std::regex kStartLine(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}   Keldra \(version 1\.002\) starting on [^\r\n]*\.\.\.\r\n)");

}  // namespace

TEST(CommandLineEndToEnd, JobOptionFormsLogTheStartLineAndDone) {
    // The number may be apart from the option or joined to it, the letter in either case, and a
    // further argument after the number does no harm.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-J", "1"}, {"-J1"}, {"-j", "1"}, {"-J", "1", "2"}}) {
        TempDir home;
        const KeldraRun run = RunKeldra(home, args);
        // No settings, so no such job: the run cannot start.
        EXPECT_EQ(run.result.exitCode, 1);
        EXPECT_NE(run.log.find("Job number is invalid"), std::string::npos) << run.log;
        EXPECT_TRUE(std::regex_search(run.log, kStartLine)) << run.log;
        // The closing line is logged even though the job could not start.
        EXPECT_NE(run.log.find("   Done\r\n"), std::string::npos) << run.log;
    }
}

TEST(CommandLineEndToEnd, UsageForOtherOptionsAndNothingLogged) {
    // Asking for help is a success, 0. Anything not understood gives 2, apart from the 1 of a job
    // that fails; a bare job number without -J counts as not understood.
    for (const auto& [option, status] :
         {std::pair{"-?", 0}, {"--help", 0}, {"-x", 2}, {"1", 2}, {"backup", 2}}) {
        TempDir home;
        const KeldraRun run = RunKeldra(home, {option});
        EXPECT_EQ(run.result.exitCode, status) << option;
        EXPECT_NE(run.result.err.find("Usage: Keldra  [-J JobNumber]"), std::string::npos);
        EXPECT_EQ(run.result.err.find("Usage: Usage:"), std::string::npos) << run.result.err;
        EXPECT_FALSE(testing_support::FileExists(home / "Keldra.log"));
    }
}

// At a terminal the usage text is printed there, once, even where a
// display would show a box.
TEST(CommandLineEndToEnd, UsageAtATerminalIsPrintedThere) {
    TempDir home;
    // script hands the command to a shell, so the quotes keep a path with spaces in one piece.
    const std::string command = "'" + testing_support::KeldraBinary() + "' --help";
    // script runs the command on a terminal of its own and copies what appears there to its
    // stdout, so the usage is looked for in `out`, not `err`. With -e it passes on the exit code
    // of the command.
    const auto result = RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"},
                                   {{"KELDRA_HOME", home.path()}, {"DISPLAY", ":99"}});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const size_t first = result.out.find("Usage: Keldra  [-J JobNumber]");
    EXPECT_NE(first, std::string::npos) << result.out;
    // If the first search found nothing, first + 1 wraps round to 0 and this one searches the
    // whole text, so only the check above fails.
    EXPECT_EQ(result.out.find("Usage: Keldra", first + 1), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Usage: Usage:"), std::string::npos) << result.out;
}

TEST(CommandLineEndToEnd, RecordsTheExecutableUnderProgram) {
    TempDir home;
    // The job does not exist, but the path is recorded at start-up all the same, so the result of
    // the run is not needed.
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
    // The settings directory stays writable, outside the program directory, so the log is the only
    // thing that is refused.
    const auto result = RunProcess({testing_support::KeldraBinary(), "-J", "1"},
                                   {{"KELDRA_HOME", readOnly}, {"XDG_CONFIG_HOME", home / "cfg"}});
    // It goes on to the job, which it cannot find without settings.
    EXPECT_EQ(result.exitCode, 1);
    // Root is not held back by permission bits, so the message, with error 13 (EACCES), is
    // expected only for other users.
    if (geteuid() != 0) {
        EXPECT_NE(result.err.find("cannot write the log in the program directory " + readOnly + " (13, "),
                  std::string::npos)
            << result.err;
    }
    // Even root cannot write below a file.
    const std::string plainFile = home / "plain";
    // A plain file stands where the directory should be, so opening a log below it fails with
    // error 20 (ENOTDIR) whoever runs the test.
    testing_support::WriteFile(plainFile, "");
    const auto below = RunProcess({testing_support::KeldraBinary(), "-J", "1"},
                                  {{"KELDRA_HOME", plainFile}, {"XDG_CONFIG_HOME", home / "cfg"}});
    EXPECT_NE(below.err.find("cannot write the log in the program directory " + plainFile + " (20, "),
              std::string::npos)
        << below.err;
}
