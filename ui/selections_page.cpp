#include "ui/selections_page.h"

#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/settings_file.h"
#include "ui/job_host.h"
#include "ui/selection_rules.h"
#include "ui/check_tree.h"
#include "ui/exclude_marks.h"

SelectionsPage::SelectionsPage(JobHost& host, QWidget* parent)
    : QWidget(parent), host_(host), tree_(new QTreeWidget(this)), checkTree_(tree_) {
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setIconSize(QSize(16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);

    // Every change made by the page itself is made with the tree's signals
    // blocked, so itemChanged means the user flipped a box (by mouse or by
    // keyboard: both go through the same rule).
    connect(tree_, &QTreeWidget::itemChanged, this, &SelectionsPage::OnItemChanged);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        tree_->setCurrentItem(item);
        FillSelected();
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem*, int) { FillSelected(); });
    Rebuild();
}

void SelectionsPage::Rebuild() {
    ++generation_;
    pending_.clear();
    tree_->viewport()->unsetCursor();
    RebuildSelectionTree(checkTree_, host_.Settings());
    ShowExcluded();
}

void SelectionsPage::ShowExcluded() { MarkExcludedItems(checkTree_, host_.Settings().excludes); }

void SelectionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ShowExcluded();
}

void SelectionsPage::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (column != 0) return;
    ToggleCheck(checkTree_, item, false, &host_.Settings());
    ShowExcluded();  // a new selection is a new start for rules below the selection
}

void SelectionsPage::FillSelected() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) return;
    tree_->scrollToItem(item);
    if (pending_.contains(item)) return;
    SettingsFile& settings = host_.Settings();
    ListingRequest request;
    if (!BeginFillChildren(checkTree_, item, settings, request)) return;
    // The item shows that it is being listed; the tree stays usable.
    auto* busy = new QTreeWidgetItem(QStringList{QStringLiteral("Listing...")});
    busy->setData(0, Qt::UserRole, kItemPlaceholder);
    busy->setFlags(Qt::ItemIsEnabled);
    {
        const QSignalBlocker block(tree_);
        item->addChild(busy);
    }
    pending_.insert(item);
    tree_->viewport()->setCursor(Qt::BusyCursor);
    const LogFunction log = settings.GetLogFunction();
    const int generation = generation_;
    listings_.Run<ListingResult>(
        this, [request, log] { return ListDirectoryOf(request, log); },
        [this, item, request, generation](ListingResult result) {
            if (generation != generation_) return;  // the tree was rebuilt meanwhile
            ShowListing(item, request, result);
        });
}

void SelectionsPage::ShowListing(QTreeWidgetItem* item, const ListingRequest& request,
                                 const ListingResult& result) {
    pending_.remove(item);
    {
        const QSignalBlocker block(tree_);
        qDeleteAll(item->takeChildren());
    }
    AddListedChildren(checkTree_, item, host_.Settings(), request, result);
    ShowExcluded();
    // Folded again, the next click on it lists it again.
    if (!result.listed) tree_->collapseItem(item);
    if (pending_.isEmpty()) tree_->viewport()->unsetCursor();
    emit listingFinished();
}
