// The "General" job page: the job's name, renamed by overtyping it, where
// its backups go, and its options.
#pragma once

#include <QWidget>

class JobHealthView;
class JobHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class GeneralPage : public QWidget {
    Q_OBJECT

public:
    // `jobList` is the job list control whose selected item is renamed.
    GeneralPage(JobHost& host, QListWidget* jobList, QWidget* parent);

    // Shows the selected job's name, its option "Skip names beginning with
    // a dot" and its codec (the settings' skipDotNames and compressWithZstd,
    // loaded with its schedule).
    void ShowJobName(const QString& name);
    QCheckBox* SkipDotNamesBox() const { return skipDotNames_; }
    // "zlib" (index 0) or "zstd" (index 1).
    QComboBox* CompressionBox() const { return compression_; }
    QLineEdit* NameBox() const { return name_; }
    // Shown while the box holds a name the job cannot take (none at all).
    QLabel* NameRefusal() const { return refusal_; }
    // "Back up to": the destination as a native path (smb://... for a
    // share); empty for the program directory, which it shows greyed.
    QLineEdit* DestinationBox() const { return destination_; }
    QPushButton* BrowseButton() const { return browse_; }
    // Shown while the destination lies inside the job's selections or on
    // the same disk as all of them.
    QLabel* DestinationWarning() const { return warning_; }
    // "Desktop notices" (for every job, "[Options] Notify"): index 0 when a
    // run fails or leaves something out, 1 after every run, 2 never. A
    // choice is written at once.
    QComboBox* NotifyBox() const { return notify_; }
    // "Warn after": days without a good backup before the job is marked
    // (the settings' warnAfterDays, saved with the job); 0 shows as the
    // schedule's longest gap plus a day.
    QSpinBox* WarnAfterBox() const { return warnAfter_; }
    // The selected job's last run, last good run and marks.
    JobHealthView* Health() const { return health_; }
    // Takes `native` as the job's destination, as typing it does.
    void SetDestination(const QString& native);
    // Checks the destination against the selections again.
    void UpdateWarning();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnNameChanged(const QString& text);
    void OnEditingFinished();
    void ShowOptions();
    void Browse();
    void ShowDestination();
    // The selected job's item; null when no job is selected.
    class QListWidgetItem* SelectedItem() const;

    JobHost& host_;
    QListWidget* jobList_;
    QLineEdit* name_;
    QLabel* refusal_;
    QCheckBox* skipDotNames_;
    QComboBox* compression_;
    QLineEdit* destination_;
    QPushButton* browse_;
    QLabel* warning_;
    QComboBox* notify_;
    QSpinBox* warnAfter_;
    JobHealthView* health_;
};
