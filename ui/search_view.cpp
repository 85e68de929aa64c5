/*
 * Runs a catalog search on a worker thread and shows the hits in a list as batches arrive. Search
 * stops the previous worker, takes a new generation number and starts the thread, which touches no
 * widget itself: it queues a call to Add for each batch and one to End at the close, and both run
 * on the window's thread. A queued call can outlive its search, so Add and End drop one whose
 * number is not the current one. Stop sets the shared cancel flag and waits for the thread.
 */
#include "ui/search_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/display_path.h"
#include "ui/restore_moment_bar.h"

SearchView::SearchView(QWidget* parent)
    : QWidget(parent),
      pattern_(new QLineEdit(this)),
      ignoreCase_(new QCheckBox(QStringLiteral("Ignore case"), this)),
      search_(new QPushButton(QStringLiteral("Search"), this)),
      show_(new QPushButton(QStringLiteral("Show in Tree"), this)),
      versions_(new QPushButton(QStringLiteral("Versions"), this)),
      results_(new QTreeWidget(this)),
      summary_(new QLabel(this)) {
    pattern_->setPlaceholderText(QStringLiteral("a part of a name, or a pattern such as *.odt"));
    ignoreCase_->setChecked(true);
    results_->setColumnCount(4);
    results_->setHeaderLabels({QStringLiteral("Path"), QStringLiteral("Newest"), QStringLiteral("Size"),
                               QStringLiteral("Versions")});
    results_->setRootIsDecorated(false);
    results_->setUniformRowHeights(true);  // many rows
    results_->setColumnWidth(0, 330);
    results_->setColumnWidth(1, 150);
    auto* line = new QHBoxLayout;
    line->addWidget(pattern_, 1);
    line->addWidget(ignoreCase_);
    line->addWidget(search_);
    line->addWidget(show_);
    line->addWidget(versions_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(line);
    layout->addWidget(results_);
    layout->addWidget(summary_);
    connect(search_, &QPushButton::clicked, this, &SearchView::Search);
    connect(pattern_, &QLineEdit::returnPressed, this, &SearchView::Search);
    connect(show_, &QPushButton::clicked, this, [this] {
        if (const std::string file = SelectedFile(); !file.empty()) emit showInTree(QString::fromLocal8Bit(file.c_str()));
    });
    const auto versions = [this] {
        if (const std::string file = SelectedFile(); !file.empty()) emit showVersions(QString::fromLocal8Bit(file.c_str()));
    };
    connect(versions_, &QPushButton::clicked, this, versions);
    connect(results_, &QTreeWidget::itemActivated, this, versions);
}

// The worker uses this object, and destroying a std::thread that is still joinable ends the
// program.
SearchView::~SearchView() { Stop(); }

void SearchView::Stop() {
    // The flag goes up before the join, which would otherwise wait for the search to run to its
    // end. The worker's calls back are queued, so it does not wait for this thread in turn.
    if (cancel_) cancel_->store(true);
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
    searching_ = false;
}

void SearchView::SetCatalog(const std::string& catalogPath) {
    Stop();
    // Batches already queued for the old catalog carry the old number and cannot fill the cleared
    // list again.
    ++generation_;
    catalog_ = catalogPath;
    results_->clear();
    summary_->clear();
}

std::string SearchView::SelectedFile() const {
    const QTreeWidgetItem* item = results_->currentItem();
    // Column 0 shows a display path and may end in " (deleted)", so the stored path comes from the
    // item's data.
    return item ? item->data(0, Qt::UserRole).toString().toLocal8Bit().toStdString() : std::string();
}

void SearchView::Search() {
    // Needed before worker_ is assigned below: assigning to a joinable std::thread ends the
    // program.
    Stop();
    results_->clear();
    if (catalog_.empty()) return;
    const int generation = ++generation_;
    const std::string pattern = pattern_->text().toLocal8Bit().toStdString();
    const bool ignoreCase = ignoreCase_->isChecked();
    const std::string catalog = catalog_;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    searching_ = true;
    summary_->setText(QStringLiteral("Searching..."));
    // The fields were read above and go in as copies, since widgets belong to the window's thread.
    worker_ = std::thread([this, catalog, pattern, ignoreCase, cancel = cancel_, generation] {
        std::string error;
        const bool ok = SearchCatalog(
            catalog, pattern, ignoreCase,
            [this, generation](std::vector<SearchHit>&& hits) {
                QMetaObject::invokeMethod(
                    this, [this, hits = std::move(hits), generation]() mutable { Add(std::move(hits), generation); },
                    Qt::QueuedConnection);
            },
            cancel.get(), error);
        // A stopped search sends no End, because Stop resets the state itself.
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            this, [this, ok, error, generation] { End(ok, QString::fromStdString(error), generation); },
            Qt::QueuedConnection);
    });
}

void SearchView::Add(std::vector<SearchHit> hits, int generation) {
    if (generation != generation_) return;
    // One repaint per batch instead of one per row.
    results_->setUpdatesEnabled(false);
    for (const SearchHit& hit : hits) {
        auto* item = new QTreeWidgetItem(results_);
        const QString shown = QString::fromLocal8Bit(platform::DisplayPathOf(hit.file).c_str());
        item->setText(0, hit.deleted ? shown + QStringLiteral(" (deleted)") : shown);
        item->setData(0, Qt::UserRole, QString::fromLocal8Bit(hit.file.c_str()));  // the stored path
        item->setText(1, LocalFileTimeText(hit.newest.backupDate));
        item->setText(2, QString::number(hit.newest.fileSize));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(3, QString::number(hit.versions));
    }
    results_->setUpdatesEnabled(true);
    summary_->setText(QStringLiteral("Searching... %1 found").arg(results_->topLevelItemCount()));
}

void SearchView::End(bool ok, const QString& error, int generation) {
    if (generation != generation_) return;
    // Queuing this call was the worker's last step, so the join has next to nothing to wait for.
    if (worker_.joinable()) worker_.join();
    cancel_.reset();
    searching_ = false;
    // After a failure the hits found so far stay in the list.
    summary_->setText(ok ? QStringLiteral("%1 found").arg(results_->topLevelItemCount())
                         : QStringLiteral("The search stopped: %1").arg(error));
    // Comes last, with searching_ already false, so a listener may start the next search right
    // away.
    emit finished();
}
