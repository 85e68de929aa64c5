/*
 * Works out from the environment and the executable's location where settings and logs belong, and
 * creates the directories when a caller needs them. FindProgramLocations makes the choice without
 * touching the disk's contents; ProgramDirectory, LogDirectoryPath and SettingsPath build on it.
 * Nothing is cached except the name given to UseSettingsOf, which must be set first because it
 * also decides whether the executable's directory counts as a portable copy.
 */
#include "platform/program_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// "/usr/bin/tool" gives "/usr/bin", "/tool" gives "/", and a bare "tool" gives ".".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returned by reference so that UseSettingsOf can assign to it; empty means the running
// executable's own name applies.
std::string& SettingsProgramName() {
    static std::string name;
    return name;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The root is special because it already ends in a slash: "/" and "x" give "/x", not "//x".
std::string JoinPath(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// $VARIABLE, or $HOME/fallback when unset or not absolute (as the XDG rules say).
std::string XdgBaseDirectory(const char* variable, const char* fallback) {
    const std::string value = EnvironmentValue(variable);
    if (!value.empty() && value[0] == '/') return WithoutTrailingSlashes(value);
    const std::string home = EnvironmentValue("HOME");
    // Without HOME the fallback hangs off the root: ".config" becomes "/.config".
    return JoinPath(home.empty() ? "/" : WithoutTrailingSlashes(home), fallback);
}

// mkdir -p; the levels made here are private to the user. Failures are left
// to the first write into the directory, which logs or reports them.
void MakePrivateDirectories(const std::string& directory) {
    struct stat st;
    if (::stat(directory.c_str(), &st) == 0) return;
    const size_t slash = directory.rfind('/');
    // The recursion climbs until it meets a level that exists, then the levels are made from the
    // top down as the calls return. Existing directories keep their mode.
    if (slash != std::string::npos && slash > 0) MakePrivateDirectories(directory.substr(0, slash));
    ::mkdir(directory.c_str(), 0700);
}

std::string SettingsNameOfThisProgram() {
    const std::string& program = SettingsProgramName();
    return SettingsFileName(program.empty() ? FileNameOf(ExecutablePath()) : program);
}

bool ExecutableDirectoryHoldsSettings(const std::string& directory) {
    struct stat st;
    return ::stat(JoinPath(directory, SettingsNameOfThisProgram()).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

}  // namespace

void UseSettingsOf(const std::string& executableName) { SettingsProgramName() = executableName; }

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length. If the
    // link cannot be read, the bare name makes the executable's directory ".".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "keldra";
    return std::string(buffer, static_cast<size_t>(n));
}

ProgramLocations FindProgramLocations() {
    ProgramLocations where;
    const std::string home = EnvironmentValue("KELDRA_HOME");
    const std::string executableDirectory = DirectoryOf(ExecutablePath());
    if (!home.empty()) {
        where.programDirectory = WithoutTrailingSlashes(home);
        where.logDirectory = where.programDirectory;
    } else if (ExecutableDirectoryHoldsSettings(executableDirectory)) {
        where.programDirectory = where.logDirectory = executableDirectory;
    } else {
        where.programDirectory = JoinPath(XdgBaseDirectory("XDG_CONFIG_HOME", ".config"), "keldra");
        where.logDirectory = JoinPath(XdgBaseDirectory("XDG_STATE_HOME", ".local/state"), "keldra");
        where.perUser = true;
    }
    // Applied last, so it overrides the log directory of whichever case was chosen and leaves the
    // program directory alone.
    const std::string logDirectory = EnvironmentValue("KELDRA_LOG_DIR");
    if (!logDirectory.empty()) where.logDirectory = WithoutTrailingSlashes(logDirectory);
    return where;
}

std::string ProgramDirectory() {
    const ProgramLocations where = FindProgramLocations();
    if (where.perUser) MakePrivateDirectories(where.programDirectory);
    return where.programDirectory;
}

std::string LogDirectoryPath() {
    const ProgramLocations where = FindProgramLocations();
    // Equal paths mean $KELDRA_HOME or a portable copy without a separate log directory; that
    // directory is not created here.
    if (where.logDirectory != where.programDirectory) MakePrivateDirectories(where.logDirectory);
    return where.logDirectory;
}

std::string SettingsFileName(const std::string& executableName) {
    const size_t dot = executableName.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".tool" becomes ".tool.ini",
    // while "tool.bin" becomes "tool.ini".
    if (dot == std::string::npos || dot == 0) return executableName + ".ini";
    return executableName.substr(0, dot + 1) + "ini";
}

std::string SettingsPath() { return JoinPath(ProgramDirectory(), SettingsNameOfThisProgram()); }

std::string ComputerName(size_t maxLength) {
    // The zeroed buffer and the byte held back keep the name terminated even when gethostname
    // truncates it.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
    std::string name = buffer;
    if (name.size() > maxLength) name.resize(maxLength);
    return name;
}

}  // namespace platform
