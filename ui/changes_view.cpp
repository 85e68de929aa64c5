/*
 * Fills two run pickers from a backup catalog and lists the path differences between two points in
 * time. SetCatalog must come first: it stores the catalog path that Compare needs and loads the
 * runs whose end times Compare looks up by picker index. Both hand their reading to the background
 * worker and fill the widgets in a completion callback. They share one generation counter, so a
 * result is dropped once a newer request of either kind has started, and one busy count that
 * covers dropped requests too.
 */
#include "ui/changes_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/display_path.h"
#include "platform/local_time.h"
#include "ui/restore_moment_bar.h"

ChangesView::ChangesView(QWidget* parent)
    : QWidget(parent),
      from_(new QComboBox(this)),
      to_(new QComboBox(this)),
      byDates_(new QCheckBox(QStringLiteral("Dates"), this)),
      fromDate_(new QDateTimeEdit(QDateTime::currentDateTime().addDays(-1), this)),
      toDate_(new QDateTimeEdit(QDateTime::currentDateTime(), this)),
      compare_(new QPushButton(QStringLiteral("Compare"), this)),
      filter_(new QLineEdit(this)),
      list_(new QTreeWidget(this)),
      summary_(new QLabel(this)) {
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("Change"), QStringLiteral("Path"), QStringLiteral("Size before"),
                            QStringLiteral("Size after")});
    list_->setRootIsDecorated(false);
    // Lets the tree take the height of one row for all of them, which keeps long lists quick; it
    // holds only while every row is equally tall.
    list_->setUniformRowHeights(true);
    list_->setColumnWidth(1, 360);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("From:"), this));
    line->addWidget(from_, 1);
    line->addWidget(fromDate_, 1);
    line->addWidget(new QLabel(QStringLiteral("To:"), this));
    line->addWidget(to_, 1);
    line->addWidget(toDate_, 1);
    line->addWidget(byDates_);
    line->addWidget(compare_);
    line->addWidget(filter_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(line);
    layout->addWidget(list_);
    layout->addWidget(summary_);
    for (QDateTimeEdit* edit : {fromDate_, toDate_}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
        // The check box starts unticked and toggled fires only on a change, so the date fields
        // have to be hidden here to match it.
        edit->hide();
    }
    // Two runs, or two moments of the person's choice.
    connect(byDates_, &QCheckBox::toggled, this, [this](bool dates) {
        from_->setVisible(!dates);
        to_->setVisible(!dates);
        fromDate_->setVisible(dates);
        toDate_->setVisible(dates);
    });
    connect(compare_, &QPushButton::clicked, this, &ChangesView::Compare);
    connect(filter_, &QLineEdit::textChanged, this, &ChangesView::ApplyFilter);
}

void ChangesView::SetCatalog(const std::string& catalogPath) {
    catalog_ = catalogPath;
    // The number is copied into the callback below; a later request raises generation_, and the
    // mismatch marks this result as stale.
    const int generation = ++generation_;
    from_->clear();
    to_->clear();
    list_->clear();
    summary_->clear();
    struct Read {
        bool ok = false;
        std::string error;
        std::vector<CatalogRun> runs;
    };
    ++busy_;
    // The work function captures the path by value and touches no widget or member; everything
    // that does is left to the callback.
    reads_.Run<Read>(
        this,
        [catalogPath] {
            Read read;
            read.ok = RunsOf(catalogPath, read.runs, read.error);
            return read;
        },
        [this, generation](Read read) {
            // Counted down before the stale check, because a dropped result must still balance its
            // ++busy_ or Busy() would stay true for good.
            --busy_;
            if (generation != generation_) return;
            // Replaced together with the picker entries, since Compare uses a picker index
            // directly as an index into runs_.
            runs_ = std::move(read.runs);
            // A failed read doesn't stop here: whatever runs came back are still listed, and
            // runsLoaded is emitted as well.
            if (!read.ok) summary_->setText(QString::fromStdString(read.error));
            for (size_t i = 0; i < runs_.size(); ++i) {
                const QString text = QStringLiteral("%1  %2, %3 files, %4 bytes")
                                         .arg(i + 1)
                                         .arg(LocalFileTimeText(runs_[i].last))
                                         .arg(runs_[i].files)
                                         .arg(runs_[i].bytes);
                from_->addItem(text);
                to_->addItem(text);
            }
            // With 5 runs this picks index 3 here and 4 below, the last two. With a single run
            // both pickers show index 0, and with none the second gets -1, which is no selection.
            from_->setCurrentIndex(std::max(0, static_cast<int>(runs_.size()) - 2));
            to_->setCurrentIndex(static_cast<int>(runs_.size()) - 1);
            emit runsLoaded();
        });
}

void ChangesView::Compare() {
    uint64_t fromUtc = 0, toUtc = 0;
    // Both branches end in UTC file times, the form ChangesBetween is given. The date branch needs
    // no runs in the pickers.
    if (byDates_->isChecked()) {
        fromUtc = UtcFileTimeOf(fromDate_->dateTime());
        toUtc = UtcFileTimeOf(toDate_->dateTime());
    } else {
        const int from = from_->currentIndex(), to = to_->currentIndex();
        // An empty picker reports -1, as it does while the runs are still loading, so runs_ is
        // never indexed then.
        if (from < 0 || to < 0) return;
        fromUtc = platform::LocalFileTimeToUtc(runs_[static_cast<size_t>(from)].last);
        toUtc = platform::LocalFileTimeToUtc(runs_[static_cast<size_t>(to)].last);
    }
    if (catalog_.empty()) return;
    const int generation = ++generation_;
    list_->clear();
    summary_->setText(QStringLiteral("Comparing..."));
    struct Read {
        bool ok = false;
        std::string error;
        std::vector<PathChange> changes;
    };
    // A local copy, because naming catalog_ in the work function would capture this and read the
    // member while SetCatalog may be changing it.
    const std::string catalog = catalog_;
    ++busy_;
    reads_.Run<Read>(
        this,
        [catalog, fromUtc, toUtc] {
            Read read;
            read.ok = ChangesBetween(catalog, fromUtc, toUtc, read.changes, read.error);
            return read;
        },
        [this, generation](Read read) {
            --busy_;
            if (generation != generation_) return;
            // Indexed by the numeric value of the change kind, so the kinds must stay 0 to 2, in
            // the order of the summary text: added, changed, deleted.
            int counts[3] = {};
            // Holds back repainting while rows are added one by one; it must be switched on again
            // before the callback ends.
            list_->setUpdatesEnabled(false);
            for (const PathChange& change : read.changes) {
                auto* item = new QTreeWidgetItem(list_);
                item->setText(0, QString::fromLatin1(ChangeKindText(change.kind)));
                const std::string shown = platform::DisplayPathOf(change.file);
                item->setText(1, QString::fromLocal8Bit(shown.c_str()) +
                                     (change.directory && shown.back() != '/' ? "/" : ""));
                // An added path has no earlier size and a deleted one no later size, so that cell
                // stays blank instead of showing a 0 that would read as an empty file.
                item->setText(2, change.kind == PathChange::Kind::Added ? QString() : QString::number(change.oldSize));
                item->setText(3, change.kind == PathChange::Kind::Deleted ? QString() : QString::number(change.newSize));
                ++counts[static_cast<int>(change.kind)];
            }
            list_->setUpdatesEnabled(true);
            // The new rows start out visible, and the filter box may already hold text from before
            // this comparison.
            ApplyFilter();
            summary_->setText(read.ok ? QStringLiteral("%1 added, %2 changed, %3 deleted")
                                            .arg(counts[0])
                                            .arg(counts[1])
                                            .arg(counts[2])
                                      : QString::fromStdString(read.error));
            emit compared();
        });
}

// Only hides and shows rows, so clearing the text brings them all back and the summary counts are
// unaffected. A row stays if its path contains the text in any letter case, or if the text is
// exactly the word in its first column: "doc" keeps /home/Docs/a.txt.
void ChangesView::ApplyFilter() {
    const QString text = filter_->text();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        item->setHidden(!text.isEmpty() && !item->text(1).contains(text, Qt::CaseInsensitive) &&
                        item->text(0) != text);
    }
}
