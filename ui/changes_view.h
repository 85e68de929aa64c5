// "Changes" on the Restore tab: the set's backup runs with their dates and
// totals, two of them picked (or, with "Dates", two dates and times), and
// the paths added, changed and deleted from the end of the first to the end
// of the second, with their sizes, in a list a filter narrows. Read off the
// window's thread. User-interface thread only.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "engine/set/catalog_search.h"
#include "ui/background_work.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class ChangesView : public QWidget {
    Q_OBJECT

public:
    explicit ChangesView(QWidget* parent);

    // Reads the catalog's runs into the two lists (the last two picked).
    void SetCatalog(const std::string& catalogPath);
    // Compares the runs picked.
    void Compare();
    bool Busy() const { return busy_ > 0; }

    QComboBox* FromRun() const { return from_; }
    QComboBox* ToRun() const { return to_; }
    QCheckBox* ByDates() const { return byDates_; }
    QDateTimeEdit* FromDate() const { return fromDate_; }
    QDateTimeEdit* ToDate() const { return toDate_; }
    QPushButton* CompareButton() const { return compare_; }
    QLineEdit* Filter() const { return filter_; }
    QTreeWidget* List() const { return list_; }
    QLabel* Summary() const { return summary_; }

signals:
    void runsLoaded();
    void compared();

private:
    void ApplyFilter();

    QComboBox* from_;
    QComboBox* to_;
    QCheckBox* byDates_;
    QDateTimeEdit* fromDate_;
    QDateTimeEdit* toDate_;
    QPushButton* compare_;
    QLineEdit* filter_;
    QTreeWidget* list_;
    QLabel* summary_;
    std::string catalog_;
    std::vector<CatalogRun> runs_;
    int generation_ = 0;
    int busy_ = 0;
    BackgroundWork reads_{1};
};
