// What a headless run shows a person at a terminal: one progress line on
// standard error, rewritten in place, then one summary line (on standard
// output when that is a terminal, else on standard error), and nothing at all
// when neither is a terminal (a scheduled run). Also where SIGTERM and SIGINT
// reach the run as a request to stop.
#pragma once

#include <string>

#include "engine/backup_engine.h"

class RunProgressLine : public BackupEngine::RunObserver {
public:
    RunProgressLine();
    // Clears the line, so that what follows starts on a clean line.
    ~RunProgressLine() override;

    bool StopRequested() override;
    void Progress(const RunStatus& status) override;

    // The line for `status`, at most `width` characters; the file name is cut
    // at its start so that its end stays.
    static std::string LineOf(const RunStatus& status, size_t width);

    // Replaces the progress line by the run's summary, when a terminal is there.
    void Finish(const std::string& jobName, const RunStatus& status);
    // "Job 'Daily' finished: stored 3 files (1.2 KB), unchanged 10, left out 1,
    // in 5 s"; a failed or stopped run adds its reason.
    static std::string SummaryOf(const std::string& jobName, const RunStatus& status);
    // Why a run cannot start, on standard error whatever it is (the log has
    // it too).
    static void CannotStart(const std::string& text);

private:
    bool enabled_;
    bool shown_ = false;
};
