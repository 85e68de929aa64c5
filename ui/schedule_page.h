// The "Schedule" job page: when full and incremental backups run. Every
// change goes into the current job's schedule at once and sets the modified
// flag. User-interface thread only.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class JobHost;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

class SchedulePage : public QWidget {
    Q_OBJECT

public:
    SchedulePage(JobHost& host, QWidget* parent);

    // Shows the current job's schedule.
    void Fill();

    // One of the two cycles: its radio buttons and the group right of them.
    struct CycleGroup {
        std::array<QRadioButton*, 3> kinds{};  // Daily, Weekly, Monthly
        QGroupBox* details = nullptr;
        std::array<QCheckBox*, 7> weekdays{};  // Mon .. Sun
        QLabel* labelBefore = nullptr;
        QLineEdit* dayCount = nullptr;
        QLabel* labelAfter = nullptr;
    };
    const CycleGroup& Full() const { return full_; }
    const CycleGroup& Incremental() const { return incremental_; }
    QCheckBox* CopyOfLastFull() const { return copyOfLastFull_; }
    QTimeEdit* TimePicker() const { return time_; }

private:
    QWidget* BuildCycle(const QString& title, CycleGroup& group, bool full);
    void ShowLook(CycleGroup& group, int32_t kind);
    void ConnectCycle(CycleGroup& group, int32_t& kind, uint32_t& weekdays, uint32_t& days);
    void Changed();

    JobHost& host_;
    CycleGroup full_;
    CycleGroup incremental_;
    QCheckBox* copyOfLastFull_ = nullptr;
    QTimeEdit* time_ = nullptr;
};
