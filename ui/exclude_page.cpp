/*
 * Keeps the boxes of the page and the excludes in the host's settings in step, and runs the
 * preview. Fill copies the settings into the boxes with signals blocked; in the other direction
 * the edit handlers compare with the stored value, store a real change and call Changed, which
 * sets the modified flag and emits rulesChanged. A preview runs through work_ on copies of what it
 * needs, shares a stop flag with the page, and hands its outcome back to a callback that shows the
 * dialog.
 */
#include "ui/exclude_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "config/settings_file.h"
#include "engine/backup/exclude_rules.h"
#include "engine/backup/run_preview.h"
#include "ui/dialog_helper.h"
#include "ui/job_host.h"

namespace {

// A spin box holds an int; larger limits are for the settings file alone.
constexpr int kMostMegabytesShown = 1 << 30;
constexpr int kDefaultSizeLimit = 1024;

// Carries both results of the background step to the callback in one value.
struct PreviewOutcome {
    bool found = false;  // the job is in the settings file
    RunPreview preview;
};

// One previewer shared by all pages, empty until SetPreviewer is called. Being a local static, it
// is made at first use.
ExcludePage::Previewer& InstalledPreviewer() {
    static ExcludePage::Previewer previewer;
    return previewer;
}

// Writes the number with the default locale's digit grouping, such as 1,234,567 in US English. The
// cast picks one overload of toString whatever type uint64_t is.
QString Count(uint64_t n) { return QLocale().toString(static_cast<qulonglong>(n)); }

}  // namespace

ExcludePage::ExcludePage(JobHost& host, QWidget* parent)
    : QWidget(parent),
      host_(host),
      patterns_(new QPlainTextEdit(this)),
      problem_(new QLabel(this)),
      skipCaches_(new QCheckBox(QStringLiteral("Skip cache directories (CACHEDIR.TAG)"), this)),
      skipLarger_(new QCheckBox(QStringLiteral("Skip files larger than"), this)),
      largerThan_(new QSpinBox(this)),
      preview_(new QPushButton(QStringLiteral("Preview..."), this)) {
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Leave out what matches these patterns, one a line: *.tmp, node_modules/, "
                       "/home/*/.cache/, **/target/; a leading ! takes back in."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    patterns_->setLineWrapMode(QPlainTextEdit::NoWrap);
    patterns_->setTabChangesFocus(true);
    layout->addWidget(patterns_, 1);
    problem_->setObjectName(QStringLiteral("excludeProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #b00000"));
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    layout->addWidget(skipCaches_);
    auto* sizeRow = new QHBoxLayout;
    // The range comes before the value: a new spin box ends at 99 and would cut 1024 down to that.
    // It starts at 1 because a stored 0 means no limit, which the tick box expresses.
    largerThan_->setRange(1, kMostMegabytesShown);
    largerThan_->setValue(kDefaultSizeLimit);
    sizeRow->addWidget(skipLarger_);
    sizeRow->addWidget(largerThan_);
    sizeRow->addWidget(new QLabel(QStringLiteral("MB"), this));
    sizeRow->addStretch(1);
    sizeRow->addWidget(preview_);
    layout->addLayout(sizeRow);

    connect(patterns_, &QPlainTextEdit::textChanged, this, &ExcludePage::OnPatternsEdited);
    connect(skipCaches_, &QCheckBox::toggled, this, [this](bool checked) {
        bool& skip = host_.Settings().excludes.skipCacheDirectories;
        // An unchanged value must not set the modified flag.
        if (skip == checked) return;
        skip = checked;
        Changed();
    });
    connect(skipLarger_, &QCheckBox::toggled, this, [this] { OnSizeLimitEdited(); });
    connect(largerThan_, &QSpinBox::valueChanged, this, [this] { OnSizeLimitEdited(); });
    connect(preview_, &QPushButton::clicked, this, &ExcludePage::StartPreview);
    // Looked up once, here, so the previewer has to be installed before the page is made for the
    // button to be on.
    preview_->setEnabled(InstalledPreviewer() != nullptr);
    Fill();
}

// The flag is set before the members are destroyed, work_ first among them as the last declared.
// The background step holds its own share of the flag, so it can still read it.
ExcludePage::~ExcludePage() { stopPreview_->store(true); }

void ExcludePage::SetPreviewer(Previewer previewer) { InstalledPreviewer() = std::move(previewer); }

void ExcludePage::Fill() {
    const SettingsFile::Excludes& excludes = host_.Settings().excludes;
    // Without the blockers, filling would count as editing. With 1024 left in the box and a job
    // limited to 50, ticking skipLarger_ would run OnSizeLimitEdited and store 1024 over the 50
    // before it was shown.
    const QSignalBlocker quietText(patterns_);
    const QSignalBlocker quietCaches(skipCaches_);
    const QSignalBlocker quietLarger(skipLarger_);
    const QSignalBlocker quietLimit(largerThan_);
    QStringList lines;
    for (const std::string& pattern : excludes.patterns) lines << QString::fromLocal8Bit(pattern.c_str());
    patterns_->setPlainText(lines.join(QLatin1Char('\n')));
    skipCaches_->setChecked(excludes.skipCacheDirectories);
    const bool limited = excludes.skipLargerThanMB > 0;
    skipLarger_->setChecked(limited);
    // An unlimited job keeps the box's last number, for the next tick.
    if (limited)
        largerThan_->setValue(static_cast<int>(std::min<uint64_t>(excludes.skipLargerThanMB, kMostMegabytesShown)));
    // Set by hand, because the blocked toggled signal does not reach OnSizeLimitEdited.
    largerThan_->setEnabled(limited);
    ShowProblems();
}

// The text as typed stays; the model gets its lines without the blanks
// around them, which the settings file would drop on reading (a blank line
// saved as an empty key would end the rules there).
void ExcludePage::OnPatternsEdited() {
    std::vector<std::string> patterns;
    for (const QString& line : patterns_->toPlainText().split(QLatin1Char('\n')))
        if (const QString rule = line.trimmed(); !rule.isEmpty()) patterns.push_back(rule.toLocal8Bit().toStdString());
    std::vector<std::string>& kept = host_.Settings().excludes.patterns;
    // Typing blanks or empty lines yields the same list and changes nothing: "*.tmp", an empty
    // line and " node_modules/ " give the two rules "*.tmp" and "node_modules/".
    if (patterns == kept) return;
    kept = std::move(patterns);
    // Reads the rules from the settings, so it has to follow the assignment.
    ShowProblems();
    Changed();
}

void ExcludePage::OnSizeLimitEdited() {
    largerThan_->setEnabled(skipLarger_->isChecked());
    // An unticked box is stored as 0, whatever number the spin box still shows.
    const uint64_t limit = skipLarger_->isChecked() ? static_cast<uint64_t>(largerThan_->value()) : 0;
    uint64_t& kept = host_.Settings().excludes.skipLargerThanMB;
    // A limit above what the box shows stays until the box is changed.
    if (limit == kept || (limit == kMostMegabytesShown && kept > limit)) return;
    kept = limit;
    Changed();
}

// The run logs a rule it cannot use and goes on without it; the page says
// so while it is typed.
void ExcludePage::ShowProblems() {
    QStringList problems;
    ExcludeRules rules;
    int number = 0;
    for (const std::string& pattern : host_.Settings().excludes.patterns) {
        // Counts the stored rules, not the typed lines: after a blank second line, the rule on
        // line three is number 2.
        ++number;
        if (std::string why; !rules.Add(pattern, why))
            problems << QStringLiteral("Rule %1 is not used: %2").arg(number).arg(QString::fromLocal8Bit(why.c_str()));
    }
    problem_->setText(problems.join(QLatin1Char('\n')));
    problem_->setVisible(!problems.isEmpty());
}

void ExcludePage::Changed() {
    host_.Settings().modified = true;
    emit rulesChanged();
}

// The preview walks the job as saved, as its next run would: unsaved edits
// are offered for saving first.
void ExcludePage::StartPreview() {
    // One preview at a time; previewing_ is cleared in the callback below.
    if (previewing_ || !InstalledPreviewer()) return;
    host_.AskToSave();
    SettingsFile& settings = host_.Settings();
    const std::string job = std::to_string(settings.currentJobNumber);
    QString name;
    for (int i = 0; i < settings.jobs.Count(); ++i) {
        int32_t number = 0;
        std::string text;
        if (settings.jobs.Get(i, number, text) && number == settings.currentJobNumber)
            name = QString::fromLocal8Bit(text.c_str());
    }
    previewing_ = true;
    preview_->setEnabled(false);
    host_.SetStatusText(QStringLiteral("Previewing the job's next run..."));
    // The first function captures copies and no `this`, so it touches neither the page nor the
    // settings while the window goes on using them. The second works on the page and its widgets.
    work_.Run<PreviewOutcome>(
        this,
        [job, previewer = InstalledPreviewer(), stop = stopPreview_] {
            PreviewOutcome outcome;
            // A plain pointer: the captured `stop` keeps the flag alive while the previewer runs,
            // even when the page is gone.
            outcome.preview.stop = stop.get();
            outcome.found = previewer(job, outcome.preview);
            return outcome;
        },
        [this, name](PreviewOutcome outcome) {
            // Reset before the dialog, since RunDialog returns only once that is closed.
            previewing_ = false;
            preview_->setEnabled(true);
            host_.SetStatusText(QString());
            QDialog dialog(this);
            dialog.setWindowTitle(QStringLiteral("Preview"));
            auto* layout = new QVBoxLayout(&dialog);
            auto* text = new QPlainTextEdit(&dialog);
            text->setObjectName(QStringLiteral("previewText"));
            text->setReadOnly(true);
            text->setLineWrapMode(QPlainTextEdit::NoWrap);
            text->setPlainText(outcome.found ? PreviewText(name, outcome.preview)
                                             : QStringLiteral("Save the job first: a preview walks the job "
                                                              "as saved, as its run does."));
            layout->addWidget(text);
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
            // The Close button has the reject role, so a click arrives as rejected.
            connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
            layout->addWidget(buttons);
            dialog.resize(720, 380);
            ui::RunDialog(dialog);
            emit previewFinished();
        });
}

QString ExcludePage::PreviewText(const QString& jobName, const RunPreview& preview) {
    size_t directories = 0;
    // The count of directories left out is taken from the list of entries, while files and bytes
    // come from the preview's own counters.
    for (const RunPreview::LeftOut& left : preview.leftOut) directories += left.directory ? 1 : 0;
    QString text = QStringLiteral("The next run of job '%1' as saved:\n").arg(jobName);
    text += QStringLiteral("Backed up: %1 files, %2 bytes, %3 directories\n")
                .arg(Count(preview.files), Count(preview.bytes), Count(preview.directories));
    text += QStringLiteral("Left out: %1 files, %2 bytes, %3 directories\n")
                .arg(Count(preview.filesExcluded), Count(preview.bytesExcluded), Count(directories));
    if (!preview.leftOut.empty()) text += QLatin1Char('\n');
    for (const RunPreview::LeftOut& left : preview.leftOut)
        text += QStringLiteral("Excluded %1: %2\n")
                    .arg(QString::fromLocal8Bit(left.reason.c_str()), QString::fromLocal8Bit(left.path.c_str()));
    text += QStringLiteral("\nA first run or a full stores every file taken; an incremental the changed ones.");
    return text;
}
