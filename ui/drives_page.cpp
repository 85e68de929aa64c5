/*
 * Shows the drive table of the host's settings as a list and edits it in place. A row carries the
 * index of its slot in the table, and SelectedSlot turns the selection back into that index for
 * the box filling, Apply and Delete. Add and Delete change the table first and then clear and
 * refill the list, because FillList leaves a filled list alone. Deleting frees the slot, clears
 * the current job's selections on the drive and saves, and then does the same clearing in the
 * other jobs through a separate settings object.
 */
#include "ui/drives_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/settings_file.h"
#include "platform/display_path.h"
#include "platform/message_box.h"
#include "ui/add_drive_dialog.h"
#include "ui/dialog_helper.h"
#include "ui/job_host.h"

namespace {

// Item data role holding the slot index. Row and slot differ once a slot is unused: with slots 0
// and 2 in use and 1 free, row 1 carries 2.
constexpr int kSlotRole = Qt::UserRole;
constexpr int kListWidth = 160;

const char* const kDeleteQuestion =
    "If you delete this drive, then all job selections using\r\n"
    "this drive will also be deleted (from all jobs).\r\n\r\n"
    "Do you want to continue?";

QString FromLocal(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// A drive as this system writes it: "/" for C:, smb://SERVER/SHARE for a share.
QString Shown(const std::string& sharePath) { return FromLocal(platform::DisplayPathOf(sharePath)); }

// Clears the in-use flag of every selection on `driveId`; true when any was.
bool DropSelectionsOnDrive(SettingsFile& settings, int32_t driveId) {
    // The loop runs to the end because several selections may lie on one drive. Entries are
    // flagged, not erased, so the indexes of the others stay as they are.
    bool dropped = false;
    for (SelectionEntry& s : settings.selections) {
        if (s.inUse && s.driveId == driveId) {
            s.inUse = false;
            dropped = true;
        }
    }
    return dropped;
}

}  // namespace

void RemoveDriveFromOtherJobs(int32_t driveId, int32_t currentJob, void* owner) {
    // Other jobs are loaded into this object so that the window's settings keep the current job
    // and its selections.
    SettingsFile other;
    other.SetLogFunction(WriteLog);
    other.LoadJobs();
    for (int i = 0; i < other.jobs.Count(); ++i) {
        int32_t number = 0;
        std::string name;
        // The current job is passed over because OnDelete has already cleared and saved it.
        if (!other.jobs.Get(i, number, name) || number == currentJob) continue;
        // The loads below take no job argument, so the number has to be set before them.
        other.currentJobNumber = number;
        other.LoadSelections();
        other.LoadSchedule();
        other.LoadDrives();
        if (DropSelectionsOnDrive(other, driveId)) other.Save(owner);
    }
}

DrivesPage::DrivesPage(JobHost& host, std::function<void()> rebuildSelections, QWidget* parent)
    : QWidget(parent),
      host_(host),
      rebuildSelections_(std::move(rebuildSelections)),
      list_(new QListWidget(this)),
      name_(new QLineEdit(this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      add_(new QPushButton(QStringLiteral("Add..."), this)),
      apply_(new QPushButton(QStringLiteral("Apply"), this)),
      delete_(new QPushButton(QStringLiteral("Delete..."), this)) {
    // Rows stay in the order of the slots.
    list_->setSortingEnabled(false);
    list_->setFixedWidth(kListWidth);
    // Read-only because OnApply writes back the user and password alone.
    name_->setReadOnly(true);
    password_->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), name_);
    form->addRow(QStringLiteral("User:"), user_);
    form->addRow(QStringLiteral("Password:"), password_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(apply_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    auto* right = new QVBoxLayout;
    right->addLayout(form);
    right->addLayout(buttons);
    right->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(right, 1);

    connect(list_, &QListWidget::itemSelectionChanged, this, &DrivesPage::ShowSelectedDrive);
    connect(apply_, &QPushButton::clicked, this, &DrivesPage::OnApply);
    connect(add_, &QPushButton::clicked, this, &DrivesPage::OnAdd);
    connect(delete_, &QPushButton::clicked, this, &DrivesPage::OnDelete);
    FillList();
}

// Does nothing while the list has rows, so a refill needs list_->clear() first. Slots not in use
// get no row.
void DrivesPage::FillList() {
    const std::vector<DriveEntry>& drives = host_.Settings().drives;
    if (list_->count() > 0 || drives.empty()) return;
    for (size_t slot = 0; slot < drives.size(); ++slot) {
        if (!drives[slot].inUse) continue;
        // Passing the list as parent appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(Shown(drives[slot].sharePath), list_);
        item->setToolTip(FromLocal(drives[slot].sharePath));  // as the settings keep it
        item->setData(kSlotRole, static_cast<int>(slot));
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
    ShowSelectedDrive();
}

// Returns -1 when no row is selected or the row's index lies past the table's end: in a table of
// three, 2 is returned and 3 gives -1. Callers test for a negative result before they index the
// table.
int DrivesPage::SelectedSlot() const {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return -1;
    const int slot = selected.first()->data(kSlotRole).toInt();
    return slot < static_cast<int>(host_.Settings().drives.size()) ? slot : -1;
}

void DrivesPage::ShowSelectedDrive() {
    const int slot = SelectedSlot();
    if (slot < 0) return;  // the boxes keep what they showed
    const DriveEntry& drive = host_.Settings().drives[static_cast<size_t>(slot)];
    name_->setText(Shown(drive.sharePath));
    user_->setText(FromLocal(drive.user));
    password_->setText(FromLocal(drive.password));
}

void DrivesPage::OnApply() {
    const int slot = SelectedSlot();
    if (slot < 0) return;
    SettingsFile& settings = host_.Settings();
    DriveEntry& drive = settings.drives[static_cast<size_t>(slot)];
    drive.user = user_->text().toLocal8Bit().toStdString();
    drive.password = password_->text().toLocal8Bit().toStdString();
    host_.SaveSettings();
}

void DrivesPage::OnAdd() {
    SettingsFile& settings = host_.Settings();
    AddDriveDialog dialog(settings, host_.Owner());
    if (ui::RunDialog(dialog) != QDialog::Accepted) return;
    // Without the clear, FillList would return at once and the new drive would not be listed.
    list_->clear();
    FillList();
    host_.SaveSettings();
    if (rebuildSelections_) rebuildSelections_();
}

void DrivesPage::OnDelete() {
    const platform::MessageAnswer answer =
        platform::ShowMessageBox(kDeleteQuestion, "Confirm delete", platform::MessageIcon::Question,
                                 platform::MessageButtons::YesNo);
    if (answer != platform::MessageAnswer::Yes) return;
    const int slot = SelectedSlot();
    if (slot < 0) return;
    SettingsFile& settings = host_.Settings();
    DriveEntry& drive = settings.drives[static_cast<size_t>(slot)];
    drive.inUse = false;  // id and texts stay in the slot
    // Selections name their drive by this id, not by the slot index.
    const int32_t driveId = drive.driveId;
    const bool currentJobLost = DropSelectionsOnDrive(settings, driveId);
    // Saved before the other jobs are visited, since those are read through an object of their own
    // that does not see changes held here.
    host_.SaveSettings();
    // The tree needs rebuilding just when the current job lost a selection.
    if (currentJobLost && rebuildSelections_) rebuildSelections_();
    RemoveDriveFromOtherJobs(driveId, settings.currentJobNumber, host_.Owner());
    list_->clear();
    FillList();
}
