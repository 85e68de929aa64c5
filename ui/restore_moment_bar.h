// The line above the restore tree: the open catalog's name and the span of
// its backups, and "As of", the moment the tree and a restore show the set
// at ("now" until the person picks another, and again after "Now").
// User-interface thread only.
#pragma once

#include <QWidget>

#include <cstdint>

class QDateTimeEdit;
class QLabel;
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
    // "Daily_catalog.kdb: 3 Mar 2026 10:00 to 9 Mar 2026 22:00"; empty
    // texts clear it. Times are "BackupDate" values (local FILETIMEs).
    void ShowCatalog(const QString& name, uint64_t firstStored, uint64_t lastStored);

    QDateTimeEdit* AsOfEdit() const { return edit_; }
    QPushButton* NowButton() const { return nowButton_; }
    QLabel* CatalogLabel() const { return catalog_; }

signals:
    // The person picked another moment.
    void momentChanged();

private:
    QLabel* catalog_;
    QDateTimeEdit* edit_;
    QPushButton* nowButton_;
    bool now_ = true;
};

// A local FILETIME as "YYYY-MM-DD HH:MM:SS"; "" for 0.
QString LocalFileTimeText(uint64_t local);
// A UTC FILETIME in local time, the same way.
QString UtcFileTimeText(uint64_t utc);
