// "As of" above the restore tree: the moment the tree and a restore show
// the set at ("now" until the person picks another, and again after "Now").
// User-interface thread only.
#pragma once

#include <QWidget>

#include <cstdint>

class QDateTimeEdit;
class QPushButton;

class RestoreMomentBar : public QWidget {
    Q_OBJECT

public:
    explicit RestoreMomentBar(QWidget* parent);

    // The moment as a FILETIME in UTC: the largest one for "now".
    uint64_t CutOffUtc() const;
    bool IsNow() const { return now_; }
    // Shows `moment` (local) as the chosen one; an invalid one means "now".
    void SetMoment(const QDateTime& moment);
    // The moment picked, local; the current time for "now".
    QDateTime Moment() const;
    QDateTimeEdit* AsOfEdit() const { return edit_; }
    QPushButton* NowButton() const { return nowButton_; }

signals:
    // The person picked another moment.
    void momentChanged();

private:
    QDateTimeEdit* edit_;
    QPushButton* nowButton_;
    bool now_ = true;
};

// "Daily_catalog.kdb, backups from 2026-03-02 10:00 to 2026-03-09 22:00":
// the open catalog and the span of its "BackupDate" values (local).
QString CatalogSummaryText(const QString& name, uint64_t firstStored, uint64_t lastStored);
// A local date and time as a FILETIME in UTC, the way a restore's cut-off
// is read; the largest one for an invalid moment.
uint64_t UtcFileTimeOf(const QDateTime& local);
// A local FILETIME as "YYYY-MM-DD HH:MM:SS"; "" for 0.
QString LocalFileTimeText(uint64_t local);
// A UTC FILETIME in local time, the same way.
QString UtcFileTimeText(uint64_t utc);
