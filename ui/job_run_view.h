// The Backup tab's view of the selected job's run: whether it runs, the file
// it is at, files and bytes stored, the time elapsed and an estimate of the
// time left (from the previous run's totals), a progress bar (a busy bar
// without an estimate), and "Stop". It reads the run's status file beside
// the job's lock file a few times a second, off the window's thread, so a
// run started by the schedule shows the same as one started here.
// User-interface thread only.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "engine/backup/run_status.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class JobRunView : public QWidget {
    Q_OBJECT

public:
    explicit JobRunView(QWidget* parent);
    ~JobRunView() override;

    // Watches the run of job `name` whose set lies in `backupDirectory`.
    void WatchJob(const std::string& backupDirectory, const std::string& name);
    // Reads the status again now, instead of at the next tick.
    void Refresh();
    // Asks the run to stop after the file it is storing (a stop file it
    // checks between files). Nothing happens when the job does not run.
    void StopJob();

    bool Running() const { return running_; }
    QLabel* StateLine() const { return state_; }
    QLabel* CurrentFile() const { return current_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* StopButton() const { return stop_; }
    // The text shown for a status, for a run alive or not, `now` in seconds
    // since 1970.
    static QString StateText(const RunStatus& status, bool alive, int64_t now);

signals:
    // The job started or ended running.
    void runningChanged(bool running);
    // A status was read and shown.
    void statusShown();

private:
    struct Snapshot;
    void Poll();
    void Show(const Snapshot& snapshot);

    QLabel* state_;
    QLabel* current_;
    QProgressBar* bar_;
    QPushButton* stop_;
    QTimer* timer_;
    std::string statusPath_;
    std::string stopPath_;
    bool running_ = false;
    bool polling_ = false;
    bool stopAsked_ = false;
    long runPid_ = 0;
    // Shared with the reads in flight, which may outlive the view.
    std::shared_ptr<int> generation_;
};
