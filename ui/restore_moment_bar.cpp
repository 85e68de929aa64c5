/*
 * Holds the moment chosen in local time and turns it into the UTC FILETIME that reads of the
 * catalog are cut off at. While now_ is set, the edit's content does not count: the clock or the
 * largest value answers instead. The free functions turn FILETIMEs into display text, with 0
 * meaning no time.
 */
#include "ui/restore_moment_bar.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <limits>

#include "platform/local_time.h"

QString LocalFileTimeText(uint64_t local) {
    if (local == 0) return QString();
    const platform::SystemTime t = platform::SystemTimeFromFileTime(local);
    return QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Zero is tested before the conversion, which could shift it to a nonzero time.
QString UtcFileTimeText(uint64_t utc) { return utc == 0 ? QString() : LocalFileTimeText(platform::UtcFileTimeToLocal(utc)); }

RestoreMomentBar::RestoreMomentBar(QWidget* parent)
    : QWidget(parent),
      edit_(new QDateTimeEdit(QDateTime::currentDateTime(), this)),
      nowButton_(new QPushButton(QStringLiteral("Now"), this)) {
    edit_->setObjectName(QStringLiteral("asOf"));
    edit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit_->setCalendarPopup(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(new QLabel(QStringLiteral("As of:"), this));
    layout->addWidget(edit_);
    layout->addWidget(nowButton_);
    connect(edit_, &QDateTimeEdit::editingFinished, this, [this] {
        now_ = false;
        emit momentChanged();
    });
    connect(nowButton_, &QPushButton::clicked, this, [this] {
        // An invalid moment means "now"; SetMoment does not emit momentChanged, so the next line
        // does.
        SetMoment(QDateTime());
        emit momentChanged();
    });
}

void RestoreMomentBar::SetMoment(const QDateTime& moment) {
    now_ = !moment.isValid();
    // Keeps listeners on the edit from taking a change made by code for the person's own.
    const QSignalBlocker block(edit_);
    edit_->setDateTime(now_ ? QDateTime::currentDateTime() : moment);
}

QDateTime RestoreMomentBar::Moment() const { return now_ ? QDateTime::currentDateTime() : edit_->dateTime(); }

uint64_t UtcFileTimeOf(const QDateTime& moment) {
    if (!moment.isValid()) return std::numeric_limits<uint64_t>::max();
    // Fractions of a second are not carried over: 10:00:05.700 becomes 10:00:05.
    platform::SystemTime local{};
    local.year = static_cast<uint16_t>(moment.date().year());
    local.month = static_cast<uint16_t>(moment.date().month());
    local.day = static_cast<uint16_t>(moment.date().day());
    local.hour = static_cast<uint16_t>(moment.time().hour());
    local.minute = static_cast<uint16_t>(moment.time().minute());
    local.second = static_cast<uint16_t>(moment.time().second());
    platform::FileTime fileTime = 0;
    if (!platform::FileTimeFromSystemTime(local, fileTime)) return std::numeric_limits<uint64_t>::max();
    return platform::LocalFileTimeToUtc(fileTime);
}

uint64_t RestoreMomentBar::CutOffUtc() const {
    return now_ ? std::numeric_limits<uint64_t>::max() : UtcFileTimeOf(edit_->dateTime());
}

QString CatalogSummaryText(const QString& name, uint64_t firstStored, uint64_t lastStored) {
    if (firstStored == 0) return QStringLiteral("%1, no backups").arg(name);
    // Sixteen characters drop the seconds: "2026-03-02 10:00:45" becomes "2026-03-02 10:00". One
    // arg() call fills all three places at once, so a "%2" within the name stays as it is.
    return QStringLiteral("%1, backups from %2 to %3")
        .arg(name, LocalFileTimeText(firstStored).left(16), LocalFileTimeText(lastStored).left(16));
}
