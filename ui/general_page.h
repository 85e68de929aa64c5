// The "General" job page: the job's name, renamed by overtyping it.
#pragma once

#include <QWidget>

class JobHost;
class QLineEdit;
class QListWidget;

class GeneralPage : public QWidget {
    Q_OBJECT

public:
    // `jobList` is the job list control whose selected item is renamed.
    GeneralPage(JobHost& host, QListWidget* jobList, QWidget* parent);

    void ShowJobName(const QString& name);
    QLineEdit* NameBox() const { return name_; }

private:
    void OnNameChanged(const QString& text);

    JobHost& host_;
    QListWidget* jobList_;
    QLineEdit* name_;
};
