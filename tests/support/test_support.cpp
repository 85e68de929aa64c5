/*
 * Supplies tests with repeatable data, temporary directories, file helpers and child processes
 * whose output is captured. Both ways of running a child prepare its environment, fork, and hand
 * over to ExecChild, with output going to unlinked temporary files that are read back through
 * their descriptors. RunProcess blocks until the child ends, while BackgroundProcess polls and
 * remembers the exit code, with -1 meaning that none is known yet.
 */
#include "tests/support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

std::string TextBytes(size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so the same size and seed give the same text
    // on each run.
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += "word" + std::to_string(random() % 3000) + ' ';
    // The last word may run past the size: cut it to the exact length.
    text.resize(size);
    return text;
}

std::string NoiseBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TempDir::TempDir() {
    // An empty TMPDIR counts as unset and falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/keldra-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception. The scan of /proc in the
// smbd fixture relies on this when a process vanishes between listing and reading.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Patch(const std::string& path, long offset, const std::string& bytes) {
    // Opening for both reading and writing keeps the existing contents and does not create a
    // missing file; bytes are overwritten in place, not inserted.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The four bytes are taken in the machine's own byte order; with nothing to read at the offset the
// result is 0.
int32_t ReadI32At(const std::string& path, long offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    int32_t value = 0;
    file.read(reinterpret_cast<char*>(&value), 4);
    return value;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string JoinedLines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

void MakeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // Restore write permission below first, so read-only test trees go away.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // This runs before the increment descends into the directory, so the added owner rights
        // let the walk enter it. is_directory follows links, hence the second test: without it a
        // link could change permissions outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path, ec);
}

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

namespace {

// The current environment with `environment` applied (an empty value unsets).
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        // The first '=' ends the name; a value may hold more of them.
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : environment) {
        if (value.empty()) env.erase(name);
        else env[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    return envText;
}

int TemporaryOutput() {
    char name[] = "/tmp/keldra-out-XXXXXX";
    const int fd = mkstemp(name);
    // The file lives on through its descriptor and vanishes when the last one is closed, so
    // nothing is left in /tmp even if the test crashes.
    unlink(name);
    return fd;
}

// Death by a signal is reported as a shell does: SIGKILL, number 9, gives 137.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In a forked child: standard input from /dev/null, output to the given
// files, then the program; never returns.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& envText, int outFd, int errFd,
                            const std::string& workingDirectory) {
    const int nullFd = open("/dev/null", O_RDONLY);
    dup2(nullFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice. 126 means the directory could not be entered, 127 below
    // that the program could not be executed.
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // execve does not search PATH, so the first argument must be a path to the program.
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& environment)
    : outFd_(TemporaryOutput()), errFd_(TemporaryOutput()) {
    const std::vector<std::string> envText = ChildEnvironment(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        ExecChild(argv, envText, outFd_, errFd_, "");
    }
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    // Running() also reaps a child that has already ended; one still alive is killed and then
    // waited for, so no zombie stays behind.
    if (Running()) {
        kill(static_cast<pid_t>(pid_), SIGKILL);
        Wait(10);
    }
    close(outFd_);
    close(errFd_);
}

bool BackgroundProcess::Signal(int signal) const {
    // Once the exit code is known the child has been reaped and its pid may belong to another
    // process, so no signal is sent. The pid check keeps a failed fork's -1 from addressing every
    // process that may be signalled.
    return pid_ > 0 && exitCode_ == -1 && kill(static_cast<pid_t>(pid_), signal) == 0;
}

int BackgroundProcess::Wait(int seconds) {
    // Polls in steps of 100 ms, with one check even for zero seconds: Wait(0) checks once and
    // Wait(2) up to 21 times. A known exit code is returned at once, since a child can be reaped
    // only once.
    for (int tenth = 0; exitCode_ == -1 && pid_ > 0 && tenth <= seconds * 10; ++tenth) {
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (done == static_cast<pid_t>(pid_)) exitCode_ = ExitCodeOf(status);
        else usleep(100000);
    }
    return exitCode_;
}

bool BackgroundProcess::Running() { return pid_ > 0 && Wait(0) == -1; }

std::string BackgroundProcess::Out() const {
    // Parent and child share one file offset, which stands after the child's last output; the seek
    // makes each call return the text from the start.
    lseek(outFd_, 0, SEEK_SET);
    return ReadAll(outFd_);
}

std::string BackgroundProcess::Err() const {
    lseek(errFd_, 0, SEEK_SET);
    return ReadAll(errFd_);
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         const std::string& workingDirectory) {
    // Output goes through files so that a chatty child never blocks on a pipe.
    const int outFd = TemporaryOutput();
    const int errFd = TemporaryOutput();
    const std::vector<std::string> envText = ChildEnvironment(environment);

    const pid_t pid = fork();
    if (pid == 0) {
        ExecChild(argv, envText, outFd, errFd, workingDirectory);
    }
    ProcessResult result;
    int status = 0;
    // There is no time limit here: a child that does not end holds the test.
    waitpid(pid, &status, 0);
    result.exitCode = ExitCodeOf(status);
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    close(outFd);
    close(errFd);
    return result;
}

std::string KeldraBinary() { return KELDRA_BINARY; }

}  // namespace testing_support
