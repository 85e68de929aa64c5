/*
 * Follows a run through its status file. At each timer tick Poll queues a read on a worker thread,
 * the result comes back as a Snapshot, and Show puts it into the widgets. StopJob writes its stop
 * file through the same worker and then reads again. Nothing is read until WatchJob has set the
 * paths; generation_ ties each read to the job it was made for, and stopAsked_ with runPid_ ties a
 * stop request to one process.
 */
#include "ui/job_run_view.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <chrono>

#include "engine/set/backup_set_names.h"
#include "platform/display_path.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "ui/background_work.h"

namespace {

constexpr int kPollMilliseconds = 400;
constexpr int kBarSteps = 1000;

int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString Duration(int64_t seconds) {
    // A clock set back can make a difference negative, which shows as 0:00:00. 3725 seconds show
    // as "1:02:05".
    if (seconds < 0) seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Bytes(uint64_t bytes) {
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1,
                                          QLocale::DataSizeTraditionalFormat);
}

QString Counts(const RunStatus& s) {
    return QStringLiteral("%1 files seen, %2 stored (%3)")
        .arg(s.filesSeen)
        .arg(s.filesStored)
        .arg(Bytes(s.bytesStored));
}

// The worker is made on first use and not deleted, so no destructor of it runs when the program
// ends.
BackgroundWork& Reads() {
    // One thread for every view: a status read is small, and one waiting on
    // a slow share must not pile up more.
    static BackgroundWork* work = new BackgroundWork(1);
    return *work;
}

}  // namespace

// What one read found, filled in on the worker and passed on by value. found is false both when
// the file cannot be read and when it cannot be parsed; now is taken with the read, so the elapsed
// time fits the status.
struct JobRunView::Snapshot {
    int generation = 0;
    bool found = false;
    bool alive = false;
    int64_t now = 0;
    RunStatus status;
};

JobRunView::JobRunView(QWidget* parent)
    : QWidget(parent),
      state_(new QLabel(this)),
      current_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      stop_(new QPushButton(QStringLiteral("Stop"), this)),
      timer_(new QTimer(this)),
      generation_(std::make_shared<int>(0)) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setVerticalSpacing(2);
    layout->addWidget(state_, 0, 0, 1, 3);
    layout->addWidget(current_, 1, 0);
    layout->addWidget(bar_, 1, 1);
    layout->addWidget(stop_, 1, 2);
    layout->setColumnStretch(0, 1);
    state_->setObjectName(QStringLiteral("runState"));
    current_->setObjectName(QStringLiteral("runCurrentFile"));
    current_->setMinimumWidth(40);
    // The path's length is left out of the layout's reckoning, so a long one cannot widen the
    // window; Show shortens it to the width there is.
    current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar_->setFixedWidth(120);
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(stop_->sizeHint().height());
    state_->setText(QStringLiteral("Not running."));
    bar_->hide();
    stop_->setEnabled(false);
    connect(stop_, &QPushButton::clicked, this, &JobRunView::StopJob);
    connect(timer_, &QTimer::timeout, this, &JobRunView::Poll);
    timer_->start(kPollMilliseconds);
}

JobRunView::~JobRunView() = default;

void JobRunView::WatchJob(const std::string& backupDirectory, const std::string& name) {
    const std::string statusPath = StatusPathOf(backupDirectory, name);
    // Watching the same job again keeps its stop request and any read in flight.
    if (statusPath == statusPath_) return;
    statusPath_ = statusPath;
    stopPath_ = StopPathOf(backupDirectory, name);
    ++*generation_;  // a read for the job before is no longer shown
    stopAsked_ = false;
    // A read still in flight belongs to the old generation and returns without clearing this flag,
    // so it is cleared here; otherwise Poll would wait for good.
    polling_ = false;
    Refresh();
}

void JobRunView::Refresh() { Poll(); }

void JobRunView::Poll() {
    // One read at a time for each view: ticks that come while a slow read is under way are
    // skipped, not queued.
    if (polling_ || statusPath_.empty()) return;
    polling_ = true;
    // The worker gets copies, because WatchJob may change the members on the window's thread
    // during the read.
    const int generation = *generation_;
    const std::string path = statusPath_;
    Reads().Run<Snapshot>(
        this,
        [path, generation] {
            Snapshot s;
            s.generation = generation;
            std::string text;
            s.found = platform::ReadWholeFile(path, text) == 0 && ParseRunStatus(text, s.status);
            // A run that was killed leaves its state as running, so the process must exist as
            // well.
            s.alive = s.found && s.status.state == kRunRunning && platform::ProcessExists(s.status.pid);
            s.now = SecondsNow();
            return s;
        },
        [this](Snapshot s) {
            if (s.generation != *generation_) return;
            polling_ = false;
            Show(s);
        });
}

QString JobRunView::StateText(const RunStatus& s, bool alive, int64_t now) {
    if (alive) {
        const int64_t elapsed = now - s.started;
        QString text = QStringLiteral("Running for %1: %2").arg(Duration(elapsed), Counts(s));
        const int64_t left = SecondsLeft(s, elapsed);
        // A negative value means there is no estimate, and that part of the text is left out.
        if (left >= 0) text += QStringLiteral(", about %1 left").arg(Duration(left));
        return text + QLatin1Char('.');
    }
    const QString when =
        QDateTime::fromSecsSinceEpoch(s.updated).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The state still says running but no process is behind it, so the run ended without recording
    // how. The time of its last update stands for its end.
    const QString how = s.state == kRunRunning ? QStringLiteral("ended unexpectedly")
                                               : QString::fromStdString(s.state);
    QString text = QStringLiteral("Not running. Last run %1 %2 after %3: %4")
                       .arg(how, when, Duration(s.updated - s.started), Counts(s));
    // What it left out and why a failed run failed: the log need not be read.
    if (const uint64_t leftOut = s.LeftOut(); leftOut > 0)
        text += QStringLiteral(", %1 left out (%2)").arg(leftOut).arg(QString::fromStdString(s.leftOutText));
    if (s.state == kRunFailed && !s.reason.empty()) text += QStringLiteral("; ") + QString::fromStdString(s.reason);
    return text + QLatin1Char('.');
}

void JobRunView::Show(const Snapshot& snapshot) {
    const RunStatus& s = snapshot.status;
    const bool running = snapshot.alive;
    if (!snapshot.found) state_->setText(QStringLiteral("Not running."));
    else state_->setText(StateText(s, running, snapshot.now));
    if (running && stopAsked_ && s.pid == runPid_)
        state_->setText(QStringLiteral("Stopping after the current file... ") + state_->text());
    // The request belongs to the run shown when Stop was pressed; when that run ends or another
    // process id appears, it is dropped and a new run can be stopped. runPid_ must still hold the
    // former id here, so it is updated only afterwards.
    if (!running || s.pid != runPid_) stopAsked_ = false;
    runPid_ = running ? s.pid : 0;

    const QString file =
        running ? QString::fromLocal8Bit(platform::DisplayPathOf(s.current).c_str()) : QString();
    current_->setToolTip(file);
    current_->setText(current_->fontMetrics().elidedText(file, Qt::ElideMiddle,
                                                         std::max(40, current_->width())));
    bar_->setVisible(running);
    const double fraction = RunFraction(s);
    // A range of 0 to 0 makes Qt draw a busy bar. With an estimate, a fraction of 0.25 sets step
    // 250 of 1000.
    if (fraction < 0) {
        bar_->setRange(0, 0);  // busy
    } else {
        bar_->setRange(0, kBarSteps);
        bar_->setValue(static_cast<int>(fraction * kBarSteps));
    }
    stop_->setEnabled(running && !stopAsked_);
    if (running != running_) {
        // Set before the signal, so that a slot calling Running() gets the new answer. The widgets
        // are up to date by then too.
        running_ = running;
        emit runningChanged(running);
    }
    emit statusShown();
}

void JobRunView::StopJob() {
    if (!running_ || stopPath_.empty()) return;
    // Set before the write is queued, so that a status shown meanwhile does not enable the button
    // again.
    stopAsked_ = true;
    stop_->setEnabled(false);
    const std::string path = stopPath_;
    Reads().Run<int>(
        this, [path] { return platform::WriteFileAtomically(path, "", platform::kPrivateFileMode, false); },
        [this](int error) {
            if (error != 0) {
                // Dropping the request lets the next status shown enable Stop for another try.
                stopAsked_ = false;
                state_->setText(QStringLiteral("The run could not be asked to stop (%1).")
                                    .arg(QString::fromLocal8Bit(
                                        platform::ErrorMessage(static_cast<uint32_t>(error)).c_str())));
            }
            Refresh();
        },
        [](const std::string&) { return ENOMEM; });
}
