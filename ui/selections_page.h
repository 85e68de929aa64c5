// The "Selections" job page: the drives as a tree of directories and files,
// listed when expanded, whose check boxes choose what the current job backs
// up. User-interface thread only.
#pragma once

#include <QWidget>

#include "ui/qt_check_tree.h"

class JobHost;
class QTreeWidget;
class QTreeWidgetItem;

class SelectionsPage : public QWidget {
    Q_OBJECT

public:
    SelectionsPage(JobHost& host, QWidget* parent);

    // Rebuilds the tree from the drive table and the current job's selections.
    void Rebuild();
    QTreeWidget* Tree() const { return tree_; }

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void FillSelected();

    JobHost& host_;
    QTreeWidget* tree_;
    QtCheckTree checkTree_;
};
