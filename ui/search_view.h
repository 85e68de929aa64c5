// "Search" on the Restore tab: a name part or a glob (*.odt) over the whole
// catalog, with or without case, listing each matching path with its newest
// version and its number of versions as the results come; the search runs
// off the window's thread and a new one (or another catalog) stops it. A
// result is shown in the tree, or its versions, to restore or open one.
// User-interface thread only.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/set/catalog_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class SearchView : public QWidget {
    Q_OBJECT

public:
    explicit SearchView(QWidget* parent);
    ~SearchView() override;

    void SetCatalog(const std::string& catalogPath);
    // Starts a search for the pattern in the field.
    void Search();
    bool Searching() const { return searching_; }
    // The stored path of the selected result; empty for none.
    std::string SelectedFile() const;

    QLineEdit* Pattern() const { return pattern_; }
    QCheckBox* IgnoreCase() const { return ignoreCase_; }
    QPushButton* SearchButton() const { return search_; }
    QPushButton* ShowButton() const { return show_; }
    QTreeWidget* Results() const { return results_; }
    QLabel* Summary() const { return summary_; }

signals:
    void finished();
    // The person asks to see this path in the tree, or its versions.
    void showInTree(const QString& file);
    void showVersions(const QString& file);

private:
    void Stop();
    void Add(std::vector<SearchHit> hits, int generation);
    void End(bool ok, const QString& error, int generation);

    QLineEdit* pattern_;
    QCheckBox* ignoreCase_;
    QPushButton* search_;
    QPushButton* show_;
    QPushButton* versions_;
    QTreeWidget* results_;
    QLabel* summary_;
    std::string catalog_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    int generation_ = 0;
    bool searching_ = false;
};
