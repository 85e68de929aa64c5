/*
 * Implements the CheckTree interface on a QTreeWidget. An item's own name, kind and image number
 * are kept in data roles, and the visible text, icon and tick are worked out from them, so callers
 * get back what they put in and not what is shown. Methods that change the tree block its signals,
 * so only changes made elsewhere, such as a user's click, reach the handlers connected to it.
 */
#include "ui/qt_check_tree.h"

#include <QSignalBlocker>
#include <QTreeWidget>

#include "platform/display_path.h"
#include "ui/pictures.h"
#include "ui/tree_images.h"

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;
constexpr int kNoteRole = Qt::UserRole + 3;

QTreeWidgetItem* Q(CheckTree::Item item) { return QtCheckTree::ToQt(item); }

// Only a root goes through DisplayPathOf; items below it show their plain name. A child "docs"
// with the note "new" reads "docs  (new)".
void ShowText(QTreeWidgetItem* item) {
    const std::string name = item->data(0, kNameRole).toString().toLocal8Bit().toStdString();
    QString shown = QString::fromLocal8Bit(
        (item->parent() ? name : platform::DisplayPathOf(name)).c_str());
    const QString note = item->data(0, kNoteRole).toString();
    if (!note.isEmpty()) shown += QStringLiteral("  (") + note + QLatin1Char(')');
    item->setText(0, shown);
}

// A folder with a selection below it shows a partial tick unless it is
// ticked itself; Checked() stays "is a selection".
void ShowCheck(QTreeWidgetItem* item, bool checked) {
    const bool partial = item->data(0, kImageRole).toInt() == kImageFolderPartial;
    item->setCheckState(0, checked ? Qt::Checked : partial ? Qt::PartiallyChecked : Qt::Unchecked);
}

}  // namespace

CheckTree::Item QtCheckTree::Parent(Item item) const { return Q(item)->parent(); }

// A null item stands for the tree itself, so this call also starts a walk over the roots.
CheckTree::Item QtCheckTree::FirstChild(Item item) const {
    if (!item) return tree_->topLevelItemCount() > 0 ? tree_->topLevelItem(0) : nullptr;
    return Q(item)->childCount() > 0 ? Q(item)->child(0) : nullptr;
}

// A root has no parent item, so its siblings are counted in the tree. For the last of three items
// next is 3, which is not below the count, and the result is null.
CheckTree::Item QtCheckTree::NextSibling(Item item) const {
    QTreeWidgetItem* q = Q(item);
    if (QTreeWidgetItem* parent = q->parent()) {
        const int next = parent->indexOfChild(q) + 1;
        return next < parent->childCount() ? parent->child(next) : nullptr;
    }
    const int next = tree_->indexOfTopLevelItem(q) + 1;
    return next < tree_->topLevelItemCount() ? tree_->topLevelItem(next) : nullptr;
}

// The stored name, without the note and without a root's display form.
std::string QtCheckTree::Text(Item item) const {
    return Q(item)->data(0, kNameRole).toString().toLocal8Bit().toStdString();
}

int QtCheckTree::Image(Item item) const { return Q(item)->data(0, kImageRole).toInt(); }

// The image number is stored before ShowCheck, which reads it to choose between an empty and a
// partial tick. A ticked item stays ticked whatever the image.
void QtCheckTree::SetImage(Item item, int image) {
    QSignalBlocker block(tree_);
    Q(item)->setData(0, kImageRole, image);
    Q(item)->setIcon(0, TreeIcon(image));
    ShowCheck(Q(item), Checked(item));
}

bool QtCheckTree::Checked(Item item) const { return Q(item)->checkState(0) == Qt::Checked; }

void QtCheckTree::SetChecked(Item item, bool checked) {
    QSignalBlocker block(tree_);
    ShowCheck(Q(item), checked);
}

int QtCheckTree::Data(Item item) const { return Q(item)->data(0, kDataRole).toInt(); }

CheckTree::Item QtCheckTree::Append(Item parent, const std::string& text, int image, int data) {
    QSignalBlocker block(tree_);
    auto* item = new QTreeWidgetItem();
    item->setData(0, kNameRole, QString::fromLocal8Bit(text.c_str()));
    item->setData(0, kDataRole, data);
    item->setData(0, kImageRole, image);
    item->setIcon(0, TreeIcon(image));
    // A pseudo file system is shown, but neither ticked nor listed.
    item->setFlags(data == kItemPseudo ? Qt::ItemIsSelectable
                                       : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    if (data != kItemPseudo) ShowCheck(item, false);
    // A directory listed empty can be expanded again, which lists it again.
    if (data == kItemDirectory) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // The tree owns the item from here on; a null parent makes it a root.
    if (parent) Q(parent)->addChild(item);
    else tree_->addTopLevelItem(item);
    ShowText(item);  // a root shows differently, known once it is placed
    return item;
}

// The text is rebuilt from the stored name, so a new note replaces the old one and an empty note
// removes the brackets.
void QtCheckTree::SetNote(Item item, const std::string& note) {
    QSignalBlocker block(tree_);
    Q(item)->setData(0, kNoteRole, QString::fromLocal8Bit(note.c_str()));
    ShowText(Q(item));
}

// Greyed as a disabled item is, but still clickable: a rule can be undone
// by ticking the item as a selection of its own.
void QtCheckTree::SetExcluded(Item item, const std::string& why) {
    QSignalBlocker block(tree_);
    QTreeWidgetItem* q = Q(item);
    const QString text = QString::fromLocal8Bit(why.c_str());
    // The tooltip also serves as the record of the present state: the same reason again, or an
    // empty one on an item not excluded, changes nothing.
    if (q->toolTip(0) == text) return;
    q->setToolTip(0, text);
    // An empty reason drops the item's own colour, and the tree's normal text colour applies
    // again.
    if (why.empty()) q->setData(0, Qt::ForegroundRole, QVariant());
    else q->setForeground(0, tree_->palette().brush(QPalette::Disabled, QPalette::Text));
}

// Deleting a QTreeWidgetItem takes it out of the tree along with everything below it, so handles
// to the item or its descendants must not be used afterwards.
void QtCheckTree::Delete(Item item) {
    QSignalBlocker block(tree_);
    delete Q(item);
}

// Every handle given out before this becomes invalid.
void QtCheckTree::DeleteAll() {
    QSignalBlocker block(tree_);
    tree_->clear();
}
