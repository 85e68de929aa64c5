/*
 * Edits the selected job's name, destination and options directly in the host's settings object
 * and raises its modified flag, leaving the save to others; the choice of notices instead goes
 * through SaveNotifyChoice as soon as it changes. The Show functions carry settings into the
 * widgets, and the widgets' signals carry edits back. Handlers for job settings compare the new
 * value with the stored one first, so that showing a job does not count as editing it. The
 * selection of the shared job list decides which job is renamed and whether the name and option
 * boxes are enabled.
 */
#include "ui/general_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>

#include <QPushButton>

#include "config/notify_choice.h"
#include "config/settings_file.h"
#include "platform/display_path.h"
#include "platform/program_paths.h"
#include "ui/destination_check.h"
#include "ui/destination_chooser.h"
#include "ui/dialog_helper.h"
#include "ui/job_health_view.h"
#include "ui/job_host.h"
#include "ui/pictures.h"

namespace {
constexpr int kMaxNameLength = 259;
// The list's items must hold their job's index under this role, since OnNameChanged passes it to
// RenameJob; an item without it would read as index 0.
constexpr int kJobIndexRole = Qt::UserRole;
}  // namespace

GeneralPage::GeneralPage(JobHost& host, QListWidget* jobList, QWidget* parent)
    : QWidget(parent),
      host_(host),
      jobList_(jobList),
      name_(new QLineEdit(this)),
      refusal_(new QLabel(this)),
      skipDotNames_(new QCheckBox(QStringLiteral("Skip names beginning with a dot"), this)),
      compression_(new QComboBox(this)),
      destination_(new QLineEdit(this)),
      browse_(new QPushButton(QStringLiteral("Browse..."), this)),
      warning_(new QLabel(this)),
      notify_(new QComboBox(this)),
      warnAfter_(new QSpinBox(this)),
      health_(new JobHealthView(this)) {
    compression_->addItem(QStringLiteral("zlib"));
    compression_->addItem(QStringLiteral("zstd"));
    compression_->setToolTip(QStringLiteral("zlib: readable by every version; zstd: faster, read by this "
                                            "version and later ones"));
    name_->setMaxLength(kMaxNameLength);
    auto* picture = new QLabel(this);
    picture->setPixmap(InfoPicture());
    auto* hint = new QLabel(
        QStringLiteral("Rename your backup job by selecting and overtyping the name in the text "
                       "box above."),
        this);
    hint->setWordWrap(true);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name:"), this), 0, 0);
    layout->addWidget(name_, 0, 1, 1, 2);
    refusal_->setObjectName(QStringLiteral("nameRefusal"));
    refusal_->setStyleSheet(QStringLiteral("color: #b00000"));
    refusal_->setWordWrap(true);
    refusal_->hide();
    // A hidden widget takes no room in the grid, so row 2 opens under the hint only while a name
    // is refused. Row 4 does the same for the destination's warning.
    layout->addWidget(refusal_, 2, 1, 1, 2);
    layout->addWidget(picture, 1, 1, Qt::AlignTop);
    layout->addWidget(hint, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Back up to:"), this), 3, 0);
    // The row has no parent until addLayout hands it to the grid, which then owns it; the widgets
    // in it already belong to the page.
    auto* where = new QHBoxLayout;
    where->addWidget(destination_, 1);
    where->addWidget(browse_);
    layout->addLayout(where, 3, 1, 1, 2);
    warning_->setObjectName(QStringLiteral("destinationWarning"));
    warning_->setStyleSheet(QStringLiteral("color: #b00000"));
    warning_->setWordWrap(true);
    warning_->hide();
    layout->addWidget(warning_, 4, 1, 1, 2);
    // One row for both options, so that the page fits a small window.
    auto* options = new QHBoxLayout;
    options->addWidget(skipDotNames_);
    options->addSpacing(16);
    options->addWidget(new QLabel(QStringLiteral("Compression:"), this));
    options->addWidget(compression_);
    options->addStretch(1);
    layout->addLayout(options, 5, 1, 1, 2);
    auto* notices = new QHBoxLayout;
    notices->addWidget(new QLabel(QStringLiteral("Desktop notices (all jobs):"), this));
    notices->addWidget(notify_);
    notices->addStretch(1);
    layout->addLayout(notices, 6, 1, 1, 2);
    auto* warn = new QHBoxLayout;
    warn->addWidget(new QLabel(QStringLiteral("Warn after:"), this));
    warn->addWidget(warnAfter_);
    warn->addWidget(new QLabel(QStringLiteral("without a good backup"), this));
    warn->addStretch(1);
    layout->addLayout(warn, 7, 1, 1, 2);
    layout->addWidget(health_, 8, 0, 1, 3);
    layout->setColumnStretch(2, 1);
    // Row 9 is empty and takes the spare height, which keeps the rows above it together at the
    // top.
    layout->setRowStretch(9, 1);

    destination_->setPlaceholderText(
        QString::fromLocal8Bit(platform::ProgramDirectory().c_str()) +
        QStringLiteral(" (the program's folder)"));
    // Taken on Enter or when the box loses the focus, not at each key: SetDestination rewrites the
    // box, which would disturb a path still being typed.
    connect(destination_, &QLineEdit::editingFinished, this,
            [this] { SetDestination(destination_->text()); });
    connect(browse_, &QPushButton::clicked, this, &GeneralPage::Browse);

    // Fires at each key and also for setText, so OnNameChanged has to tell a shown name from a
    // typed one.
    connect(name_, &QLineEdit::textChanged, this, &GeneralPage::OnNameChanged);
    connect(name_, &QLineEdit::editingFinished, this, &GeneralPage::OnEditingFinished);
    // Saved with the job, like its schedule.
    connect(skipDotNames_, &QCheckBox::toggled, this, [this](bool checked) {
        if (!SelectedItem() || host_.Settings().skipDotNames == checked) return;
        host_.Settings().skipDotNames = checked;
        host_.Settings().modified = true;
    });
    // Connected after the items were added, because the first addItem moves the index from -1 to 0
    // and would call the handler.
    connect(compression_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const bool zstd = index == 1;
        if (!SelectedItem() || host_.Settings().compressWithZstd == zstd) return;
        host_.Settings().compressWithZstd = zstd;
        host_.Settings().modified = true;
    });
    // In the order of NotifyChoice.
    notify_->addItem(QStringLiteral("When a run fails or leaves something out"));
    notify_->addItem(QStringLiteral("After every run"));
    notify_->addItem(QStringLiteral("Never"));
    notify_->setToolTip(QStringLiteral("What scheduled runs tell the desktop when they end"));
    // The cast works only while the items stand in the order of the enumeration's values; a choice
    // added to one must take the same place in the other.
    notify_->setCurrentIndex(static_cast<int>(NotifyChoiceOf(host_.Settings().notify)));
    // This handler has no test for an unchanged value, so it is connected only after the list is
    // filled and its index set; otherwise building the page would write a choice.
    connect(notify_, &QComboBox::currentIndexChanged, this, [this](int index) {
        host_.Settings().SaveNotifyChoice(NotifyChoiceText(static_cast<NotifyChoice>(index)));
    });
    warnAfter_->setRange(0, 3660);
    warnAfter_->setSuffix(QStringLiteral(" days"));
    // Qt shows this text in place of number and suffix at the range's minimum, so the range must
    // begin at 0 for 0 to appear this way.
    warnAfter_->setSpecialValueText(QStringLiteral("the schedule's gap and a day"));
    connect(warnAfter_, &QSpinBox::valueChanged, this, [this](int days) {
        if (!SelectedItem() || host_.Settings().warnAfterDays == days) return;
        host_.Settings().warnAfterDays = days;
        host_.Settings().modified = true;
    });
    name_->setEnabled(SelectedItem() != nullptr);
    ShowOptions();
    ShowDestination();
}

void GeneralPage::ShowOptions() {
    // The blockers last until the function returns and keep the handlers from taking shown values
    // for edits. Without the one on warnAfter_, a stored value above 3660 would be clamped by the
    // box and written back as a change.
    const QSignalBlocker quietBox(skipDotNames_);
    const QSignalBlocker quietList(compression_);
    const bool selected = SelectedItem() != nullptr;
    skipDotNames_->setChecked(host_.Settings().skipDotNames);
    skipDotNames_->setEnabled(selected);
    compression_->setCurrentIndex(host_.Settings().compressWithZstd ? 1 : 0);
    compression_->setEnabled(selected);
    const QSignalBlocker quietWarn(warnAfter_);
    warnAfter_->setValue(host_.Settings().warnAfterDays);
    warnAfter_->setEnabled(selected);
}

// The list's selection and the settings must already be those of the job shown. setText runs
// OnNameChanged, which renames the selected item when its text differs, so with the former job
// still selected that job would get this name.
void GeneralPage::ShowJobName(const QString& name) {
    name_->setText(name);
    name_->setEnabled(SelectedItem() != nullptr);
    refusal_->hide();
    ShowOptions();
    ShowDestination();
}

void GeneralPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateWarning();  // the selections may have changed meanwhile
}

void GeneralPage::ShowDestination() {
    // setText does not emit editingFinished, so this does not lead back into SetDestination.
    destination_->setText(
        QString::fromLocal8Bit(platform::DisplayPathOf(host_.Settings().backupDirectory).c_str()));
    UpdateWarning();
}

void GeneralPage::SetDestination(const QString& native) {
    SettingsFile& settings = host_.Settings();
    const std::string directory = DestinationFromTyped(native.trimmed().toLocal8Bit().toStdString());
    // Leaving the box without typing also gets here, so the flag is raised only for a real
    // difference. The box is rewritten either way, which removes blanks typed around an unchanged
    // path.
    if (directory != settings.backupDirectory) {
        settings.backupDirectory = directory;
        settings.modified = true;
    }
    ShowDestination();
}

void GeneralPage::UpdateWarning() {
    const std::string problem = DestinationProblem(host_.Settings());
    warning_->setText(QString::fromLocal8Bit(problem.c_str()));
    warning_->setVisible(!problem.empty());
}

void GeneralPage::Browse() {
    const std::string current = host_.Settings().BackupDirectoryOfCurrentJob();
    // A directory in stored form is not offered to the chooser as a path; the chooser then gets an
    // empty start.
    const QString start = platform::IsStoredForm(current) ? QString() : QString::fromLocal8Bit(current.c_str());
    const QString chosen = ChooseDestination(this, start);
    // An empty answer leaves the destination alone, so browsing cannot reset it to the program
    // directory; emptying the box can.
    if (!chosen.isEmpty()) SetDestination(chosen);
}

QListWidgetItem* GeneralPage::SelectedItem() const {
    const QList<QListWidgetItem*> selected = jobList_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Renames at each key, so the names on the way count too. Deleting "Docs" letter by letter renames
// the job to "Doc", "Do" and "D"; the empty text is refused and the job stays "D". Overtyping the
// selected name with "W" goes to "W" in one step.
void GeneralPage::OnNameChanged(const QString& text) {
    QListWidgetItem* item = SelectedItem();
    if (!item) return;
    refusal_->hide();
    if (item->text() == text) return;  // compared with case
    const int index = item->data(kJobIndexRole).toInt();
    SettingsFile& settings = host_.Settings();
    // The model refuses a name the file cannot keep (an empty one would drop
    // the job on the next load); the job keeps the last name it took.
    if (!settings.RenameJob(index, text.toLocal8Bit().toStdString())) {
        refusal_->setText(QStringLiteral("A job needs a name: it keeps the name \"%1\".")
                              .arg(item->text()));
        refusal_->show();
        return;
    }
    // Changed only after the model took the name, so the item's text is the last accepted name, on
    // which the refusal and OnEditingFinished rely.
    item->setText(text);
    settings.modified = true;
}

void GeneralPage::OnEditingFinished() {
    // Leaving the box with a refused name shows the name the job kept.
    QListWidgetItem* item = SelectedItem();
    // The visible refusal serves as the flag that box and job differ.
    if (!item || !refusal_->isVisible()) return;
    // This runs OnNameChanged again, which hides the refusal and stops there because the texts are
    // equal.
    name_->setText(item->text());
}
