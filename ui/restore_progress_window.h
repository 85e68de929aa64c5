// The window of a running restore: the file being restored, files done of
// the files selected, bytes done of the bytes selected (both known before
// the first file), a progress bar and "Cancel", which stops the restore
// after the file it is writing. The restore's thread reports through
// Counter; the window shows the counts a few times a second.
// User-interface thread only, except Counter's calls.
#pragma once

#include <QWidget>

#include <atomic>
#include <mutex>
#include <string>

#include "engine/backup_engine.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class RestoreProgressWindow : public QWidget {
    Q_OBJECT

public:
    // What the restore reports, taken from any thread.
    class Counter : public BackupEngine::RestoreObserver {
    public:
        void Planned(int files, uint64_t bytes) override;
        void Started(const std::string& file) override;
        void Done(const std::string& file, uint64_t bytes) override;

        std::atomic<int> plannedFiles{-1};  // -1 until planned
        std::atomic<uint64_t> plannedBytes{0};
        std::atomic<int> filesDone{0};
        std::atomic<uint64_t> bytesDone{0};
        std::string Current() const;

    private:
        mutable std::mutex mutex_;
        std::string current_;
    };

    explicit RestoreProgressWindow(QWidget* owner);

    Counter& Counts() { return counter_; }
    // Shows the counts now (the window also does so on its own timer).
    void Update();
    // After "Cancel": the button is disabled and the window says so.
    void ShowCancelling();

    QLabel* CurrentFile() const { return current_; }
    QLabel* FilesLine() const { return files_; }
    QLabel* BytesLine() const { return bytes_; }
    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }

signals:
    void cancelRequested();

private:
    Counter counter_;
    QLabel* current_;
    QLabel* files_;
    QLabel* bytes_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer* timer_;
};
