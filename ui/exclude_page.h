// The "Exclude" job page: the current job's exclude rules, one a line, its
// options "Skip cache directories (CACHEDIR.TAG)" and "Skip files larger
// than N MB", and "Preview...", which shows what the job's next run would
// take and leave out. Every edit goes into the settings' excludes at once
// and sets the modified flag. User-interface thread only.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ui/background_work.h"

struct RunPreview;
class JobHost;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class ExcludePage : public QWidget {
    Q_OBJECT

public:
    ExcludePage(JobHost& host, QWidget* parent);
    // Ends a preview under way (the window is closing), so as not to wait
    // for a long walk.
    ~ExcludePage() override;

    // Shows the current job's excludes.
    void Fill();

    QPlainTextEdit* Patterns() const { return patterns_; }
    QCheckBox* SkipCacheDirectoriesBox() const { return skipCaches_; }
    QCheckBox* SkipLargerBox() const { return skipLarger_; }
    QSpinBox* LargerThanBox() const { return largerThan_; }
    QPushButton* PreviewButton() const { return preview_; }
    // The rules that are no rules, one a line; hidden when there is none.
    QLabel* ProblemLabel() const { return problem_; }
    // Whether a preview is under way (it runs off the window's thread).
    bool Previewing() const { return previewing_; }

    // What "Preview..." runs, off the window's thread: the preview of job
    // `jobText` of the settings file, false when it has no such job. The
    // program installs the job runner's; without one the button is off.
    using Previewer = std::function<bool(const std::string& jobText, RunPreview& preview)>;
    static void SetPreviewer(Previewer previewer);

    // The text the preview dialog shows for `preview` of job `jobName`.
    static QString PreviewText(const QString& jobName, const RunPreview& preview);

signals:
    // The rules changed: the Selections tree greys anew.
    void rulesChanged();
    // A preview ended and its dialog closed.
    void previewFinished();

private:
    void OnPatternsEdited();
    void OnSizeLimitEdited();
    void ShowProblems();
    void StartPreview();
    void Changed();

    JobHost& host_;
    QPlainTextEdit* patterns_;
    QLabel* problem_;
    QCheckBox* skipCaches_;
    QCheckBox* skipLarger_;
    QSpinBox* largerThan_;
    QPushButton* preview_;
    bool previewing_ = false;
    std::shared_ptr<std::atomic<bool>> stopPreview_ = std::make_shared<std::atomic<bool>>(false);
    BackgroundWork work_;
};
