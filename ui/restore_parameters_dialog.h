// The "Restore Parameters" dialog: to the original location or below a
// directory typed by the person, as of a date and time, with or without
// overwriting existing files, owners by name or by number (as root). "Start"
// checks the directory and keeps it in "LastRestoreTo"; "Cancel" and the
// close box change nothing. Before it starts, the dialog says what the
// restore would write (see SetPreview).
// User-interface thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "platform/local_time.h"
#include "ui/background_work.h"

class QCheckBox;
class QLabel;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

struct RestoreParameters {
    bool toOriginalLocation = true;
    bool overwriteExisting = false;
    bool skipNewerOnDisk = false;  // with overwriting: keep files modified after their version
    bool numericOwners = false;   // as root: the stored owner numbers, not the names
    std::string targetDirectory;  // without a trailing separator; empty for the original place
    platform::SystemTime cutOff{};  // local time, milliseconds 0
};

class RestoreParametersDialog : public QDialog {
    Q_OBJECT

public:
    // `lastTarget` fills the "Restore to:" box.
    RestoreParametersDialog(const QString& lastTarget, QWidget* owner);
    ~RestoreParametersDialog() override;

    // What a restore with given parameters would write: `count` gives the
    // text and runs off the window's thread; `cancel` (any thread) makes a
    // count whose text is no longer wanted end early.
    struct PreviewWork {
        std::function<QString()> count;
        std::function<void()> cancel;
    };
    // Asked again whenever a choice changes (a count under way is cancelled).
    using Preview = std::function<PreviewWork(const RestoreParameters&)>;
    void SetPreview(Preview preview);
    // Whether a count is under way.
    bool Counting() const { return counting_ > 0; }
    // The date and time the pickers start from.
    void SetCutOff(const QDateTime& moment);

    // What the person chose; meaningful once the dialog was accepted.
    const RestoreParameters& Parameters() const { return parameters_; }

    QRadioButton* OriginalButton() const { return original_; }
    QRadioButton* TargetButton() const { return target_; }
    QLineEdit* TargetBox() const { return targetBox_; }
    QDateEdit* DatePicker() const { return date_; }
    QTimeEdit* TimePicker() const { return time_; }
    QCheckBox* OverwriteBox() const { return overwrite_; }
    QCheckBox* SkipNewerBox() const { return skipNewer_; }
    QLabel* PlanText() const { return plan_; }
    QCheckBox* NumericOwnersBox() const { return numericOwners_; }
    QPushButton* StartButton() const { return start_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    void Start();
    // The choices as they stand, the directory as typed.
    RestoreParameters Current() const;
    void UpdatePreview();
    // The typed directory, trimmed and without one trailing separator, after
    // checking it; false (with the warning shown) when it is no directory.
    bool TakeTargetDirectory(std::string& directory);
    void Warn(const char* text);

    QRadioButton* original_;
    QRadioButton* target_;
    QLineEdit* targetBox_;
    QDateEdit* date_;
    QTimeEdit* time_;
    QCheckBox* overwrite_;
    QCheckBox* skipNewer_;
    QLabel* plan_;
    Preview preview_;
    std::function<void()> cancelCount_;
    int previewGeneration_ = 0;
    int counting_ = 0;
    QCheckBox* numericOwners_;
    QPushButton* start_;
    QPushButton* cancel_;
    RestoreParameters parameters_;
    // Last: its destructor waits for a count, which uses nothing of the dialog.
    BackgroundWork counts_{1};
};
