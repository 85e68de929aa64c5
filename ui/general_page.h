// The "General" job page: the job's name, renamed by overtyping it.
#pragma once

#include <QWidget>

class JobHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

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

private:
    void OnNameChanged(const QString& text);
    void OnEditingFinished();
    void ShowOptions();
    // The selected job's item; null when no job is selected.
    class QListWidgetItem* SelectedItem() const;

    JobHost& host_;
    QListWidget* jobList_;
    QLineEdit* name_;
    QLabel* refusal_;
    QCheckBox* skipDotNames_;
    QComboBox* compression_;
};
