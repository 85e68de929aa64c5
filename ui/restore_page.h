// The "Restore" tab: "Select Catalog" reads a backup set's catalog into a
// tree with check boxes, expanding a directory reads its files, and
// "Restore..." asks for the restore parameters and restores the ticked items
// on a worker thread with the program's restore engine, while the window
// stays usable. One restore runs at a time: both buttons are disabled until
// it ends. User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <thread>

#include "ui/progress_window.h"
#include "ui/restore_progress_window.h"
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

public:
    // `engine` is the program's restore engine and `statusBar` the window's;
    // both outlive the page.
    RestorePage(JobHost& host, BackupEngine& engine, QStatusBar* statusBar, QWidget* parent);
    // Waits for a running restore to end: the worker uses the page.
    ~RestorePage() override;

    // "Select Catalog": the open-file dialog, then OpenCatalog.
    void SelectCatalog();
    // Makes `path` the catalog of the restore engine and of the tree, keeps
    // it in "LastRestoreCatalog" and fills the tree from it; a catalog that
    // cannot be opened leaves the tree and shows why in the status bar.
    void OpenCatalog(const QString& path);
    // "Restore...": the parameters dialog, then the worker; returns at once.
    void StartRestore();

    bool Restoring() const { return worker_.joinable(); }
    QString CatalogPath() const { return QString::fromLocal8Bit(catalogPath_.c_str()); }
    QPushButton* SelectButton() const { return select_; }
    QPushButton* RestoreButton() const { return restore_; }
    QTreeWidget* Tree() const { return tree_; }
    // The status bar's note that a restore is under way, visible while one runs.
    QLabel* RunningNote() const { return runningNote_; }
    // The progress window of the running restore; null when none runs.
    RestoreProgressWindow* RestoreProgress() const { return progress_; }
    // Asks the running restore to stop after the file it is writing.
    void CancelRestore();

signals:
    // A restore has ended and its counts are in the status bar.
    void restoreFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnItemExpanded(QTreeWidgetItem* item);
    void RunWorker();
    void FinishRestore(bool ran);
    void SetRestoring(bool restoring);
    void ShowStatus(const QString& text);

    JobHost& host_;
    BackupEngine& engine_;
    QPushButton* select_;
    QPushButton* restore_;
    QTreeWidget* tree_;
    QLabel* runningNote_;
    QtCheckTree checkTree_;
    QtRestoreTree restoreTree_;
    UiTextSink statusSink_;
    QPointer<RestoreProgressWindow> progress_;
    std::string catalogPath_;
    std::thread worker_;
    bool catalogChosen_ = false;
    bool loading_ = false;
    bool statusShownByRun_ = false;
};
