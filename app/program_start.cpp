/*
 * Start-up steps shared by every mode, run once before the window or the headless job. Logging
 * comes first: the settings object gets its log function and the start line is written before the
 * log file is tested for writing. The key path must be set before the "Program" value is written
 * under it. An unwritable log is reported on standard error but does not stop the start.
 */
#include "app/program_start.h"

#include <cstdio>
#include <string>

#include "config/settings_file.h"
#include "frame/log.h"
#include "frame/program_info.h"
#include "frame/registry_settings.h"
#include "platform/file_system.h"
#include "platform/program_paths.h"
#include "platform/system_error.h"

namespace {

// The log is the only record of a scheduled run: when it cannot be written,
// say so where a person or cron's mail will see it.
void ReportUnwritableLog() {
    // Opening for append leaves existing lines alone, and a log that does not exist yet is created
    // for its owner only.
    const std::string path = LogFilePath();
    int error = 0;
    if (platform::OpenFile(path, platform::kOpenWrite | platform::kOpenAppend | platform::kOpenCreate, error, 0600))
        return;
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? path : path.substr(0, slash);
    std::fprintf(stderr, "Keldra: cannot write the log in the program directory %s (%d, %s)\n", directory.c_str(),
                 error, platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
}

}  // namespace

bool InitProgram(SettingsFile& settings) {
    settings.SetLogFunction(WriteLog);
    const std::string computer = platform::ComputerName(28);
    WriteLog("%s (version %s) starting on %s...", kProductName, kVersionText, computer.c_str());
    ReportUnwritableLog();
    RegistrySettings::SetKeyPath(kMakerName, kProductName, "");
    std::string executable = platform::ExecutablePath();
    if (executable.size() > 259) executable.resize(259);
    RegistrySettings::WriteString("Program", executable);
    return true;
}
