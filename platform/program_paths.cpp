#include "platform/program_paths.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {
namespace {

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

std::string& SettingsProgramName() {
    static std::string name;
    return name;
}

}  // namespace

void UseSettingsOf(const std::string& executableName) { SettingsProgramName() = executableName; }

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "keldra";
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramDirectory() {
    std::string home = EnvironmentValue("KELDRA_HOME");
    if (!home.empty()) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        return home;
    }
    return DirectoryOf(ExecutablePath());
}

std::string SettingsFileName(const std::string& executableName) {
    const size_t dot = executableName.rfind('.');
    if (dot == std::string::npos || dot == 0) return executableName + ".ini";
    return executableName.substr(0, dot + 1) + "ini";
}

std::string SettingsPath() {
    const std::string directory = ProgramDirectory();
    const std::string& program = SettingsProgramName();
    const std::string name =
        SettingsFileName(program.empty() ? FileNameOf(ExecutablePath()) : program);
    return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string ComputerName(size_t maxLength) {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return "";
    std::string name = buffer;
    if (name.size() > maxLength) name.resize(maxLength);
    return name;
}

}  // namespace platform
