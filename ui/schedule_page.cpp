/*
 * Builds the schedule controls for a job and keeps them and the job's settings in step. The
 * constructor builds the widgets, connects them, then calls Fill, which copies the model into the
 * controls; after that the handlers write edits back and call Changed. Signals that fire on code
 * changes too are blocked while filling, so that showing a job does not mark it modified. The
 * retention controls go both ways through ShowRetention and its two setters, and the event filter
 * moves them between a wide and a narrow arrangement.
 */
#include "ui/schedule_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "config/settings_file.h"
#include "ui/job_host.h"
#include "ui/schedule_rules.h"

namespace {

// The index is the stored schedule type, so the order must stay 0 Daily, 1 Weekly, 2 Monthly.
const char* const kKindNames[3] = {"Daily", "Weekly", "Monthly"};
const char* const kWeekdayNames[7] = {"Mon", "Tue", "Wed", "Thur", "Fri", "Sat", "Sun"};

constexpr int kDaysPerRow = 4;
constexpr int kMostFullSetsShown = 1000;  // as many as the settings file keeps
constexpr int kMostHistoryGBShown = 999999;  // a petabyte; the settings file may hold more
constexpr int kDefaultHistoryGB = 100;

// Monday is bit 0 and Sunday bit 6: Monday and Wednesday together are 1 | 4 = 5.
uint32_t WeekdayBit(int day) { return 1u << day; }

}  // namespace

SchedulePage::SchedulePage(JobHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildCycle(QStringLiteral("Full"), full_, true));
    layout->addWidget(BuildCycle(QStringLiteral("Incremental"), incremental_, false));

    auto* timeGroup = new QGroupBox(QStringLiteral("Time"), this);
    auto* timeRow = new QHBoxLayout(timeGroup);
    time_ = new QTimeEdit(timeGroup);
    time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    timeRow->addWidget(new QLabel(QStringLiteral("Occurs at:"), timeGroup));
    timeRow->addWidget(time_);
    timeRow->addStretch();
    layout->addWidget(timeGroup);
    layout->addStretch();

    // ConnectCycle's handlers keep references into this schedule, so the object must stay in place
    // as long as the page lives; the other handlers ask the host anew at each call.
    JobSchedule& schedule = host_.Settings().schedule;
    ConnectCycle(full_, schedule.fullType, schedule.fullWeekdays, schedule.fullDays);
    ConnectCycle(incremental_, schedule.incrementalType, schedule.incrementalWeekdays,
                 schedule.incrementalDays);
    // The copy is the second full set kept: ticked it keeps at least two,
    // unticked one.
    connect(copyOfLastFull_, &QCheckBox::clicked, this, [this](bool checked) {
        // With one set kept, ticking gives max(2, 1) = 2. setChecked does not emit clicked, so
        // ShowRetention can set the box without coming back here.
        SetFullSetsKept(checked ? std::max(2, host_.Settings().FullSetsKept()) : 1);
    });
    connect(fullSets_, &QSpinBox::valueChanged, this, [this](int count) { SetFullSetsKept(count); });
    connect(historyBound_, &QCheckBox::toggled, this, [this] { SetHistoryBound(); });
    connect(historyGB_, &QSpinBox::valueChanged, this, [this] { SetHistoryBound(); });
    connect(time_, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
        // Seconds since midnight: 22:30:15 is 79200 + 1800 + 15 = 81015.
        const int32_t seconds = t.hour() * 3600 + t.minute() * 60 + t.second();
        JobSchedule& s = host_.Settings().schedule;
        if (seconds == s.time) return;
        s.time = seconds;
        Changed();
    });
    Fill();
}

QWidget* SchedulePage::BuildCycle(const QString& title, CycleGroup& group, bool full) {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    auto* kinds = new QGroupBox(title, row);
    auto* kindLayout = new QVBoxLayout(kinds);
    for (int k = 0; k < 3; ++k) {
        // Radio buttons with the same parent exclude each other, so each cycle needs its own group
        // box for them.
        group.kinds[static_cast<size_t>(k)] = new QRadioButton(QString::fromLatin1(kKindNames[k]), kinds);
        kindLayout->addWidget(group.kinds[static_cast<size_t>(k)]);
    }
    rowLayout->addWidget(kinds);

    group.details = new QGroupBox(row);
    auto* grid = new QGridLayout(group.details);
    grid->setHorizontalSpacing(6);
    // Four days to a row keeps the page within the default window's width.
    for (int day = 0; day < 7; ++day) {
        auto* box = new QCheckBox(QString::fromLatin1(kWeekdayNames[day]), group.details);
        group.weekdays[static_cast<size_t>(day)] = box;
        // Friday, day 4, lands in row 1, column 0; the week thus fills rows 0 and 1.
        grid->addWidget(box, day / kDaysPerRow, day % kDaysPerRow);
    }
    if (full) {
        // The words sit in the number boxes to save room.
        auto* keptRow = new QHBoxLayout;
        keptRow->setSpacing(4);
        copyOfLastFull_ = new QCheckBox(QStringLiteral("Make copy of last Full"), group.details);
        keptRow->addWidget(copyOfLastFull_);
        keptRow_ = keptRow;
        fullSets_ = new QSpinBox(group.details);
        fullSets_->setRange(1, kMostFullSetsShown);
        fullSets_->setPrefix(QStringLiteral("Keep "));
        fullSets_->setSuffix(QStringLiteral(" full sets"));
        historyBox_ = new QWidget(group.details);
        auto* history = new QHBoxLayout(historyBox_);
        history->setContentsMargins(0, 0, 0, 0);
        history->setSpacing(4);
        historyBound_ = new QCheckBox(QStringLiteral("at most"), historyBox_);
        historyGB_ = new QSpinBox(historyBox_);
        historyGB_->setRange(1, kMostHistoryGBShown);
        // A suggestion for a job without a bound; nothing is connected yet, so it does not reach
        // the settings.
        historyGB_->setValue(kDefaultHistoryGB);
        historyGB_->setSuffix(QStringLiteral(" GB"));
        const QString bound = QStringLiteral("Keep at most this many GB of history: the oldest full sets go "
                                             "first, never the current one");
        historyBound_->setToolTip(bound);
        historyGB_->setToolTip(bound);
        history->addWidget(historyBound_);
        history->addWidget(historyGB_);
        keptRow->addWidget(fullSets_);
        keptRow->addWidget(historyBox_);
        keptRow->addStretch(1);
        grid->addLayout(keptRow, 2, 0, 1, kDaysPerRow);
        for (int i = 0; i < 2; ++i) {
            narrowRows_[i] = new QHBoxLayout;
            narrowRows_[i]->addStretch(1);
            grid->addLayout(narrowRows_[i], 4 + i, 0, 1, kDaysPerRow);
        }
    }
    auto* countRow = new QHBoxLayout;
    group.labelBefore = new QLabel(group.details);
    group.dayCount = new QLineEdit(group.details);
    group.dayCount->setMaximumWidth(60);
    group.labelAfter = new QLabel(group.details);
    countRow->addWidget(group.labelBefore);
    countRow->addWidget(group.dayCount);
    countRow->addWidget(group.labelAfter);
    countRow->addStretch();
    grid->addLayout(countRow, 3, 0, 1, kDaysPerRow);
    rowLayout->addWidget(group.details, 1);
    return row;
}

void SchedulePage::ConnectCycle(CycleGroup& group, int32_t& kind, uint32_t& weekdays,
                                uint32_t& days) {
    for (int k = 0; k < 3; ++k) {
        // Clicking the kind already chosen counts as a change too.
        connect(group.kinds[static_cast<size_t>(k)], &QRadioButton::clicked, this,
                [this, &group, &kind, k] {
                    kind = k;
                    ShowLook(group, k);
                    Changed();
                });
    }
    for (int day = 0; day < 7; ++day) {
        connect(group.weekdays[static_cast<size_t>(day)], &QCheckBox::clicked, this,
                [this, &weekdays, day](bool checked) {
                    // From 5 (Mon, Wed), unticking Mon leaves 5 & ~1 = 4.
                    if (checked) weekdays |= WeekdayBit(day);
                    else weekdays &= ~WeekdayBit(day);
                    Changed();
                });
    }
    // The box keeps the text as typed; the model gets the bounded number.
    connect(group.dayCount, &QLineEdit::textEdited, this, [this, &kind, &days](const QString& text) {
        // For Daily, "400" stores 365 while the box still shows 400. The kind is read at each
        // edit, so the bound follows the kind chosen last.
        const uint32_t bounded = BoundedDayCount(text.toStdString(), kind);
        if (bounded == days) return;
        days = bounded;
        Changed();
    });
}

void SchedulePage::ShowLook(CycleGroup& group, int32_t kind) {
    const CycleGroupLook look = LookOfCycle(kind);
    group.details->setTitle(QString::fromLatin1(look.caption));
    group.labelBefore->setText(QString::fromLatin1(look.labelBefore));
    group.labelAfter->setText(QString::fromLatin1(look.labelAfter));
    // Hidden boxes keep their ticks, so a switch to Daily and back to Weekly shows the same days.
    for (QCheckBox* box : group.weekdays) box->setVisible(look.weekdaysShown);
    group.labelBefore->setVisible(look.dayCountShown);
    group.dayCount->setVisible(look.dayCountShown);
    group.labelAfter->setVisible(look.dayCountShown);
}

void SchedulePage::Fill() {
    const JobSchedule& s = host_.Settings().schedule;
    ShowRetention();
    // setChecked does not emit clicked and setText does not emit textEdited, so filling a cycle
    // runs none of its handlers and needs no blocker.
    const auto fillCycle = [this](CycleGroup& group, int32_t kind, uint32_t weekdays, uint32_t days) {
        if (kind >= 0 && kind < 3) group.kinds[static_cast<size_t>(kind)]->setChecked(true);
        ShowLook(group, kind);
        for (int day = 0; day < 7; ++day)
            group.weekdays[static_cast<size_t>(day)]->setChecked((weekdays & WeekdayBit(day)) != 0);
        group.dayCount->setText(QString::number(days));
    };
    fillCycle(full_, s.fullType, s.fullWeekdays, s.fullDays);
    fillCycle(incremental_, s.incrementalType, s.incrementalWeekdays, s.incrementalDays);
    const QSignalBlocker block(time_);  // filling is no change
    // The way back from seconds: 81015 gives 22, then 1815 / 60 = 30, then 15.
    time_->setTime(QTime(s.time / 3600, (s.time % 3600) / 60, s.time % 60));
}

void SchedulePage::Changed() { host_.Settings().modified = true; }

void SchedulePage::FollowWidthOf(QWidget* area) {
    area_ = area;
    area->installEventFilter(this);
}

// The retention boxes sit beside the copy box when the page is wide enough,
// so that the first window shows the page whole; on a row of its own when
// it is not, so that it never needs a sideways scroll.
bool SchedulePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) {
        // The arrangement is read from the layout itself: indexOf gives -1 once the box has left
        // the wide row.
        const bool wide = keptRow_->indexOf(fullSets_) >= 0;
        // Measured while wide, because the narrow arrangement cannot tell what the wide one needs;
        // the value kept decides when to change back. With 620 measured, a view of 600 takes the
        // boxes down and one of 630 brings them up again.
        if (wide) wideMinimum_ = minimumSizeHint().width();
        const bool fits = area_->width() >= wideMinimum_;
        if (fits != wide) {
            QWidget* const boxes[2] = {fullSets_, historyBox_};
            for (int i = 0; i < 2; ++i) {
                (wide ? keptRow_ : narrowRows_[i])->removeWidget(boxes[i]);
                // Index 0 is the copy box, so the two land at 1 and 2, before the stretch; in a
                // narrow row, index 0 is the place before its stretch.
                if (fits) keptRow_->insertWidget(1 + i, boxes[i]);
                else narrowRows_[i]->insertWidget(0, boxes[i]);
            }
            // The scroll area sizes the page anew on its layout request.
            layout()->activate();
            // postEvent owns the event and delivers it from the event loop, after this resize has
            // been handled.
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The box shows the sets the run keeps (SettingsFile::FullSetsKept), the
// copy box whether that is more than the current one.
void SchedulePage::ShowRetention() {
    const SettingsFile& settings = host_.Settings();
    // Without the blockers, setValue and setChecked below would run SetFullSetsKept and
    // SetHistoryBound in the middle of filling, while some boxes still show the old values.
    const QSignalBlocker quietSets(fullSets_);
    const QSignalBlocker quietBound(historyBound_);
    const QSignalBlocker quietGB(historyGB_);
    const int kept = settings.FullSetsKept();
    copyOfLastFull_->setChecked(kept >= 2);
    fullSets_->setValue(kept);
    historyBound_->setChecked(settings.keepHistoryGB > 0);
    // Without a bound the number stays as it was. A large one is cut before the cast to int:
    // 2000000 shows as 999999.
    if (settings.keepHistoryGB > 0)
        historyGB_->setValue(static_cast<int>(std::min<uint64_t>(settings.keepHistoryGB, kMostHistoryGBShown)));
    // A bound on the copies means nothing while none is kept.
    historyBound_->setEnabled(kept >= 2);
    historyGB_->setEnabled(kept >= 2 && settings.keepHistoryGB > 0);
}

// One or two sets are the older option alone, so that a file written for
// them reads the same everywhere; more go into KeepFullSets, with the copy.
void SchedulePage::SetFullSetsKept(int count) {
    SettingsFile& settings = host_.Settings();
    const bool copy = count >= 2;
    // A count of 1 gives no copy and 0 here, 2 gives the copy and 0, 5 gives the copy and 5.
    const int32_t keys = count > 2 ? count : 0;
    const bool changed = settings.schedule.makeBackupOfLastFull != copy || settings.keepFullSets != keys;
    settings.schedule.makeBackupOfLastFull = copy;
    settings.keepFullSets = keys;
    // Runs after the writes, since it reads the kept count back from the settings, and also
    // without a change, so that the boxes agree with the model.
    ShowRetention();
    if (changed) Changed();
}

void SchedulePage::SetHistoryBound() {
    SettingsFile& settings = host_.Settings();
    // 0 stands for no bound, so the box's range begins at 1.
    const uint64_t bound = historyBound_->isChecked() ? static_cast<uint64_t>(historyGB_->value()) : 0;
    historyGB_->setEnabled(historyBound_->isChecked() && historyBound_->isEnabled());
    // A bound above what the box shows stays until the box is changed.
    if (bound == settings.keepHistoryGB || (bound == kMostHistoryGBShown && settings.keepHistoryGB > bound)) return;
    // With 2000000 stored and 999999 shown, the test above returns; lowering the box to 500000
    // comes here and replaces the stored value.
    settings.keepHistoryGB = bound;
    Changed();
}
