// The "Drives" job page: the drives shared by all jobs, with their user
// names and passwords. Its commands save at once. User-interface thread only.
#pragma once

#include <QWidget>

#include <functional>

class JobHost;
class QLineEdit;
class QListWidget;
class QPushButton;

class DrivesPage : public QWidget {
    Q_OBJECT

public:
    // `rebuildSelections` rebuilds the Selections tree when that page exists.
    DrivesPage(JobHost& host, std::function<void()> rebuildSelections, QWidget* parent);

    QListWidget* DriveList() const { return list_; }
    QLineEdit* NameBox() const { return name_; }
    QLineEdit* UserBox() const { return user_; }
    QLineEdit* PasswordBox() const { return password_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* DeleteButton() const { return delete_; }

private:
    void FillList();
    void ShowSelectedDrive();
    int SelectedSlot() const;
    void OnApply();
    void OnAdd();
    void OnDelete();

    JobHost& host_;
    std::function<void()> rebuildSelections_;
    QListWidget* list_;
    QLineEdit* name_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* add_;
    QPushButton* apply_;
    QPushButton* delete_;
};

// Clears the selections on drive `driveId` in every job but `currentJob`
// and saves each job that lost one, through a second settings object.
void RemoveDriveFromOtherJobs(int32_t driveId, int32_t currentJob, void* owner);
