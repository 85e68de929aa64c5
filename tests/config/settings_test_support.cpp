/*
 * Points the platform code at a temporary directory through environment variables, and gathers
 * formatted log lines in one list shared by the whole test program, which each new ProgramHome
 * empties.
 */
#include "tests/config/settings_test_support.h"

#include <cstdarg>
#include <cstdlib>

#include "frame/log.h"
#include "platform/program_paths.h"

namespace config_testing {

ProgramHome::ProgramHome() {
    setenv("KELDRA_HOME", dir_.path().c_str(), 1);
    setenv("KELDRA_SCHEDULER", ("dir:" + TaskDirectory()).c_str(), 1);
    CapturedLog().clear();
}

ProgramHome::~ProgramHome() {
    unsetenv("KELDRA_HOME");
    unsetenv("KELDRA_SCHEDULER");
}

std::string ProgramHome::SettingsText() const {
    const std::string path = platform::SettingsPath();
    // A missing file and an empty one look the same to the caller.
    return testing_support::FileExists(path) ? testing_support::ReadFile(path) : "";
}

void ProgramHome::WriteSettings(const std::string& text) const {
    testing_support::WriteFile(platform::SettingsPath(), text);
}

std::vector<std::string>& CapturedLog() {
    // Built on first use, and callers may keep the reference.
    static std::vector<std::string> lines;
    return lines;
}

void CaptureLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CapturedLog().push_back(FormatLogMessage(format, args));
    va_end(args);
}

}  // namespace config_testing
