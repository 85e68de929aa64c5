/*
 * Prepares a temporary home with a source tree and a backup directory, runs the real program in it
 * and hands back what the run logged. A test fills the source, calls WriteSettings() and then
 * Run(), which builds the command and environment, waits for the process and cuts the new part of
 * the log into messages for JobRun. The position kept in logRead_ and logFile_ ties successive
 * runs together: each Run() reports just the lines added since the previous one.
 */
#include "tests/e2e/backup_job_fixture.h"

#include <filesystem>
#include <sstream>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {
namespace {

constexpr size_t kStampLength = 26;  // "2026-01-02 03:04:05.678   "

std::string Backslashed(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

}  // namespace

std::string JobRun::Text() const {
    std::string text;
    for (const std::string& m : messages) text += m + "\n";
    if (!err.empty()) text += "standard error:\n" + err;
    return text;
}

bool JobRun::Has(const std::string& message) const {
    for (const std::string& m : messages)
        if (m == message) return true;
    return false;
}

bool JobRun::HasPrefix(const std::string& prefix) const {
    for (const std::string& m : messages)
        if (m.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// home is declared before source and backup, so it exists when their initialisers use it.
BackupJobTest::BackupJobTest() : source(home / "src"), backup(home / "bk") {
    MakeDirectories(source);
    MakeDirectories(backup);
}

std::string BackupJobTest::Stored(const std::string& native) { return "C:" + Backslashed(native); }

std::string BackupJobTest::SelectionOf(const std::string& native) {
    // Drops the leading slash, so the path must be absolute and not empty: "/tmp/x" gives
    // "1,tmp\x".
    return "1," + Backslashed(native.substr(1));
}

void BackupJobTest::WriteSettings(const std::vector<std::string>& selections,
                                  const std::string& schedule, const std::string& extra,
                                  bool withDirectory) {
    std::string ini = "[Jobs]\n1=Daily\n";
    if (withDirectory) ini += "[Job1]\nDirectory=" + backup + "\n";
    ini += "[Drives]\n1=C:\n[Drive1]\nuser=\npassword=\n[Job1Selections]\n";
    for (size_t i = 0; i < selections.size(); ++i)
        ini += std::to_string(i + 1) + "=" + selections[i] + "\n";
    // The extra text lands in the schedule section unless it opens one of its own, and schedule
    // has to end its last line itself.
    ini += "[Job1Schedule]\nTime=7200\n" + schedule + extra;
    WriteFile(home / "keldra.ini", ini);
}

JobRun BackupJobTest::Run(const std::vector<std::string>& args, int asUser) {
    std::vector<std::string> argv;
    std::string binary = KeldraBinary();
    // Without root the user id is ignored and the program runs as the test's own user.
    if (asUser >= 0 && geteuid() == 0) {
        const std::string id = std::to_string(asUser);
        argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        // The build tree may lie where that user cannot reach: run a copy.
        // It is renamed into place: the last run's copy may still count as
        // running for a moment after its exit, and refuse to be written.
        binary = home / "keldra";
        const std::string copy = binary + ".copy";
        std::filesystem::copy_file(KeldraBinary(), copy, std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
        std::filesystem::rename(copy, binary);
    }
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    JobRun run;
    std::map<std::string, std::string> environment = {{"KELDRA_HOME", home.path()},
                                                       {"XDG_CONFIG_HOME", home / "config"},
                                                       {"DISPLAY", ""},
                                                       {"WAYLAND_DISPLAY", ""},
                                                       {"KELDRA_SCHEDULER", "dir:" + home / "tasks"},
                                                       {"KELDRA_SMB_PORT", smbPort}};
    // Applied last, so a test's value replaces a default of the same name.
    for (const auto& [name, value] : runEnvironment) environment[name] = value;
    ProcessResult process = RunProcess(argv, environment);
    run.exitCode = process.exitCode;
    run.err = std::move(process.err);
    // Has to follow the end of the process and happen once a run, because reading moves the log
    // position.
    std::istringstream lines(NewLogText());
    for (std::string line; std::getline(lines, line);) {
        // getline() strips only the line feed; a carriage return left behind would make the exact
        // comparison in Has() fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.messages.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
    }
    return run;
}

void SetModifyTime(const std::string& native, long seconds) {
    // The first entry is the access time, left as it is; the second is the last write, set to a
    // whole second.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    utimensat(AT_FDCWD, native.c_str(), times, 0);
}

ProcessResult BackupJobTest::RunInHome(const std::string& binary,
                                       const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& extra) const {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment = {{"KELDRA_HOME", home.path()},
                                                      {"XDG_CONFIG_HOME", home / "config"},
                                                      {"KELDRA_SCHEDULER", "dir:" + home / "tasks"}};
    for (const auto& [name, value] : extra) environment[name] = value;
    return RunProcess(argv, environment);
}

std::string BackupJobTest::LogText() const { return ReadFile(home / "Keldra.log"); }

// A log that grew too large is renamed Keldra.1 before the next line: the
// lines written before that are at the end of Keldra.1.
std::string BackupJobTest::NewLogText() {
    const std::string current = home / "Keldra.log";
    struct stat st {};
    const bool exists = ::stat(current.c_str(), &st) == 0;
    std::string text;
    // A different inode under the same name means the log was rotated. With 500 bytes read so far
    // and 620 in Keldra.1, the last 120 come from there and the new log is read from its start.
    if (logRead_ > 0 && (!exists || st.st_ino != logFile_)) {
        const std::string older = ReadFile(home / "Keldra.1");
        text = older.substr(std::min(logRead_, older.size()));
        logRead_ = 0;
    }
    const std::string log = ReadFile(current);
    // substr() throws when its start lies past the end, so the position is clamped and a log
    // shorter than it adds nothing.
    text += log.substr(std::min(logRead_, log.size()));
    logRead_ = log.size();
    logFile_ = exists ? static_cast<unsigned long>(st.st_ino) : 0;
    return text;
}

}  // namespace testing_support
