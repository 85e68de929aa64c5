#include "ui/qt_check_tree.h"

#include <QSignalBlocker>
#include <QTreeWidget>

#include "ui/pictures.h"

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

QTreeWidgetItem* Q(CheckTree::Item item) { return QtCheckTree::ToQt(item); }

}  // namespace

CheckTree::Item QtCheckTree::Parent(Item item) const { return Q(item)->parent(); }

CheckTree::Item QtCheckTree::FirstChild(Item item) const {
    if (!item) return tree_->topLevelItemCount() > 0 ? tree_->topLevelItem(0) : nullptr;
    return Q(item)->childCount() > 0 ? Q(item)->child(0) : nullptr;
}

CheckTree::Item QtCheckTree::NextSibling(Item item) const {
    QTreeWidgetItem* q = Q(item);
    if (QTreeWidgetItem* parent = q->parent()) {
        const int next = parent->indexOfChild(q) + 1;
        return next < parent->childCount() ? parent->child(next) : nullptr;
    }
    const int next = tree_->indexOfTopLevelItem(q) + 1;
    return next < tree_->topLevelItemCount() ? tree_->topLevelItem(next) : nullptr;
}

std::string QtCheckTree::Text(Item item) const {
    return Q(item)->text(0).toLocal8Bit().toStdString();
}

int QtCheckTree::Image(Item item) const { return Q(item)->data(0, kImageRole).toInt(); }

void QtCheckTree::SetImage(Item item, int image) {
    QSignalBlocker block(tree_);
    Q(item)->setData(0, kImageRole, image);
    Q(item)->setIcon(0, TreeIcon(image));
}

bool QtCheckTree::Checked(Item item) const { return Q(item)->checkState(0) == Qt::Checked; }

void QtCheckTree::SetChecked(Item item, bool checked) {
    QSignalBlocker block(tree_);
    Q(item)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

int QtCheckTree::Data(Item item) const { return Q(item)->data(0, kDataRole).toInt(); }

CheckTree::Item QtCheckTree::Append(Item parent, const std::string& text, int image, int data) {
    QSignalBlocker block(tree_);
    auto* item = new QTreeWidgetItem();
    item->setText(0, QString::fromLocal8Bit(text.c_str()));
    item->setData(0, kDataRole, data);
    item->setData(0, kImageRole, image);
    item->setIcon(0, TreeIcon(image));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    // A directory listed empty can be expanded again, which lists it again.
    if (data == kItemDirectory) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (parent) Q(parent)->addChild(item);
    else tree_->addTopLevelItem(item);
    return item;
}

void QtCheckTree::Delete(Item item) {
    QSignalBlocker block(tree_);
    delete Q(item);
}

void QtCheckTree::DeleteAll() {
    QSignalBlocker block(tree_);
    tree_->clear();
}
