/*
 * Shows the job list above tabbed pages that edit one shared settings object, which holds the data
 * of a single current job at a time. A new selection runs from OnJobListSelectionChanged through
 * SelectJob, which asks to save the old job, to OnJobSelected, which loads the new one and
 * refreshes the pages. Pages are created on first showing, so code that reaches one checks its
 * pointer first. Job health is read on a worker thread and shown back on the window's thread, one
 * read at a time, with a timer starting the next.
 */
#include "ui/backup_page.h"

#include <QListWidget>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "config/settings_file.h"
#include "frame/log.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"
#include "ui/drives_page.h"
#include "ui/exclude_page.h"
#include "ui/general_page.h"
#include "ui/job_health_view.h"
#include "ui/job_host.h"
#include "ui/job_run_view.h"
#include "ui/log_page.h"
#include "ui/pictures.h"
#include "ui/schedule_page.h"
#include "ui/selections_page.h"
#include "ui/splitter_control.h"

namespace {

// Each item carries its index in the settings' job table. It can differ from the row, since
// FillJobList skips entries it cannot get, so look a job up by this value and not by its row.
constexpr int kJobIndexRole = Qt::UserRole;
// The order must match the JobPage enum: one index picks the tab title, the holder and the case in
// CreateJobPage.
const char* const kJobPageNames[BackupPage::kJobPages] = {"General", "Drives", "Selections",
                                                          "Exclude", "Schedule", "Log"};
// A scheduled run that ends while the window is open shows within this.
constexpr int kHealthRefreshMs = 60000;

}  // namespace

BackupPage::BackupPage(JobHost& host, QWidget* parent)
    : QWidget(parent),
      host_(host),
      splitter_(new SplitterControl(this)),
      runView_(new JobRunView(this)),
      jobList_(new QListWidget),
      jobTabs_(new QTabWidget) {
    jobList_->setViewMode(QListView::IconMode);
    jobList_->setIconSize(QSize(32, 32));
    jobList_->setFlow(QListView::LeftToRight);
    jobList_->setWrapping(true);
    jobList_->setMovement(QListView::Static);
    jobList_->setResizeMode(QListView::Adjust);
    jobList_->setSelectionMode(QAbstractItemView::SingleSelection);
    jobList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(jobList_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        WriteLog(jobList_->itemAt(at) ? "RCLICK on item" : "RCLICK off item");
    });
    connect(jobList_, &QListWidget::itemSelectionChanged, this,
            &BackupPage::OnJobListSelectionChanged);

    // Each tab starts as an empty holder, so all tabs are there at once while their pages are made
    // later.
    for (int i = 0; i < kJobPages; ++i) {
        QWidget* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        holders_[static_cast<size_t>(i)] = holder;
        jobTabs_->addTab(holder, QString::fromLatin1(kJobPageNames[i]));
    }
    // Connected after the tabs are added, because adding the first one already emits
    // currentChanged. The General page is shown explicitly further down.
    connect(jobTabs_, &QTabWidget::currentChanged, this, &BackupPage::ShowJobPage);

    splitter_->SetPane(0, jobList_);
    splitter_->SetPane(2, jobTabs_);
    // A window opened tall and then shrunk keeps both panes in view.
    splitter_->SetKeepProportional(true);
    healthTimer_ = new QTimer(this);
    // Single shot: ShowReadHealth starts it again, so the interval counts from the end of a read
    // and a slow read cannot pile up others.
    healthTimer_->setSingleShot(true);
    healthTimer_->setInterval(kHealthRefreshMs);
    connect(healthTimer_, &QTimer::timeout, this, &BackupPage::ShowHealth);
    connect(runView_, &JobRunView::runningChanged, this, [this](bool running) {
        if (!running) ShowHealth();
    });
    ShowJobPage(kGeneral);
    const bool sampleMade = LoadJobsAndDrives();
    // Filling the list selects the first job and loads its data. The cache option of a new sample
    // job is set after that, since the load could overwrite it.
    FillJobList();
    // Made in the window, so it leaves caches out like every new job.
    if (sampleMade) host_.Settings().excludes.skipCacheDirectories = true;
    ShowHealth();
}

// Starts a read of all jobs' health, or, while one is under way, only notes that another is
// wanted. Three calls during a read thus lead to one further read, not three.
void BackupPage::ShowHealth() {
    if (healthReading_) {
        healthAgain_ = true;
        return;
    }
    healthReading_ = true;
    healthTimer_->stop();
    // Numbers and names are gathered here, on the window's thread, and the worker gets its own
    // copy, because the settings object may change while it runs.
    std::map<int32_t, std::string> jobs;
    const SettingsFile& settings = host_.Settings();
    for (int i = 0; i < settings.jobs.Count(); ++i) {
        int32_t number = 0;
        std::string name;
        if (settings.jobs.Get(i, number, name)) jobs[number] = SavedNameOf(number, name);
    }
    healthReads_.Run<std::map<int32_t, JobHealth>>(
        this,
        [jobs] {
            std::map<int32_t, JobHealth> health;
            const int64_t now = SecondsSinceEpoch();
            for (const auto& [number, name] : jobs) health[number] = LoadJobHealth(number, name, now);
            return health;
        },
        [this](std::map<int32_t, JobHealth> health) { ShowReadHealth(std::move(health)); });
}

// Takes over the result of a read. The list may have changed since the read began, so each row is
// matched again by job number. A job added meanwhile has no health yet and gets the plain icon.
void BackupPage::ShowReadHealth(std::map<int32_t, JobHealth> health) {
    health_ = std::move(health);
    // Cleared before the ShowHealth call below, which would otherwise only set healthAgain_ again
    // and never start a read.
    healthReading_ = false;
    const SettingsFile& settings = host_.Settings();
    for (int row = 0; row < jobList_->count(); ++row) {
        QListWidgetItem* item = jobList_->item(row);
        int32_t number = 0;
        std::string name;
        if (!settings.jobs.Get(item->data(kJobIndexRole).toInt(), number, name)) continue;
        const JobHealth* health = HealthOf(number);
        const bool marked = health && !health->Healthy();
        item->setIcon(marked ? MarkedProgramIcon() : ProgramIcon());
        QStringList lines;
        if (marked)
            for (const std::string& line : HealthMessages(*health)) lines << QString::fromLocal8Bit(line.c_str());
        item->setToolTip(lines.join(QLatin1Char('\n')));
        if (row == selectedListIndex_ && general_ && health) general_->Health()->Show(*health);
    }
    // A read asked for meanwhile starts at once, without the timer or the signal. So healthShown
    // comes only when no request is left waiting.
    if (healthAgain_) {
        healthAgain_ = false;
        ShowHealth();
        return;
    }
    healthTimer_->start();
    emit healthShown();
}

// The pointer leads into health_ and is good only until ShowReadHealth replaces the map, so it
// must not be kept.
const JobHealth* BackupPage::HealthOf(int32_t number) const {
    const auto found = health_.find(number);
    return found == health_.end() ? nullptr : &found->second;
}

// The run view keeps its preferred height at the bottom and the splitter gets the rest, never less
// than 0. With a height of 600 and a run view of 90, the splitter gets 510 and its bar starts at
// 170.
void BackupPage::resizeEvent(QResizeEvent* event) {
    const int runHeight = runView_->sizeHint().height();
    const int splitHeight = std::max(0, event->size().height() - runHeight);
    splitter_->setGeometry(0, 0, event->size().width(), splitHeight);
    runView_->setGeometry(0, splitHeight, event->size().width(), runHeight);
    // Done once, on the first resize that leaves the splitter some height. Later resizes do not
    // put the bar back to a third.
    if (!splitSet_ && splitHeight > 0) {
        // The bar starts at a third of the height; it may come no nearer
        // than 32 pixels to the top and 64 to the bottom (KeepPagesWhole
        // raises the latter to the pages' least height).
        SplitSettings vertical;
        vertical.flags = kSplitMinBeforePixels | kSplitMinAfterPixels;
        vertical.minBefore = 32;
        vertical.minAfter = 64;
        SplitSettings horizontal = vertical;
        horizontal.flags |= kSplitPositionPixels;
        horizontal.position = splitHeight / 3;
        splitter_->SetSplit(&vertical, &horizontal);
        splitSet_ = true;
        KeepPagesWhole();
    }
}

// A bar dragged to the bottom would leave the pages a sliver: it stops where
// the tallest page created so far still gets its least height.
void BackupPage::KeepPagesWhole() {
    // Before the first split there are no limits to adjust; resizeEvent calls this again once it
    // has set them.
    if (!splitSet_) return;
    SplitSettings current;
    splitter_->GetSplit(nullptr, &current);
    SplitSettings limit;
    limit.flags = kSplitMinAfterPixels;
    // The bar's own width counts too: pages that need 200 pixels and a bar of 6 give 206, while
    // small pages keep the limit of 64.
    limit.minAfter = std::max(64, jobTabs_->minimumSizeHint().height() + current.barWidth);
    if (limit.minAfter != current.minAfter) splitter_->SetSplit(nullptr, &limit);
}

void BackupPage::ShowJobPage(int index) {
    if (index < 0 || index >= kJobPages) return;
    // Changing the tab emits currentChanged, which enters this method again and creates the page
    // there. CreateJobPage below then finds it made and returns.
    if (jobTabs_->currentIndex() != index) jobTabs_->setCurrentIndex(index);
    CreateJobPage(index);
    host_.SetStatusText(QString());
}

// Creates the page for a tab unless it exists, and puts it into the tab's holder. The array below
// must keep the order of the enum, as it is indexed by page.
void BackupPage::CreateJobPage(int index) {
    const QWidget* const created[kJobPages] = {general_, drives_, selections_, exclude_, schedule_, log_};
    if (created[index]) return;
    QWidget* holder = holders_[static_cast<size_t>(index)];
    QWidget* page = nullptr;
    switch (index) {
        case kGeneral: {
            // Scrolled like the schedule: the health lines make it tall.
            auto* scroll = new QScrollArea(holder);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            general_ = new GeneralPage(host_, jobList_, scroll);
            scroll->setWidget(general_);
            // During construction selectedListIndex_ is still -1, so there is no item and no name
            // to show. RefreshPages supplies the name when the first job is selected.
            if (QListWidgetItem* item = jobList_->item(selectedListIndex_))
                general_->ShowJobName(item->text());
            if (const JobHealth* health = HealthOf(host_.Settings().currentJobNumber))
                general_->Health()->Show(*health);
            page = scroll;
            break;
        }
        case kDrives:
            // The callback lets the drives page have the selection tree rebuilt. It goes through
            // this class because the selections page may not exist yet.
            drives_ = new DrivesPage(host_, [this] { RebuildSelections(); }, holder);
            page = drives_;
            break;
        case kSelections:
            selections_ = new SelectionsPage(host_, holder);
            page = selections_;
            break;
        case kExclude:
            exclude_ = new ExcludePage(host_, holder);
            // The tree greys what the rules leave out as they are edited.
            connect(exclude_, &ExcludePage::rulesChanged, this, [this] {
                if (selections_) selections_->ShowExcluded();
            });
            page = exclude_;
            break;
        case kSchedule: {
            // Scrolled rather than squeezed when the pages area is low.
            auto* scroll = new QScrollArea(holder);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            schedule_ = new SchedulePage(host_, scroll);
            scroll->setWidget(schedule_);
            schedule_->FollowWidthOf(scroll->viewport());
            page = scroll;
            break;
        }
        case kLog:
            log_ = new LogPage(holder);
            page = log_;
            break;
    }
    holder->layout()->addWidget(page);
    // The new page may need more height than those before it, so the bar's limit is worked out
    // again.
    KeepPagesWhole();
}

// An empty job table gets a job with number 1, and an empty drive table gets C: without user or
// password.
bool BackupPage::LoadJobsAndDrives() {
    SettingsFile& settings = host_.Settings();
    settings.LoadJobs();
    const bool sampleMade = settings.jobs.Count() == 0;
    if (sampleMade) settings.jobs.Add(1, "Sample");
    settings.LoadDrives();
    if (settings.drives.empty()) settings.AddDrive("C:", "", "");
    return sampleMade;
}

void BackupPage::FillJobList() {
    SettingsFile& settings = host_.Settings();
    jobList_->clear();
    for (int i = 0; i < settings.jobs.Count(); ++i) {
        int32_t number = 0;
        std::string name;
        if (!settings.jobs.Get(i, number, name)) continue;
        auto* item = new QListWidgetItem(ProgramIcon(), QString::fromLocal8Bit(name.c_str()), jobList_);
        item->setData(kJobIndexRole, i);
    }
    // With no items, item(0) below would be null.
    if (jobList_->count() == 0) return;
    jobList_->setCurrentRow(0);  // raises SelectJob(0) as a click does
    jobList_->setFocus();
    int32_t number = 0;
    std::string name;
    settings.jobs.Get(jobList_->item(0)->data(kJobIndexRole).toInt(), number, name);
    settings.currentJobNumber = number;
    settings.LoadSelections();
    settings.LoadSchedule();
}

bool BackupPage::ShowLogOfJob(int32_t number) {
    const SettingsFile& settings = host_.Settings();
    for (int row = 0; row < jobList_->count(); ++row) {
        int32_t itemNumber = 0;
        std::string name;
        if (!settings.jobs.Get(jobList_->item(row)->data(kJobIndexRole).toInt(), itemNumber, name) ||
            itemNumber != number)
            continue;
        // For another row this raises the selection signal, so the save question and the load are
        // over before the Log page shows. If the job is selected already, only the tab changes.
        jobList_->setCurrentRow(row);
        ShowJobPage(kLog);
        return true;
    }
    return false;
}

QString BackupPage::SelectedJobName() const {
    QListWidgetItem* item = jobList_->item(selectedListIndex_);
    return item ? item->text() : QString();
}

// The order matters: the save question, copies of the old job's values, the new table entry, its
// selection, and only then the new job's own values. Selecting loads data into the shared settings
// object, so values set earlier would be lost.
bool BackupPage::AddJob(const QString& name, bool copySelected) {
    SettingsFile& settings = host_.Settings();
    host_.AskToSave();
    // What the selected job holds now, edits included, for a copy.
    const std::vector<SelectionEntry> selections = settings.selections;
    const JobSchedule schedule = settings.schedule;
    const bool skipDotNames = settings.skipDotNames;
    const SettingsFile::Excludes excludes = settings.excludes;
    const int32_t keepFullSets = settings.keepFullSets;
    const uint64_t keepHistoryGB = settings.keepHistoryGB;
    const std::string directory = settings.backupDirectory;
    const int index = settings.AddJob(name.toLocal8Bit().toStdString());
    // A refused name returns before a list item is made, so the old job stays selected.
    if (index < 0) return false;
    auto* item = new QListWidgetItem(ProgramIcon(), name, jobList_);
    item->setData(kJobIndexRole, index);
    jobList_->setCurrentItem(item);  // selects it, loading what the file holds for its number
    // A number used before may have left sections behind: the job starts
    // from what it was given, not from them.
    settings.selections.clear();
    settings.schedule = JobSchedule{};
    settings.skipDotNames = false;
    // A job made in the window leaves cache directories out.
    settings.excludes = SettingsFile::Excludes{};
    settings.excludes.skipCacheDirectories = true;
    settings.keepFullSets = 0;
    settings.keepHistoryGB = 0;
    settings.backupDirectory.clear();
    // The reset above applies to a copy as well, and the values kept before the selection then go
    // over it.
    if (copySelected) {
        settings.selections = selections;
        settings.schedule = schedule;
        settings.skipDotNames = skipDotNames;
        settings.excludes = excludes;
        settings.keepFullSets = keepFullSets;
        settings.keepHistoryGB = keepHistoryGB;
        settings.backupDirectory = directory;
    }
    settings.modified = true;
    // The selection has already filled the pages from the loaded data, so they are filled again
    // from the values set here.
    RefreshPages(name);
    return true;
}

bool BackupPage::DeleteSelectedJob() {
    QListWidgetItem* item = jobList_->item(selectedListIndex_);
    // Also refuses when no job is selected, since item(-1) is null.
    if (!item || jobList_->count() < 2) return false;
    SettingsFile& settings = host_.Settings();
    // Taken before the job is deleted, as the schedule is removed by number.
    const int number = settings.currentJobNumber;
    settings.DeleteJob(item->data(kJobIndexRole).toInt());
    host_.DeleteSchedule(number);
    // Must come before SelectJob(0), whose save question would otherwise concern a job that no
    // longer exists.
    settings.modified = false;  // its edits went with it
    {
        // Without the block, taking the item out would raise the selection handler halfway
        // through, while lastSelectedRow_ still means the old list.
        const QSignalBlocker block(jobList_);
        // takeItem passes ownership to the caller, so the item is deleted here.
        delete jobList_->takeItem(selectedListIndex_);
        jobList_->setCurrentRow(0);
        jobList_->item(0)->setSelected(true);
    }
    lastSelectedRow_ = 0;
    // Called directly because the signals were blocked. The handler would not do either: if row 0
    // was deleted, the new row 0 equals the last selected row and counts as unchanged.
    SelectJob(0);
    return true;
}

void BackupPage::WatchSelectedJob() {
    if (selectedListIndex_ < 0) return;
    // The number comes from the settings and the name from the list; WatchRunOf prefers the name
    // in the settings file if there is one.
    WatchRunOf(host_.Settings().currentJobNumber, SelectedJobName().toLocal8Bit().toStdString());
    ShowHealth();  // a save may have changed the schedule the marks go by
}

void BackupPage::ShowSelectedJob(const QString& name) {
    if (QListWidgetItem* item = jobList_->item(selectedListIndex_)) item->setText(name);
    RefreshPages(name);
}

// The settings object must already hold the job to show. Pages not created yet are skipped.
void BackupPage::RefreshPages(const QString& name) {
    if (general_) general_->ShowJobName(name);
    if (selections_) selections_->Rebuild();
    if (exclude_) exclude_->Fill();
    if (schedule_) schedule_->Fill();
}

void BackupPage::OnJobListSelectionChanged() {
    const QList<QListWidgetItem*> selected = jobList_->selectedItems();
    const int row = selected.isEmpty() ? -1 : jobList_->row(selected.first());
    if (row == -1 && lastSelectedRow_ >= 0 && lastSelectedRow_ < jobList_->count()) {
        // A click on empty space would leave the pages editing no job.
        const QSignalBlocker block(jobList_);
        jobList_->item(lastSelectedRow_)->setSelected(true);
        jobList_->setCurrentRow(lastSelectedRow_);
        return;
    }
    // A signal for the row already selected is ignored, because loading that job again could
    // replace edits not yet saved.
    const bool newlySelected = row != -1 && row != lastSelectedRow_;
    lastSelectedRow_ = row;
    if (newlySelected) SelectJob(row);
}

void BackupPage::SelectJob(int listIndex) {
    host_.AskToSave();  // while the previous job is still current
    // Set before OnJobSelected, since showing health there depends on which row is selected.
    selectedListIndex_ = listIndex;
    OnJobSelected(jobList_->item(listIndex)->data(kJobIndexRole).toInt());
}

// Makes the job current and loads its data before the pages are refreshed from it. If the table
// has no such entry, the previous job stays current.
void BackupPage::OnJobSelected(int jobIndex) {
    SettingsFile& settings = host_.Settings();
    int32_t number = 0;
    std::string name;
    if (!settings.jobs.Get(jobIndex, number, name)) return;
    settings.currentJobNumber = number;
    settings.LoadSelections();
    settings.LoadSchedule();
    WatchRunOf(number, name);
    RefreshPages(QString::fromLocal8Bit(name.c_str()));
    if (general_) {
        // Until the read below ends: the last one, or nothing yet.
        if (const JobHealth* health = HealthOf(number)) general_->Health()->Show(*health);
        else general_->Health()->Show(JobHealth{});
    }
    // If a read is under way, this queues another, so the new job's health does not wait for the
    // timer.
    ShowHealth();
}

void BackupPage::RebuildSelections() {
    if (selections_) selections_->Rebuild();
}

// The run uses the job's name and directory as saved, which an unsaved
// rename has not changed yet.
std::string BackupPage::SavedNameOf(int32_t number, const std::string& name) const {
    const std::string savedName =
        platform::GetProfileString(host_.Settings().SettingsPath(), "Jobs", std::to_string(number), "");
    // A job that was never saved has no entry in the file and goes by the name given.
    return savedName.empty() ? name : savedName;
}

// Reads from the settings file, not from the settings object, so an unsaved change of directory
// does not move the watch. For job 3 the name is key "3" in section "Jobs", and the directory is
// key "Directory" in section "Job3".
void BackupPage::WatchRunOf(int32_t number, const std::string& name) {
    const std::string& path = host_.Settings().SettingsPath();
    const std::string job = std::to_string(number);
    const std::string savedName = SavedNameOf(number, name);
    std::string directory = platform::GetProfileString(path, "Job" + job, "Directory", "");
    // A job without a saved directory is watched in the program's own.
    if (directory.empty()) directory = platform::ProgramDirectory();
    runView_->WatchJob(directory, savedName);
}
