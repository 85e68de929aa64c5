/*
 * Recognises settings that have not been set up yet, and offers a dialog that turns a few answers
 * into a complete job. Check runs at the start and after edits of the name, the home box and the
 * destination, showing a warning and switching the save button. That button just closes the dialog
 * as accepted; Apply is a separate call that writes the answers into the settings and marks them
 * modified, without saving them.
 */
#include "ui/first_run_guide.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "config/settings_file.h"
#include "platform/display_path.h"
#include "platform/mount_points.h"
#include "platform/program_paths.h"
#include "ui/destination_check.h"
#include "ui/destination_chooser.h"
#include "ui/dialog_helper.h"

namespace {

// The order matters: a day's index here is its index in the combo box and its bit number in the
// schedule's weekday masks.
const char* const kWeekdays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                  "Friday", "Saturday", "Sunday"};
constexpr int kFridayIndex = 4;  // the schedule's own default
// Begins with a slash because it is appended to a place that has none at its end, such as
// /mnt/disk.
const char* const kFolderName = "/Keldra backups";

std::string HomeFolder() { return platform::EnvironmentValue("HOME"); }

std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace

// True when the one job is still called Sample, has no selection in use and has no destination.
// Selections whose in-use flag is cleared do not count. Once Apply has stored a destination the
// answer is false, even if the home folder was left unticked.
bool IsFirstStart(const SettingsFile& settings) {
    if (settings.jobs.Count() != 1) return false;
    int32_t number = 0;
    std::string name;
    if (!settings.jobs.Get(0, number, name) || name != "Sample") return false;
    for (const SelectionEntry& selection : settings.selections)
        if (selection.inUse) return false;
    return settings.backupDirectory.empty();
}

FirstRunGuide::FirstRunGuide(SettingsFile& settings, QWidget* owner)
    : QDialog(owner),
      settings_(settings),
      name_(new QLineEdit(QStringLiteral("Home folder"), this)),
      home_(new QCheckBox(this)),
      destination_(new QComboBox(this)),
      time_(new QTimeEdit(QTime(2, 0), this)),
      fullDay_(new QComboBox(this)),
      warning_(new QLabel(this)),
      save_(new QPushButton(QStringLiteral("Save and Schedule"), this)) {
    setWindowTitle(QStringLiteral("Set up your backup"));
    auto* intro = new QLabel(
        QStringLiteral("Choose what to back up, where the backups go and when. You can change "
                       "all of it later on the job's pages, or close this and set the job up "
                       "there."),
        this);
    intro->setWordWrap(true);
    home_->setText(QStringLiteral("My home folder, %1, hidden files included")
                       .arg(QString::fromLocal8Bit(HomeFolder().c_str())));
    // With no home folder the box is off and cannot be ticked, so Check and Apply can rely on a
    // non-empty path when it is ticked.
    home_->setChecked(!HomeFolder().empty());
    home_->setEnabled(!HomeFolder().empty());

    destination_->setEditable(true);
    for (const std::string& place : DestinationPlaces()) {
        // A backup folder directly in the home folder would lie inside what is being backed up.
        if (place == "/" || place == HomeFolder()) continue;
        // The first item added to an empty combo box becomes current, so the first place is the
        // suggested destination.
        destination_->addItem(QString::fromLocal8Bit((place + kFolderName).c_str()));
    }
    if (destination_->count() == 0) destination_->setEditText(QString());
    destination_->lineEdit()->setPlaceholderText(QStringLiteral("a folder on another disk"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    auto* where = new QHBoxLayout;
    where->addWidget(destination_, 1);
    where->addWidget(browse);

    time_->setDisplayFormat(QStringLiteral("HH:mm"));
    for (const char* day : kWeekdays) fullDay_->addItem(QString::fromLatin1(day));
    fullDay_->setCurrentIndex(kFridayIndex);
    auto* when = new QHBoxLayout;
    when->addWidget(new QLabel(QStringLiteral("Every day at"), this));
    when->addWidget(time_);
    when->addWidget(new QLabel(QStringLiteral(", all of it on"), this));
    when->addWidget(fullDay_);
    when->addWidget(new QLabel(QStringLiteral(", changes only on the other days"), this));
    when->addStretch();

    warning_->setObjectName(QStringLiteral("guideWarning"));
    warning_->setStyleSheet(QStringLiteral("color: #b00000"));
    warning_->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(save_, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Close);
    auto* layout = new QFormLayout(this);
    layout->addRow(intro);
    layout->addRow(QStringLiteral("Name:"), name_);
    layout->addRow(QStringLiteral("What:"), home_);
    layout->addRow(QStringLiteral("Where to:"), where);
    layout->addRow(QString(), warning_);
    layout->addRow(QStringLiteral("When:"), when);
    layout->addRow(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &FirstRunGuide::Browse);
    connect(destination_, &QComboBox::editTextChanged, this, &FirstRunGuide::Check);
    connect(home_, &QCheckBox::toggled, this, &FirstRunGuide::Check);
    connect(name_, &QLineEdit::textChanged, this, &FirstRunGuide::Check);
    // The fields were filled before the signals were connected, so the first state of warning and
    // button is set by hand.
    Check();
}

void FirstRunGuide::Check() {
    const std::string destination = DestinationFromTyped(Local(destination_->currentText().trimmed()));
    std::vector<std::string> selections;
    if (home_->isChecked()) selections.push_back(HomeFolder());
    // An empty destination is not examined, so the guide does not complain before anything is
    // entered. The home folder is passed along because the verdict may depend on what is backed
    // up.
    const std::string problem = destination.empty() ? "" : DestinationProblem(destination, selections);
    warning_->setText(QString::fromLocal8Bit(problem.c_str()));
    warning_->setVisible(!problem.empty());
    // A problem only warns; what keeps the button off is an empty destination or a name of nothing
    // but blanks.
    save_->setEnabled(!destination.empty() && !name_->text().trimmed().isEmpty());
}

void FirstRunGuide::Browse() {
    const QString chosen = ChooseDestination(this, QString());
    // An empty answer leaves the typed text alone. A new one changes the edit text, which runs
    // Check.
    if (!chosen.isEmpty()) destination_->setEditText(chosen);
}

// Expects the state in which Check enables the button, with a name and a destination. Returns the
// trimmed name.
QString FirstRunGuide::Apply() {
    SettingsFile& s = settings_;
    const QString name = name_->text().trimmed();
    for (int i = 0; i < s.jobs.Count(); ++i) {
        int32_t number = 0;
        std::string old;
        // The job is found by its number but renamed by its position in the list.
        if (s.jobs.Get(i, number, old) && number == s.currentJobNumber) s.RenameJob(i, Local(name));
    }
    if (home_->isChecked()) {
        const std::string stored = platform::StoredPathOf(HomeFolder());
        const size_t rootEnd = stored.find('\\');
        const std::string root = stored.substr(0, rootEnd);
        const std::string relative = rootEnd == std::string::npos ? "" : stored.substr(rootEnd + 1);
        s.AddDrive(root, "", "");  // refused when the drive is there already
        s.AddSelection(-1, &root, &stored, relative);
    }
    // The tick box promises that hidden files are included, so names with a leading dot must not
    // be skipped.
    s.skipDotNames = false;
    s.excludes.skipCacheDirectories = true;  // a job made in the window leaves caches out
    s.backupDirectory = DestinationFromTyped(Local(destination_->currentText().trimmed()));
    const QTime at = time_->time();
    // Seconds since midnight: 02:00 is 7200 and 14:30 is 52200.
    s.schedule.time = at.hour() * 3600 + at.minute() * 60;
    s.schedule.fullType = SCHEDULE_WEEKLY;
    s.schedule.incrementalType = SCHEDULE_WEEKLY;
    s.schedule.fullWeekdays = 1u << fullDay_->currentIndex();  // Monday is bit 0
    // The remaining days of the seven: Friday has index 4, so the full mask is 16 and this one
    // 111. No day is in both masks and none is left out.
    s.schedule.incrementalWeekdays = 127u & ~s.schedule.fullWeekdays;
    s.modified = true;
    return name;
}
