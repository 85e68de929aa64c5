// The "Schedule" job page: when full and incremental backups run, and how
// many full sets the job keeps ("Make copy of last Full", "Keep N full
// sets", "Keep at most N GB of history"). Every
// change goes into the current job's schedule at once and sets the modified
// flag. User-interface thread only.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class JobHost;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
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
    QSpinBox* FullSetsBox() const { return fullSets_; }
    QCheckBox* HistoryBoundBox() const { return historyBound_; }
    QSpinBox* HistoryGBBox() const { return historyGB_; }
    QTimeEdit* TimePicker() const { return time_; }

    // Lays the retention controls out for the width of `area`, the view of
    // the scroll area the page lies in.
    void FollowWidthOf(QWidget* area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildCycle(const QString& title, CycleGroup& group, bool full);
    void ShowLook(CycleGroup& group, int32_t kind);
    void ConnectCycle(CycleGroup& group, int32_t& kind, uint32_t& weekdays, uint32_t& days);
    void Changed();
    // The retention controls from the model, and the model from them.
    void ShowRetention();
    void SetFullSetsKept(int count);
    void SetHistoryBound();

    JobHost& host_;
    CycleGroup full_;
    CycleGroup incremental_;
    QCheckBox* copyOfLastFull_ = nullptr;
    QSpinBox* fullSets_ = nullptr;
    QCheckBox* historyBound_ = nullptr;
    QSpinBox* historyGB_ = nullptr;
    QWidget* historyBox_ = nullptr;  // the bound's box and number
    QHBoxLayout* keptRow_ = nullptr;
    std::array<QHBoxLayout*, 2> narrowRows_{};  // the boxes in a narrow page, one a row
    QWidget* area_ = nullptr;
    int wideMinimum_ = 0;  // the page's least width with the bound beside the copy box
    QTimeEdit* time_ = nullptr;
};
