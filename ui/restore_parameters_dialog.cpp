/*
 * Collects the choices for a restore and, while they change, shows a background count of what
 * those choices would write. A change signal leads to UpdatePreview, which takes a snapshot from
 * Current, hands it to the installed preview function and runs the returned count off the window's
 * thread. A generation number decides whether a finished count may still set the text. Start reads
 * the widgets afresh, validates the typed directory, and stores the result before accepting, so
 * the caller reads Parameters after acceptance.
 */
#include "ui/restore_parameters_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "frame/registry_settings.h"
#include "frame/text_utils.h"
#include "platform/file_system.h"
#include "platform/message_box.h"

namespace {

// A failed lookup (nonzero result) counts as no directory, so a missing path and a plain file are
// refused alike.
bool IsDirectory(const std::string& path) {
    platform::FileInfo info;
    return platform::GetFileInfo(path, info) == 0 && info.type == platform::EntryType::Directory;
}

// Fills every field from the pickers, with the milliseconds at 0 because the pickers work in whole
// seconds.
platform::SystemTime CutOffOf(const QDate& date, const QTime& time) {
    platform::SystemTime cutOff;
    cutOff.year = static_cast<uint16_t>(date.year());
    cutOff.month = static_cast<uint16_t>(date.month());
    cutOff.dayOfWeek = static_cast<uint16_t>(date.dayOfWeek() % 7);  // Sunday 0
    cutOff.day = static_cast<uint16_t>(date.day());
    cutOff.hour = static_cast<uint16_t>(time.hour());
    cutOff.minute = static_cast<uint16_t>(time.minute());
    cutOff.second = static_cast<uint16_t>(time.second());
    cutOff.milliseconds = 0;
    return cutOff;
}

}  // namespace

RestoreParametersDialog::RestoreParametersDialog(const QString& lastTarget, QWidget* owner)
    : QDialog(owner),
      original_(new QRadioButton(QStringLiteral("Restore to original location"))),
      target_(new QRadioButton(QStringLiteral("Restore to:"))),
      targetBox_(new QLineEdit(lastTarget)),
      date_(new QDateEdit),
      time_(new QTimeEdit),
      overwrite_(new QCheckBox(QStringLiteral("Overwrite existing files"))),
      skipNewer_(new QCheckBox(QStringLiteral("Skip files that are newer on disk"))),
      plan_(new QLabel),
      numericOwners_(new QCheckBox(QStringLiteral("Restore owners by number, not by name"))),
      start_(new QPushButton(QStringLiteral("Start"))),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
    setWindowTitle(QStringLiteral("Restore Parameters"));
    original_->setChecked(true);
    // The clock is read once for both pickers; two readings around midnight could pair one day's
    // date with the other day's time.
    const QDateTime now = QDateTime::currentDateTime();
    date_->setCalendarPopup(true);
    date_->setDate(now.date());
    time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // Rebuilt from hour, minute and second to drop the milliseconds, which the display format does
    // not show.
    time_->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    start_->setDefault(true);
    start_->setAutoDefault(true);
    // Keeps Cancel from becoming the default button merely by taking the focus.
    cancel_->setAutoDefault(false);

    auto* where = new QGridLayout;
    where->addWidget(original_, 0, 0, 1, 2);
    where->addWidget(target_, 1, 0);
    where->addWidget(targetBox_, 1, 1);
    auto* when = new QHBoxLayout;
    when->addWidget(date_);
    when->addWidget(time_);
    when->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(where);
    layout->addWidget(
        new QLabel(QStringLiteral("Restore files up to and including the following date/time")));
    layout->addLayout(when);
    layout->addWidget(overwrite_);
    layout->addWidget(skipNewer_);
    plan_->setObjectName(QStringLiteral("restorePlan"));
    plan_->setWordWrap(true);
    layout->addWidget(plan_);
    layout->addWidget(numericOwners_);
    layout->addLayout(buttons);
    skipNewer_->setEnabled(false);  // only overwriting replaces anything

    connect(start_, &QPushButton::clicked, this, &RestoreParametersDialog::Start);
    // Switching overwriting off disables the skip box but leaves its tick, so Current and Start
    // both combine the two boxes before using it.
    connect(overwrite_, &QCheckBox::toggled, this, [this](bool on) {
        skipNewer_->setEnabled(on);
        UpdatePreview();
    });
    connect(skipNewer_, &QCheckBox::toggled, this, &RestoreParametersDialog::UpdatePreview);
    // The two radio buttons exclude each other, so one button's signal covers a change in either
    // direction.
    connect(original_, &QRadioButton::toggled, this, &RestoreParametersDialog::UpdatePreview);
    // Waits for Enter or the loss of focus, so a half-typed path is not looked up on disk at each
    // key.
    connect(targetBox_, &QLineEdit::editingFinished, this, &RestoreParametersDialog::UpdatePreview);
    connect(date_, &QDateEdit::dateChanged, this, &RestoreParametersDialog::UpdatePreview);
    connect(time_, &QTimeEdit::timeChanged, this, &RestoreParametersDialog::UpdatePreview);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Starts the first count at once. Until a preview function is set, UpdatePreview returns early and
// the plan text stays empty.
void RestoreParametersDialog::SetPreview(Preview preview) {
    preview_ = std::move(preview);
    UpdatePreview();
}

// Date and time change one after the other, so with a preview set this can start two counts; the
// second cancels the first, which paired the new date with the old time.
void RestoreParametersDialog::SetCutOff(const QDateTime& moment) {
    date_->setDate(moment.date());
    time_->setTime(QTime(moment.time().hour(), moment.time().minute(), moment.time().second()));
}

// Reads the directory without checking it or warning, since this runs on every change. The owner
// choice is not copied, and its box does not trigger a new count.
RestoreParameters RestoreParametersDialog::Current() const {
    RestoreParameters current;
    current.toOriginalLocation = !target_->isChecked();
    if (!current.toOriginalLocation) {
        std::string text = targetBox_->text().toLocal8Bit().toStdString();
        TrimRight(text);
        if (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
        current.targetDirectory = text;
    }
    current.overwriteExisting = overwrite_->isChecked();
    current.skipNewerOnDisk = current.overwriteExisting && skipNewer_->isChecked();
    current.cutOff = CutOffOf(date_->date(), time_->time());
    return current;
}

// Cancelling here, before the members go, lets the wait in the destructor of counts_ end early.
RestoreParametersDialog::~RestoreParametersDialog() {
    if (cancelCount_) cancelCount_();
}

void RestoreParametersDialog::UpdatePreview() {
    if (!preview_) return;
    if (cancelCount_) cancelCount_();
    // Cleared so that the early return below leaves no finished callback for the destructor or the
    // next change to call again.
    cancelCount_ = nullptr;
    // Raised before the directory test, so a count still running cannot overwrite the request to
    // choose a directory. After three quick changes the numbers are 1, 2 and 3, and just the count
    // holding 3 sets the text.
    const int generation = ++previewGeneration_;
    const RestoreParameters current = Current();
    if (!current.toOriginalLocation && !IsDirectory(current.targetDirectory)) {
        plan_->setText(QStringLiteral("Choose a directory to see what the restore would write."));
        return;
    }
    // Called on the window's thread, so the preview function may read widgets here; its count part
    // must not.
    PreviewWork work = preview_(current);
    cancelCount_ = work.cancel;
    plan_->setText(QStringLiteral("Counting..."));
    ++counting_;
    counts_.Run<QString>(this, std::move(work.count), [this, generation](QString text) {
        // Lowered for outdated counts too, otherwise Counting would stay true after a superseded
        // one.
        --counting_;
        if (generation == previewGeneration_) plan_->setText(text);
    });
}

// Works on a local copy, so a refused directory leaves parameters_ and the remembered target
// untouched.
void RestoreParametersDialog::Start() {
    RestoreParameters chosen;
    if (target_->isChecked()) {
        if (!TakeTargetDirectory(chosen.targetDirectory)) return;  // the dialog stays open
        chosen.toOriginalLocation = false;
        RegistrySettings::WriteString("LastRestoreTo", chosen.targetDirectory);
    }
    chosen.overwriteExisting = overwrite_->isChecked();
    chosen.skipNewerOnDisk = chosen.overwriteExisting && skipNewer_->isChecked();
    chosen.numericOwners = numericOwners_->isChecked();
    chosen.cutOff = CutOffOf(date_->date(), time_->time());
    // Must come before accept, which ends the dialog and lets the caller read the parameters.
    parameters_ = chosen;
    accept();
}

// Writes to directory on success alone. The trailing trim comes first, so a box holding just
// blanks gets the message for an empty one.
bool RestoreParametersDialog::TakeTargetDirectory(std::string& directory) {
    std::string text = targetBox_->text().toLocal8Bit().toStdString();
    TrimRight(text);
    if (text.empty()) {
        Warn("Please specify a location/directory to restore to");
        return false;
    }
    // A native path ends in a slash where a stored one ends in a backslash;
    // a lone "/" stays, it is the root.
    if (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    if (!IsDirectory(text)) {
        Warn("Please specify a valid location/directory to restore to");
        return false;
    }
    directory = text;
    return true;
}

void RestoreParametersDialog::Warn(const char* text) {
    // Focus moves before the message box opens, so the person is back in the directory field once
    // it closes.
    targetBox_->setFocus();
    platform::ShowMessageBox(text, "Error", platform::MessageIcon::Warning,
                             platform::MessageButtons::Ok);
}
