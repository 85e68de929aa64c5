/*
 * Turns a job's health record into the lines of text the page shows. Show fills all three labels
 * from one record: two static functions build the run lines without needing a widget, and
 * HealthMessages supplies the marks. Days are worded relative to the record's computedAt, not to
 * the clock at the time of display.
 */
#include "ui/job_health_view.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>

#include "engine/backup/job_health.h"

namespace {

QString Text(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

QString When(int64_t when, int64_t now) {
    return Text(DayMonthText(when, now)) + QStringLiteral(" at ") +
           QDateTime::fromSecsSinceEpoch(when).toString(QStringLiteral("HH:mm"));
}

QString Stored(uint64_t files, uint64_t bytes) {
    // One file gives "1 file", none gives "0 files". The C locale keeps the point as decimal sign,
    // and units step by 1024: 5242880 bytes show as "5.0 MB".
    return QStringLiteral("%1 %2, %3 stored")
        .arg(files)
        .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
        .arg(QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeTraditionalFormat));
}

QString StateWord(const std::string& state) {
    if (state == kRunFinished) return QStringLiteral("Finished");
    if (state == kRunStopped) return QStringLiteral("Stopped");
    if (state == kRunFailed) return QStringLiteral("Failed");
    // Any state other than the three endings is worded as a run in progress; the start time
    // follows it.
    return QStringLiteral("Running since");
}

}  // namespace

JobHealthView::JobHealthView(QWidget* parent)
    : QWidget(parent), lastRun_(new QLabel(this)), lastGood_(new QLabel(this)), marks_(new QLabel(this)) {
    for (QLabel* label : {lastRun_, lastGood_, marks_}) {
        label->setWordWrap(true);
        // Reasons and job names are shown as they are; a "<" in one must not be read as markup.
        label->setTextFormat(Qt::PlainText);
    }
    marks_->setObjectName(QStringLiteral("healthMarks"));
    marks_->setStyleSheet(QStringLiteral("color: #b00000"));
    marks_->hide();
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Last run:"), this), 0, 0, Qt::AlignTop);
    layout->addWidget(lastRun_, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Last good run:"), this), 1, 0, Qt::AlignTop);
    layout->addWidget(lastGood_, 1, 1);
    layout->addWidget(marks_, 2, 0, 1, 2);
    layout->setColumnStretch(1, 1);
}

QString JobHealthView::LastRunText(const JobHealth& h) {
    // Tested first, because with a status problem the other fields are not used, not even to say
    // "Never".
    if (!h.statusProblem.empty()) return QStringLiteral("Unknown");
    if (!h.ran) return QStringLiteral("Never");
    QString text = StateWord(h.lastState) + QLatin1Char(' ') + When(h.running ? h.lastStarted : h.lastEnded, h.computedAt);
    // A run in progress ends here, before the totals that belong to an ended one.
    if (h.running) return text;
    text += QStringLiteral(": ") + Stored(h.lastFilesStored, h.lastBytesStored);
    if (h.lastLeftOut > 0) {
        text += QStringLiteral("; %1 %2 left out").arg(h.lastLeftOut).arg(h.lastLeftOut == 1 ? "item" : "items");
        if (!h.lastLeftOutText.empty()) text += QStringLiteral(" (") + Text(h.lastLeftOutText) + QLatin1Char(')');
    }
    // A finished run shows no reason even if one is recorded; a stopped or failed one does.
    if (h.lastState != kRunFinished && !h.lastReason.empty()) text += QStringLiteral("; ") + Text(h.lastReason);
    return text;
}

QString JobHealthView::LastGoodText(const JobHealth& h) {
    if (!h.statusProblem.empty()) return QStringLiteral("Unknown");
    // Zero stands for no good run and must not reach When, which would show it as a day in 1970.
    if (h.lastGoodTime == 0) return QStringLiteral("None yet");
    return When(h.lastGoodTime, h.computedAt) + QStringLiteral(": ") + Stored(h.lastGoodFiles, h.lastGoodBytes);
}

void JobHealthView::Show(const JobHealth& h) {
    lastRun_->setText(LastRunText(h));
    lastGood_->setText(LastGoodText(h));
    QStringList lines;
    for (const std::string& line : HealthMessages(h)) lines << Text(line);
    marks_->setText(lines.join(QLatin1Char('\n')));
    marks_->setVisible(!lines.isEmpty());
}
