/*
 * Starts child programs through posix_spawnp, reaps them, and answers a few questions about
 * processes and processors. The launchers share one path: refuse an empty argument vector,
 * describe the child's standard streams as file actions, build null-terminated pointer arrays,
 * spawn, and reap through WaitFor. RunCommand puts Exchange between the spawn and the wait, so the
 * output is collected before the exit status; SpawnDetached leaves the wait to a background
 * thread. An errno result concerns starting or waiting, and the child's own exit code travels
 * separately.
 */
#include "platform/process.h"

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// The result points into the strings of `argv`, so that vector must stay alive and unchanged until
// the spawn has returned. The null at the end is how exec finds the end of the list.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment with `environment` set over it, as
// "NAME=value" entries.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An inherited entry gives way to one of the same name: with LANG set to "C" in
        // `environment`, an inherited "LANG=de_DE" is skipped here and "LANG=C" is appended below,
        // so the override does not compete with a duplicate.
        if (!environment.count(name)) variables.push_back(entry);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    return variables;
}

// Reaps `pid`, waiting again when a signal interrupts the call. A child killed by SIGKILL (9)
// gives 128 + 9 = 137. When waitpid fails, `exitCode` keeps the value the caller put there.
int WaitFor(pid_t pid, int& exitCode) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return errno;
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 0;
}

// Writes `input` and reads everything the child prints on both streams,
// without blocking on one pipe while another one is full.
void Exchange(int toChild, int fromOut, int fromErr, const std::string& input, std::string& output,
              std::string& errorOutput) {
    size_t written = 0;
    // With nothing to send, the pipe is closed at once: a child that reads its standard input to
    // the end would otherwise wait for more.
    if (input.empty()) {
        close(toChild);
        toChild = -1;
    }
    while (fromOut >= 0 || fromErr >= 0) {
        // poll ignores an entry with a negative descriptor and reports no events for it, so a
        // closed stream keeps its slot and the indexes below stay fixed.
        pollfd fds[3] = {{fromOut, POLLIN, 0}, {fromErr, POLLIN, 0}, {toChild, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (toChild >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(toChild, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Closing after the last byte gives the child its end of input. A child that has
            // stopped reading makes the write fail with EPIPE; that ends the input too, while its
            // output is still collected.
            if (n < 0 || written == input.size()) {
                close(toChild);
                toChild = -1;
            }
        }
        int* sources[2] = {&fromOut, &fromErr};
        std::string* sinks[2] = {&output, &errorOutput};
        for (int i = 0; i < 2; ++i) {
            // A hangup can arrive without POLLIN once the other side is closed. The read then
            // returns 0, which closes the stream and lets the loop end.
            if (*sources[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(*sources[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(*sources[i]);
                *sources[i] = -1;
            }
        }
    }
    // The input pipe is still open here when the child closed both outputs before taking all of
    // its input; after a failed poll the outputs may be open too.
    for (int fd : {toChild, fromOut, fromErr})
        if (fd >= 0) close(fd);
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv, const std::string& input,
               std::string& output, std::string& errorOutput, int& exitCode,
               const std::map<std::string, std::string>& environment) {
    output.clear();
    errorOutput.clear();
    exitCode = -1;
    if (argv.empty()) return EINVAL;
    // In each pair [0] is the read end and [1] the write end; the pairs serve the child's
    // descriptors 0, 1 and 2. Close-on-exec keeps the originals out of the child, which holds only
    // the copies made by dup2, as these do not inherit the flag.
    int pipes[3][2];
    for (int i = 0; i < 3; ++i)
        if (pipe2(pipes[i], O_CLOEXEC) != 0) {
            // Saved first because close may change errno. Only the pairs made before the failing
            // one exist and are closed.
            const int error = errno;
            for (int j = 0; j < i; ++j) close(pipes[j][0]), close(pipes[j][1]);
            return error;
        }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
    const std::vector<std::string> variables = EnvironmentWith(environment);
    std::vector<char*> envp = ArgumentPointers(variables);
    pid_t pid = 0;
    std::vector<char*> args = ArgumentPointers(argv);
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: as long as this process held a write end itself,
    // Exchange would never see the end of that output.
    close(pipes[0][0]);
    close(pipes[1][1]);
    close(pipes[2][1]);
    if (error != 0) {
        close(pipes[0][1]);
        close(pipes[1][0]);
        close(pipes[2][0]);
        return error;
    }
    // A child that exits before reading its input must not kill us.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    Exchange(pipes[0][1], pipes[1][0], pipes[2][0], input, output, errorOutput);
    sigaction(SIGPIPE, &previous, nullptr);
    return WaitFor(pid, exitCode);
}

int RunCommandQuietly(const std::vector<std::string>& argv, int& exitCode) {
    exitCode = -1;
    if (argv.empty()) return EINVAL;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    std::vector<char*> args = ArgumentPointers(argv);
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return error;
    return WaitFor(pid, exitCode);
}

int SpawnDetached(const std::vector<std::string>& argv, const std::string& workingDirectory,
                  const std::map<std::string, std::string>& environment) {
    if (argv.empty()) return EINVAL;
    const std::vector<std::string> variables = EnvironmentWith(environment);
    std::vector<char*> envp = ArgumentPointers(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The change of directory happens in the child, so this process stays where it is. A directory
    // that cannot be entered makes the spawn fail, and its error is returned.
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own has no controlling terminal, so closing the terminal this process runs
    // in does not hang up the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    std::vector<char*> args = ArgumentPointers(argv);
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return error;
    // Reaped by a thread of its own; without one (none left) the child
    // stays a zombie until this process ends, which harms nobody.
    try {
        // `pid` is captured by value because the thread outlives this call.
        std::thread([pid] {
            int ignored = 0;
            WaitFor(pid, ignored);
        }).detach();
    } catch (const std::system_error&) {
    }
    return 0;
}

// Signal 0 delivers nothing and only checks the target. EPERM means the process exists but belongs
// to someone else. Zero and negative ids are refused first, since kill takes them as process
// groups or as every process.
bool ProcessExists(long pid) {
    if (pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long CurrentProcessId() { return static_cast<long>(getpid()); }

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors this process is allowed, which can be fewer
    // than the machine has. The fallback may report 0 for unknown, hence the floor of 1 below.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

bool MayStartServices() { return geteuid() == 0; }

}  // namespace platform

namespace platform {

// 1 << 20 is 1048576 bytes. Setting the threshold explicitly also stops glibc from adjusting it as
// blocks are freed.
void ReturnLargeBlocksPromptly() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace platform
