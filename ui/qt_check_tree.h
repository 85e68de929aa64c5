// CheckTree over a QTreeWidget (column 0). Every change made through it is
// made with the widget's signals blocked, so that only the user's own clicks
// reach the page. An item keeps its stored name apart from what it shows: a
// root shows as a native path ("/" for C:, smb://SERVER/SHARE for a share),
// a note follows the name, and a folder with something ticked below it shows
// a partial tick. User-interface thread only.
#pragma once

#include "ui/check_tree.h"

class QTreeWidget;
class QTreeWidgetItem;

class QtCheckTree : public CheckTree {
public:
    explicit QtCheckTree(QTreeWidget* tree) : tree_(tree) {}

    static QTreeWidgetItem* ToQt(Item item) { return static_cast<QTreeWidgetItem*>(item); }

    Item Parent(Item item) const override;
    Item FirstChild(Item item) const override;
    Item NextSibling(Item item) const override;
    std::string Text(Item item) const override;
    int Image(Item item) const override;
    void SetImage(Item item, int image) override;
    bool Checked(Item item) const override;
    void SetChecked(Item item, bool checked) override;
    int Data(Item item) const override;
    Item Append(Item parent, const std::string& text, int image, int data) override;
    void Delete(Item item) override;
    void DeleteAll() override;
    void SetNote(Item item, const std::string& note) override;
    void SetExcluded(Item item, const std::string& why) override;

private:
    QTreeWidget* tree_;
};
