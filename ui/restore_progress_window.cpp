/*
 * Shows a restore's progress by polling counters that the restore's thread fills in. The worker
 * calls Counter's methods, which store numbers in atomics and the file name under a mutex, and
 * touch no widget. A timer on the window's thread calls Update, which turns the current values
 * into text and a bar position. Cancel just emits a signal; stopping the restore is up to the
 * receiver.
 */
#include "ui/restore_progress_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "platform/display_path.h"

namespace {

constexpr int kWidth = 420;
constexpr int kUpdateMilliseconds = 100;
constexpr int kBarSteps = 1000;

// Uses steps of 1024 and one decimal, so 1536 bytes show as 1.5 kilobytes, in the C locale
// whatever the user's own is.
QString Bytes(uint64_t bytes) {
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1,
                                          QLocale::DataSizeTraditionalFormat);
}

}  // namespace

// The file count goes last because Update takes a value of 0 or more as the sign that the plan is
// there; the other order could show a plan of 0 bytes.
void RestoreProgressWindow::Counter::Planned(int files, uint64_t bytes) {
    plannedBytes = bytes;
    plannedFiles = files;
}

// A string cannot be read while it is being assigned, hence the lock here and the copy returned by
// Current.
void RestoreProgressWindow::Counter::Started(const std::string& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = file;
}

void RestoreProgressWindow::Counter::Done(const std::string&, uint64_t bytes) {
    bytesDone += bytes;
    ++filesDone;
}

std::string RestoreProgressWindow::Counter::Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

RestoreProgressWindow::RestoreProgressWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      current_(new QLabel(this)),
      files_(new QLabel(this)),
      bytes_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      timer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Restoring"));
    // Appearing must not take the keyboard focus from the window the person is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QGridLayout(this);
    layout->addWidget(current_, 0, 0, 1, 2);
    layout->addWidget(files_, 1, 0);
    layout->addWidget(bytes_, 1, 1, Qt::AlignRight);
    layout->addWidget(bar_, 2, 0, 1, 2);
    layout->addWidget(cancel_, 3, 1, Qt::AlignRight);
    current_->setMinimumWidth(kWidth - 40);
    current_->setText(QStringLiteral("Accessing File..."));
    bar_->setRange(0, 0);  // busy until the restore has counted its files
    setFixedWidth(kWidth);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // The button is disabled before the signal goes out, so a second click cannot send another
        // request.
        ShowCancelling();
        emit cancelRequested();
    });
    connect(timer_, &QTimer::timeout, this, &RestoreProgressWindow::Update);
    timer_->start(kUpdateMilliseconds);
    // Fills the lines before adjustSize measures them.
    Update();
    adjustSize();
    if (owner) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
}

void RestoreProgressWindow::Update() {
    // Read before the byte totals, to match the order in which Planned stores them.
    const int planned = counter_.plannedFiles;
    const std::string current = counter_.Current();
    if (!current.empty()) {
        const QString file = QString::fromLocal8Bit(platform::DisplayPathOf(current).c_str());
        // The tool tip keeps the full path, as the label may show it shortened in the middle.
        current_->setToolTip(file);
        current_->setText(
            current_->fontMetrics().elidedText(file, Qt::ElideMiddle, current_->width()));
    }
    if (planned < 0) {
        files_->setText(QStringLiteral("Counting the files..."));
        bytes_->clear();
        return;
    }
    const int done = counter_.filesDone;
    const uint64_t bytesDone = counter_.bytesDone;
    const uint64_t bytesPlanned = counter_.plannedBytes;
    files_->setText(QStringLiteral("%1 of %2 files").arg(done).arg(planned));
    bytes_->setText(QStringLiteral("%1 of %2").arg(Bytes(bytesDone), Bytes(bytesPlanned)));
    bar_->setRange(0, kBarSteps);
    // Bytes drive the bar; if all planned files are empty, the file count does, and a plan with no
    // files shows as full. With 300 of 1200 bytes done the fraction is 0.25 and the bar stands at
    // 250 of 1000.
    const double fraction = bytesPlanned > 0 ? static_cast<double>(bytesDone) / bytesPlanned
                            : planned > 0    ? static_cast<double>(done) / planned
                                             : 1.0;
    // Capped because the bytes done can exceed the plan, for instance when a file is larger than
    // counted.
    bar_->setValue(static_cast<int>(std::min(1.0, fraction) * kBarSteps));
}

void RestoreProgressWindow::ShowCancelling() {
    cancel_->setEnabled(false);
    cancel_->setText(QStringLiteral("Cancelling..."));
}
