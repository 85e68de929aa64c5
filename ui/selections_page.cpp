#include "ui/selections_page.h"

#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/settings_file.h"
#include "ui/job_host.h"
#include "ui/selection_rules.h"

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

void SelectionsPage::Rebuild() { RebuildSelectionTree(checkTree_, host_.Settings()); }

void SelectionsPage::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (column != 0) return;
    ToggleCheck(checkTree_, item, false, &host_.Settings());
}

void SelectionsPage::FillSelected() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) return;
    tree_->scrollToItem(item);
    SettingsFile& settings = host_.Settings();
    FillChildren(checkTree_, item, settings, settings.GetLogFunction());
}
