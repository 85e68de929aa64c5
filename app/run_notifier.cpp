#include "app/run_notifier.h"

#include <chrono>

#include "app/run_notice.h"
#include "frame/log.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "platform/session_bus.h"
#include "platform/terminal.h"
#include "ui/desktop_notifier.h"

namespace {

// The service tells the notice's action only to the process that sent it,
// so the run stays this long for a person who is at the desktop; a run
// from cron at night is seen in the morning, when the window opens from the
// menu entry (the notice names it) or with "keldra --log N".
constexpr std::chrono::seconds kActionWait{30};

void OpenLogPage(const std::string& jobText) {
    WriteLog("Opening the window on the log of job %s", jobText.c_str());
    const int error = platform::SpawnDetached({platform::ExecutablePath(), "--log", jobText},
                                              platform::ProgramDirectory(), platform::DesktopDisplayEnvironment());
    if (error) WriteLog("Cannot open the window on the log (%d)", error);
}

}  // namespace

void NotifyDesktopOfRun(const std::string& jobText, const JobRunResult& result, int exitCode) {
    const NotifyChoice choice =
        NotifyChoiceOf(platform::GetProfileString(platform::SettingsPath(), "Options", "Notify", ""));
    if (choice == NotifyChoice::kNever) return;
    const RunOutcome outcome = OutcomeOfRun(jobText, result, exitCode);
    if (!ShouldNotify(choice, outcome.end)) return;
    const RunNotice words = NoticeOf(outcome);
    const bool atTerminal = platform::StandardErrorIsTerminal();
    DesktopNotice notice;
    notice.summary = words.summary;
    notice.body = words.body;
    // Stays on screen until closed: the job backs up nothing until someone acts.
    notice.urgent = outcome.end == RunEnd::kFailed || outcome.end == RunEnd::kDamaged;
    if (!atTerminal && !outcome.jobName.empty()) notice.actionLabel = "Open log";
    std::string why;
    if (ShowDesktopNotice(platform::SessionBusAddress(), notice, atTerminal ? std::chrono::seconds(0) : kActionWait,
                          [&] { OpenLogPage(jobText); }, why))
        WriteLog("Desktop notification: %s", notice.summary.c_str());
    else
        WriteLog("No desktop notification: %s", why.c_str());
}
