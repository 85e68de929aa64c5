// The "Selections" job page: the drives as a tree of directories and files,
// listed when expanded, whose check boxes choose what the current job backs
// up. User-interface thread only.
#pragma once

#include <QWidget>

#include <QSet>

#include "ui/background_work.h"
#include "ui/qt_check_tree.h"
#include "ui/selection_rules.h"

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
    // Whether a directory listing is under way (it runs off the window's
    // thread: a share may take its whole timeout to answer).
    bool Listing() const { return !pending_.isEmpty(); }
    // Greys the items the current job's exclude rules leave out, as they
    // stand in the settings object (edited on the Exclude page, perhaps
    // unsaved).
    void ShowExcluded();

signals:
    // A listing ended and its children are in the tree.
    void listingFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void FillSelected();
    void ShowListing(QTreeWidgetItem* item, const ListingRequest& request,
                     const ListingResult& result);

    JobHost& host_;
    QTreeWidget* tree_;
    QtCheckTree checkTree_;
    QSet<QTreeWidgetItem*> pending_;
    int generation_ = 0;  // a rebuild drops the listings under way
    BackgroundWork listings_{4};
};
