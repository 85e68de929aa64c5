// The composition root: decides the mode from the command line, then runs the
// scheduled job headless or opens the window.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "app/job_runner.h"
#include "app/program_start.h"
#include "config/settings_file.h"
#include "frame/command_line.h"
#include "frame/log.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "ui/window_mode.h"

namespace {

int Run(int argc, char** argv) {
    // The window's settings object lives for the whole process.
    SettingsFile settings;
    // The usage box is a real box only where a window can be shown.
    InstallStartupMessageBoxes();
    std::string jobText;
    int exitCode = 0;
    if (ParseCommandLine(JoinArguments(argc, argv), jobText, &exitCode) && InitProgram(settings)) {
        if (jobText.empty()) {
            exitCode = RunWindow(argc, argv, settings);
        } else {
            // Ctrl-C, a shutdown or the window's Stop end the run cleanly.
            platform::InstallStopSignalHandlers();
            // The scheduler sees from the status whether the run did its work.
            JobRunResult result;
            RunScheduledJob(jobText, result);
            WriteLog("Done");
            exitCode = ExitStatusOf(result);
        }
    }
    RemoveStartupMessageBoxes();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    platform::ReturnLargeBlocksPromptly();
    return RunReportingFailures("keldra", "Stopped:", kExitRunFailed, Run, argc, argv);
}
