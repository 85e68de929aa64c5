#include "tests/support/smbd_fixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {
namespace {

const char* const kSearchPath[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

std::string FindProgram(const std::string& name) {
    for (const char* directory : kSearchPath) {
        const std::string path = std::string(directory) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Runs `argv` with `input` on its standard input; the exit code, or -1.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input,
                 std::string& output) {
    int inPipe[2];
    if (pipe(inPipe) != 0) return -1;
    char outName[] = "/tmp/keldra-smbd-out-XXXXXX";
    const int outFd = mkstemp(outName);
    unlink(outName);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        close(inPipe[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(inPipe[0]);
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
        // The child's exit code tells what went wrong.
    }
    close(inPipe[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    lseek(outFd, 0, SEEK_SET);
    output.clear();
    char buffer[1024];
    ssize_t n;
    while ((n = read(outFd, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(outFd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// useradd and userdel fail while another process holds the password file's
// lock (tests run in parallel): try again for a while.
bool RunAccountCommand(const std::vector<std::string>& argv, std::string& output) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RunWithInput(argv, "", output) == 0) return true;
        if (output.find("lock") == std::string::npos) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 10 * (attempt % 5)));
    }
    return false;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool PortAccepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

constexpr const char* kUserPrefix = "kldt";

std::string UniqueUserName() {
    static std::atomic<int> counter{0};
    return kUserPrefix + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

// Users left behind by a test process that died before its clean-up: their
// names carry the pid of a process that no longer runs.
void RemoveStaleUsers() {
    std::string output;
    const std::string passwdFile = ReadFile("/etc/passwd");
    size_t start = 0;
    while (start < passwdFile.size()) {
        size_t end = passwdFile.find('\n', start);
        if (end == std::string::npos) end = passwdFile.size();
        const std::string name = passwdFile.substr(start, passwdFile.find(':', start) - start);
        start = end + 1;
        if (name.rfind(kUserPrefix, 0) != 0) continue;
        const size_t x = name.find('x', 4);
        if (x == std::string::npos) continue;
        const int pid = std::atoi(name.substr(4, x - 4).c_str());
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            RunAccountCommand({FindProgram("userdel"), name}, output);
    }
}

// Whether a process of group `group` still runs. Zombies do not count: they
// hold no connection, and whoever inherited them reaps them in its own time.
bool GroupHasRunningMember(int group) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid pgrp ...": comm may hold blanks and brackets.
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        long parent = 0, processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z')
            return true;
    }
    return false;
}

}  // namespace

bool SmbdFixture::RunningAsRoot() { return geteuid() == 0; }

bool SmbdFixture::Installed() {
    return !FindProgram("smbd").empty() && !FindProgram("smbpasswd").empty() &&
           !FindProgram("useradd").empty() && !FindProgram("userdel").empty();
}

SmbdFixture::SmbdFixture() {
    // smbd reaches the share as the user, who must be able to pass through.
    chmod(directory_.path().c_str(), 0755);
}

SmbdFixture::~SmbdFixture() {
    Stop();
    RemoveUser();
}

std::string SmbdFixture::ShareRoot() const { return std::string("\\\\127.0.0.1\\") + kShareName; }

std::string SmbdFixture::ShareDirectory() const { return directory_ / "share"; }

bool SmbdFixture::Start(std::string& error) {
    if (!CreateUser(error)) return false;
    // Another process may take the free port before smbd binds it.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (WriteConfiguration(error) && LaunchServer(error)) return true;
    return false;
}

bool SmbdFixture::CreateUser(std::string& error) {
    RemoveStaleUsers();
    std::string output;
    user_ = UniqueUserName();
    if (!RunAccountCommand({FindProgram("useradd"), "-M", "-N", "-s", "/usr/sbin/nologin", user_},
                           output)) {
        error = "useradd " + user_ + " failed: " + output;
        return false;
    }
    userCreated_ = true;
    MakeDirectories(ShareDirectory());
    chmod(ShareDirectory().c_str(), 0755);
    const passwd* account = getpwnam(user_.c_str());
    if (!account || chown(ShareDirectory().c_str(), account->pw_uid, account->pw_gid) != 0) {
        error = "cannot give the share directory to " + user_;
        return false;
    }
    return true;
}

void SmbdFixture::RemoveUser() {
    if (!userCreated_) return;
    std::string output;
    RunAccountCommand({FindProgram("userdel"), user_}, output);
    userCreated_ = false;
}

bool SmbdFixture::WriteConfiguration(std::string& error) {
    for (const char* name : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log", "binddns"})
        MakeDirectories(directory_ / name);
    chmod((directory_ / "private").c_str(), 0700);
    port_ = FreePort();
    if (port_ == 0) {
        error = "no free port on 127.0.0.1";
        return false;
    }
    const std::string& d = directory_.path();
    const std::string conf =
        "[global]\n"
        "  server role = standalone server\n"
        "  workgroup = WORKGROUP\n"
        "  interfaces = lo\n"
        "  bind interfaces only = yes\n"
        "  smb ports = " + std::to_string(port_) + "\n"
        "  disable netbios = yes\n"
        "  server min protocol = SMB2_02\n"
        "  private dir = " + d + "/private\n"
        "  lock directory = " + d + "/lock\n"
        "  state directory = " + d + "/state\n"
        "  cache directory = " + d + "/cache\n"
        "  pid directory = " + d + "/pid\n"
        "  ncalrpc dir = " + d + "/ncalrpc\n"
        "  binddns dir = " + d + "/binddns\n"
        "  log file = " + d + "/log/log.%m\n"
        "  passdb backend = tdbsam:" + d + "/private/passdb.tdb\n"
        "  store dos attributes = yes\n"
        "  map readonly = yes\n"
        "  load printers = no\n"
        "  printing = bsd\n"
        "  printcap name = /dev/null\n"
        "  disable spoolss = yes\n"
        "  usershare max shares = 0\n"
        "  unix password sync = no\n"
        "[" + std::string(kShareName) + "]\n"
        "  path = " + ShareDirectory() + "\n"
        "  read only = no\n"
        "  guest ok = yes\n";
    WriteFile(directory_ / "smb.conf", conf);
    std::string output;
    if (RunWithInput({FindProgram("smbpasswd"), "-c", directory_ / "smb.conf", "-a", "-s", user_},
                     password_ + "\n" + password_ + "\n", output) != 0) {
        error = "smbpasswd failed: " + output;
        return false;
    }
    return true;
}

bool SmbdFixture::LaunchServer(std::string& error) {
    const std::string smbd = FindProgram("smbd");
    const std::string conf = directory_ / "smb.conf";
    const std::string logName = directory_ / "log/smbd.out";
    const pid_t pid = fork();
    if (pid == 0) {
        // smbd signals its whole process group when it ends: give it its own.
        setpgid(0, 0);
        // A test that crashes takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        const std::string configArgument = "--configfile=" + conf;
        execl(smbd.c_str(), smbd.c_str(), "--foreground", "--no-process-group",
              configArgument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Also here, so that a Stop right away finds the group made.
    setpgid(pid, pid);
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "smbd ended at start: " + ReadFile(logName);
            return false;
        }
        if (PortAccepts(port_)) {
            setenv("KELDRA_SMB_PORT", std::to_string(port_).c_str(), 1);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "smbd did not listen on port " + std::to_string(port_);
    Stop();
    return false;
}

void SmbdFixture::Stop() {
    if (pid_ <= 0) return;
    // smbd forks a child for each connection, and a child can outlive smbd:
    // the whole group, which the fixture made with smbd's pid as its id, is
    // told to end.
    kill(-pid_, SIGTERM);
    WaitForServerExit(std::chrono::seconds(10));
    // smbd is not reaped yet, so the group id cannot have passed to another
    // process: a child still serving a connection ends here.
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    WaitForGroupToEnd(std::chrono::seconds(5));
    pid_ = -1;
}

void SmbdFixture::WaitForServerExit(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SmbdFixture::WaitForGroupToEnd(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (GroupHasRunningMember(pid_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace testing_support
