// The versions of the file selected on the Restore tab: each stored version
// (stored and modified time, size, kind: file, link or directory) and each
// time a backup found it deleted. A version can be restored below a chosen
// directory, or opened: restored into a private temporary directory and
// handed to the desktop's program for its kind, never over the original.
// The list is read, and versions restored, off the window's thread.
// User-interface thread only.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/set/path_history.h"
#include "ui/background_work.h"

class QLabel;
class QPushButton;
class QTemporaryDir;
class QTreeWidget;
class RestoreRun;
class SettingsFile;

class VersionsView : public QWidget {
    Q_OBJECT

public:
    VersionsView(SettingsFile& settings, QWidget* parent);
    ~VersionsView() override;

    void SetCatalog(const std::string& catalogPath);
    // Reads and shows the history of `file` (a stored path).
    void ShowFile(const std::string& file);
    const std::string& File() const { return file_; }
    bool Busy() const { return loading_ || worker_.joinable(); }

    // Restores the selected version below `directory` (a native path), or
    // opens it; both return at once and end with `restored` or `opened`.
    void RestoreSelectedTo(const QString& directory);
    void OpenSelected();

    QTreeWidget* List() const { return list_; }
    QPushButton* RestoreButton() const { return restore_; }
    QPushButton* OpenButton() const { return open_; }
    QLabel* Title() const { return title_; }
    // The version entries shown, oldest first.
    const std::vector<HistoryEntry>& Entries() const { return entries_; }

signals:
    void loaded();
    // `file` is the restored file; empty when the restore failed.
    void restored(const QString& file);
    void opened(const QString& file);

private:
    const HistoryEntry* Selected() const;
    void UpdateButtons();
    void AskForDirectory();
    // Restores the selected version below `directory` on the worker; `done`
    // gets the restored file (empty on failure) back on this thread.
    void StartRestore(const QString& directory, std::function<void(const QString&)> done);
    void Finish(const QString& file, const std::function<void(const QString&)>& done);

    SettingsFile& settings_;
    QLabel* title_;
    QTreeWidget* list_;
    QPushButton* restore_;
    QPushButton* open_;
    std::string catalog_;
    std::string file_;
    std::vector<HistoryEntry> entries_;
    int generation_ = 0;
    bool loading_ = false;
    std::unique_ptr<RestoreRun> run_;
    std::thread worker_;
    std::vector<std::unique_ptr<QTemporaryDir>> openedCopies_;  // removed when the window closes
    BackgroundWork reads_{1};
};
