#include "ui/schedule_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "config/settings_file.h"
#include "ui/job_host.h"
#include "ui/schedule_rules.h"

namespace {

const char* const kKindNames[3] = {"Daily", "Weekly", "Monthly"};
const char* const kWeekdayNames[7] = {"Mon", "Tue", "Wed", "Thur", "Fri", "Sat", "Sun"};

constexpr int kDaysPerRow = 4;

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

    JobSchedule& schedule = host_.Settings().schedule;
    ConnectCycle(full_, schedule.fullType, schedule.fullWeekdays, schedule.fullDays);
    ConnectCycle(incremental_, schedule.incrementalType, schedule.incrementalWeekdays,
                 schedule.incrementalDays);
    connect(copyOfLastFull_, &QCheckBox::clicked, this, [this](bool checked) {
        host_.Settings().schedule.makeBackupOfLastFull = checked;
        Changed();
    });
    connect(time_, &QTimeEdit::timeChanged, this, [this](const QTime& t) {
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
        grid->addWidget(box, day / kDaysPerRow, day % kDaysPerRow);
    }
    if (full) {
        copyOfLastFull_ = new QCheckBox(QStringLiteral("Make copy of last Full"), group.details);
        grid->addWidget(copyOfLastFull_, 2, 0, 1, kDaysPerRow);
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
                    if (checked) weekdays |= WeekdayBit(day);
                    else weekdays &= ~WeekdayBit(day);
                    Changed();
                });
    }
    // The box keeps the text as typed; the model gets the bounded number.
    connect(group.dayCount, &QLineEdit::textEdited, this, [this, &kind, &days](const QString& text) {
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
    for (QCheckBox* box : group.weekdays) box->setVisible(look.weekdaysShown);
    group.labelBefore->setVisible(look.dayCountShown);
    group.dayCount->setVisible(look.dayCountShown);
    group.labelAfter->setVisible(look.dayCountShown);
}

void SchedulePage::Fill() {
    const JobSchedule& s = host_.Settings().schedule;
    copyOfLastFull_->setChecked(s.makeBackupOfLastFull);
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
    time_->setTime(QTime(s.time / 3600, (s.time % 3600) / 60, s.time % 60));
}

void SchedulePage::Changed() { host_.Settings().modified = true; }
