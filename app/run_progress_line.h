// What a headless run shows a person at a terminal: one progress line on
// standard error, rewritten in place, and nothing at all when standard error
// is not a terminal (a scheduled run). Also where SIGTERM and SIGINT reach
// the run as a request to stop.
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

private:
    bool enabled_;
    bool shown_ = false;
};
