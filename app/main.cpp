// The composition root: decides the mode from the command line, then runs the
// scheduled job headless or opens the window.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "app/job_runner.h"
#include "app/missed_run.h"
#include "app/program_start.h"
#include "app/run_notifier.h"
#include "config/settings_file.h"
#include "frame/command_line.h"
#include "frame/log.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "ui/exclude_page.h"
#include "ui/window_mode.h"

namespace {

int Run(int argc, char** argv) {
    // The window's settings object lives for the whole process.
    SettingsFile settings;
    // The usage box is a real box only where a window can be shown.
    InstallStartupMessageBoxes();
    std::string jobText;
    int exitCode = 0;
    bool ifMissed = false;
    MissedRun missed;
    const std::string commandLine = JoinArguments(argc, argv);
    // "--log N": a desktop notification's "Open log".
    const bool logPage = ParseLogPageRequest(commandLine, jobText);
    // The catch-up check runs every few minutes: when nothing is due it ends
    // before the start line, so that the log stays quiet.
    if ((logPage || (ParseCommandLine(commandLine, jobText, &exitCode, &ifMissed) &&
                     (!ifMissed || FindMissedRun(jobText, CatchUpNow(), missed)))) &&
        InitProgram(settings)) {
        if (logPage || jobText.empty()) {
            // The window's preview walks a job as its run would.
            ExcludePage::SetPreviewer([](const std::string& job, RunPreview& preview) {
                return PreviewJob(job, preview, WriteLog);
            });
            exitCode = RunWindow(argc, argv, settings, logPage ? jobText : "");
        } else {
            // Ctrl-C, a shutdown or the window's Stop end the run cleanly.
            platform::InstallStopSignalHandlers();
            // The scheduler sees from the status whether the run did its work.
            JobRunResult result;
            RunScheduledJob(jobText, result, ifMissed ? &missed : nullptr);
            exitCode = ExitStatusOf(result);
            NotifyDesktopOfRun(jobText, result, exitCode);
            WriteLog("Done");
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
