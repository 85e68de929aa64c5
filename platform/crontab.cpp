/*
 * Reads and replaces a crontab by running the crontab command, and looks for or starts the cron
 * daemon. A command that could not be run gives the errno value RunCommand returned, and a bad
 * exit code gives EIO. WriteCrontab replaces the whole table, so a caller changing one line must
 * first read the table and write all of it back.
 */
#include "platform/crontab.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>

#include "platform/file_system.h"
#include "platform/process.h"

namespace platform {
namespace {

// The kernel ends comm with a newline, so "crond\n" must be trimmed before it can match.
bool IsCronName(std::string name) {
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    return name == "cron" || name == "crond";
}

// A pid file can outlive its daemon and the number can pass to another process, so the process's
// name is checked too.
bool PidFileNamesCron(const char* pidFile) {
    std::string text;
    if (ReadWholeFile(pidFile, text) != 0) return false;
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    if (!ProcessExists(pid)) return false;
    std::string name;
    return ReadWholeFile("/proc/" + std::to_string(pid) + "/comm", name) == 0 && IsCronName(name);
}

bool AnyProcessIsCron() {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        // /proc also holds entries such as "self" and "meminfo"; process directories have
        // all-digit names.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        // A process may end after readdir named it; the failed read then just passes over it.
        if (ReadWholeFile("/proc/" + name + "/comm", comm) == 0 && IsCronName(comm)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

int ReadCrontab(std::string& table) {
    std::string errors;
    int exitCode = 0;
    // In the C locale, so that "no crontab for" below is the text it prints.
    const int error = RunCommand({"crontab", "-l"}, "", table, errors, exitCode, {{"LC_ALL", "C"}});
    if (error != 0) return error;
    if (exitCode == 0) return 0;
    table.clear();
    // Only "no crontab for USER" is an empty table: taking any other failure
    // for one would wipe the user's crontab at the next write.
    if (exitCode == 1 && errors.find("no crontab for") != std::string::npos) return 0;
    return EIO;
}

int WriteCrontab(const std::string& table) {
    std::string output, errors;
    int exitCode = 0;
    const int error = RunCommand({"crontab", "-"}, table, output, errors, exitCode);
    if (error != 0) return error;
    return exitCode == 0 ? 0 : EIO;
}

bool CronDaemonRunning() {
    return PidFileNamesCron("/run/crond.pid") || PidFileNamesCron("/var/run/crond.pid") ||
           AnyProcessIsCron();
}

int StartCronDaemon() {
    if (!MayStartServices()) return EPERM;
    int exitCode = 0;
    const int error = RunCommandQuietly({"service", "cron", "start"}, exitCode);
    if (error != 0) return error;
    return exitCode == 0 ? 0 : EIO;
}

}  // namespace platform
