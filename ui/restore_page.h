// The "Restore" tab: "Select Catalog" reads a backup set's catalog into a
// tree with check boxes, expanding a directory reads its files (both read
// off the window's thread, under a busy cursor), and
// "Restore..." asks for the restore parameters and restores the ticked items
// on a worker thread with the program's restore engine, while the window
// stays usable. One restore runs at a time: both buttons are disabled until
// it ends. A catalog that the check finds damaged is said to be so when it
// opens, and "Salvage" copies what its set still holds into a new set beside
// it (the damaged one is kept as it is) and opens that. The set box lists
// the catalog's job's current and kept sets; the moment picks among them.
// User-interface thread only.
#pragma once

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>

#include "engine/set/catalog_browsing.h"
#include "engine/set/memory_tree.h"
#include "ui/background_work.h"
#include "ui/progress_window.h"
#include "ui/restore_find_panel.h"
#include "ui/restore_moment_bar.h"
#include "ui/restore_parameters_dialog.h"
#include "ui/restore_progress_window.h"
#include "ui/restore_set_box.h"
#include "ui/qt_check_tree.h"
#include "ui/qt_restore_tree.h"
#include "ui/ui_text_sink.h"

class BackupEngine;
class JobHost;
class QLabel;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

class RestorePage : public QWidget {
    Q_OBJECT

    // What a read of the catalog gave, made off the window's thread.
    struct CatalogRead {
        bool filled = false;
        std::string message;  // why the catalog could not be opened
        std::string damage;   // what the check of the set found first; empty when sound
        std::shared_ptr<MemoryTree> tree;
        TreeItem below = kTreeRoot;  // the item of `tree` whose children are new
        CatalogSpan span;            // of a whole read
    };
    // What a read that threw shows: an empty tree and why.
    static CatalogRead UnreadCatalog(const std::string& why);

public:
    // `engine` is the program's restore engine and `statusBar` the window's;
    // both outlive the page.
    RestorePage(JobHost& host, BackupEngine& engine, QStatusBar* statusBar, QWidget* parent);
    // Waits for a running restore to end: the worker uses the page.
    ~RestorePage() override;

    // "Select Catalog": the open-file dialog, then OpenCatalog.
    void SelectCatalog();
    // Makes `path` the catalog of the restore engine and of the tree, keeps
    // it in "LastRestoreCatalog", empties the tree and fills it from the
    // catalog read off the window's thread; a catalog that cannot be opened
    // leaves the tree empty and shows why in the status bar.
    void OpenCatalog(const QString& path);
    // "Restore...": the parameters dialog, then the worker; returns at once.
    void StartRestore();
    // "Salvage": the set of the chosen catalog into NewSalvageDirectory,
    // off the window's thread; then says what it kept and opens the new
    // catalog. Returns at once.
    void StartSalvage();
    bool Salvaging() const { return salvaging_; }

    bool Restoring() const { return worker_.joinable(); }
    // Whether a catalog read (the whole tree or an expanded item) is under way.
    bool Loading() const { return treeLoading_ || !pending_.isEmpty(); }
    QString CatalogPath() const { return QString::fromLocal8Bit(catalogPath_.c_str()); }
    QPushButton* SelectButton() const { return select_; }
    QPushButton* RestoreButton() const { return restore_; }
    QPushButton* SalvageButton() const { return salvage_; }
    QTreeWidget* Tree() const { return tree_; }
    // The catalog's name and span, and the "As of" moment the tree shows.
    RestoreMomentBar* MomentBar() const { return moment_; }
    // The sets of the open catalog's job; picking one shows it as of its
    // last backup, and a moment before the open set's first backup opens
    // the set that covers it.
    RestoreSetBox* SetBox() const { return setBox_; }
    // The selected file's versions, search and changes, below the tree.
    RestoreFindPanel* FindPanel() const { return find_; }
    // Opens the tree down to `file` (a stored path), reading the folders on
    // the way, and selects it; loadingFinished follows each read.
    void ShowInTree(const std::string& file);
    // The status bar's note that a restore is under way, visible while one runs.
    QLabel* RunningNote() const { return runningNote_; }
    // The progress window of the running restore; null when none runs.
    RestoreProgressWindow* RestoreProgress() const { return progress_; }
    // Asks the running restore to stop after the file it is writing.
    void CancelRestore();

signals:
    // A restore has ended and its counts are in the status bar.
    void restoreFinished();
    // A catalog read ended and its items are in the tree.
    void loadingFinished();
    // A salvage ended and what it did is in the status bar.
    void salvageFinished();
    // The sets of the open catalog's job are in the set box.
    void setsListed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnItemExpanded(QTreeWidgetItem* item);
    void ShowTree(const CatalogRead& read);
    void ShowExpanded(QTreeWidgetItem* item, const CatalogRead& read);
    void EndLoading();
    void ContinueShowInTree();
    void OnCurrentItemChanged(QTreeWidgetItem* item);
    // The job's sets, read off the window's thread, into the set box.
    void ListSets();
    void OnSetChosen(int index);
    void OnMomentChanged();
    // The set of the open catalog's job that holds its files as of
    // `cutOffUtc`; the open catalog when its job's sets are not known.
    std::string CatalogAsOf(uint64_t cutOffUtc) const;
    // What a restore as of `cutOff` (local) reads: the open catalog, or
    // the older kept set covering a moment before the open set's first
    // backup.
    std::string RestoreCatalogFor(const platform::SystemTime& cutOff) const;
    // Counts what a restore with `parameters` and the ticked items would
    // write, for the restore dialog.
    RestoreParametersDialog::PreviewWork PreviewOf(const RestoreParameters& parameters);
    void RunWorker();
    void FinishRestore(bool ran);
    void SetRestoring(bool restoring);
    void ShowStatus(const QString& text);
    void CheckSet();
    void TellDamage(const std::string& damage);
    void UpdateButtons();

    JobHost& host_;
    BackupEngine& engine_;
    QPushButton* select_;
    QPushButton* restore_;
    QPushButton* salvage_;
    QTreeWidget* tree_;
    RestoreMomentBar* moment_;
    RestoreSetBox* setBox_;
    RestoreFindPanel* find_;
    std::string shownCatalog_;  // the catalog the panel reads
    std::string pendingShow_;   // a path ShowInTree is opening the tree to
    QLabel* runningNote_;
    QtCheckTree checkTree_;
    QtRestoreTree restoreTree_;
    UiTextSink statusSink_;
    QPointer<RestoreProgressWindow> progress_;
    std::string catalogPath_;
    std::thread worker_;
    bool catalogChosen_ = false;
    bool treeLoading_ = false;
    QSet<QTreeWidgetItem*> pending_;  // expanded items whose files are being read
    int generation_ = 0;              // a new catalog drops the reads under way
    bool statusShownByRun_ = false;
    bool salvaging_ = false;
    bool restoring_ = false;  // from the restore's start to its end, worker or not
    // Last: its destructor waits for the reads, which use nothing of the page.
    BackgroundWork reads_{2};
};
