// The one place a headless run talks to the desktop: after the run, a
// notification as "[Options] Notify" asks (see app/run_notice.h).
#pragma once

#include <string>

#include "app/job_runner.h"

// Tells the desktop how the run of job `jobText` that did `result` and ends
// with `exitCode` went. Without a session bus or a notification service it writes one log
// line and returns. Away from a terminal it offers "Open log", which opens
// the window on the job's Log page ("keldra --log N"), and waits a short
// while for it; at a terminal it does not wait. Main thread only.
void NotifyDesktopOfRun(const std::string& jobText, const JobRunResult& result, int exitCode);
