// The "Backup" tab: the job list above the six job pages, with a
// horizontal splitter between them. Selecting a job asks to save the
// previous one, makes it the current job and refreshes the pages that exist.
// User-interface thread only.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "engine/backup/job_health.h"
#include "ui/background_work.h"

class DrivesPage;
class ExcludePage;
class GeneralPage;
class JobRunView;
class JobHost;
class LogPage;
class QListWidget;
class QTabWidget;
class SchedulePage;
class SelectionsPage;
class SplitterControl;
class QTimer;

class BackupPage : public QWidget {
    Q_OBJECT

public:
    enum JobPage { kGeneral = 0, kDrives = 1, kSelections = 2, kExclude = 3, kSchedule = 4, kLog = 5 };
    static constexpr int kJobPages = 6;

    BackupPage(JobHost& host, QWidget* parent);

    QListWidget* JobList() const { return jobList_; }
    QTabWidget* JobTabs() const { return jobTabs_; }
    SplitterControl* Splitter() const { return splitter_; }
    // The selected job's run, below the pages.
    JobRunView* RunView() const { return runView_; }
    // The list index of the selected job; -1 before the first fill.
    int SelectedListIndex() const { return selectedListIndex_; }

    // Adds the job `name` under the lowest free number and selects it, after
    // the save question for the job selected now. A copy takes the selected
    // job's selections, schedule, options and destination as they stand
    // (saved or not); a new job starts with none. Either is unsaved until
    // the next Save. False for a name the settings file cannot hold.
    bool AddJob(const QString& name, bool copySelected);
    // Removes the selected job's settings and scheduled run (never its
    // backup set) and selects the first job left. The last job stays.
    bool DeleteSelectedJob();
    // Shows the selected job again from the settings object, under `name`
    // (after a change made outside the pages).
    void ShowSelectedJob(const QString& name);
    // Watches the selected job's run where its saved settings put it (after
    // a save, which may have moved its destination).
    void WatchSelectedJob();
    // Selects job `number` (asking to save the one selected before) and shows
    // its Log page; false when no job has that number.
    bool ShowLogOfJob(int32_t number);
    // Reads every job's health again, off the window's thread: a job that
    // is not healthy gets a marked icon (its marks as the tooltip), and the
    // General page shows the selected job's. Also a minute after the last
    // time and whenever the selected job's run ends.
    void ShowHealth();
    // The health last read of job `number`; null before the first read.
    const JobHealth* HealthOf(int32_t number) const;
    // The selected job's name; empty when none.
    QString SelectedJobName() const;

    // The page, created on its first showing; null before.
    GeneralPage* General() const { return general_; }
    DrivesPage* Drives() const { return drives_; }
    SelectionsPage* Selections() const { return selections_; }
    ExcludePage* Exclude() const { return exclude_; }
    SchedulePage* Schedule() const { return schedule_; }
    LogPage* Log() const { return log_; }

signals:
    // A health read ended and its marks are shown.
    void healthShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowJobPage(int index);
    void CreateJobPage(int index);
    // True when it made the first "Sample" job.
    bool LoadJobsAndDrives();
    void FillJobList();
    void OnJobListSelectionChanged();
    void SelectJob(int listIndex);
    void OnJobSelected(int jobIndex);
    void RebuildSelections();
    void RefreshPages(const QString& name);
    void KeepPagesWhole();
    void WatchRunOf(int32_t number, const std::string& name);
    // The name and directory a run of the job uses: as saved.
    std::string SavedNameOf(int32_t number, const std::string& name) const;
    void ShowReadHealth(std::map<int32_t, JobHealth> health);

    JobHost& host_;
    SplitterControl* splitter_;
    JobRunView* runView_;
    QListWidget* jobList_;
    QTabWidget* jobTabs_;
    std::array<QWidget*, kJobPages> holders_{};
    GeneralPage* general_ = nullptr;
    DrivesPage* drives_ = nullptr;
    SelectionsPage* selections_ = nullptr;
    ExcludePage* exclude_ = nullptr;
    SchedulePage* schedule_ = nullptr;
    LogPage* log_ = nullptr;
    int selectedListIndex_ = -1;
    int lastSelectedRow_ = -1;  // the row selected now, -1 when none
    bool splitSet_ = false;
    QTimer* healthTimer_;
    std::map<int32_t, JobHealth> health_;  // by job number, as last read
    bool healthReading_ = false;
    bool healthAgain_ = false;  // asked for while a read was under way
    // Last: its destructor waits for a read under way.
    BackgroundWork healthReads_{1};
};
