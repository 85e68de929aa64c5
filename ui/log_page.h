// The "Log" job page: the tail of the program's log and a button that opens
// the whole log in the desktop's text viewer.
#pragma once

#include <QWidget>

class QPushButton;
class QTextEdit;

class LogPage : public QWidget {
    Q_OBJECT

public:
    explicit LogPage(QWidget* parent);

    // Shows the log again.
    void Fill();
    QTextEdit* View() const { return view_; }
    QPushButton* RefreshButton() const { return refresh_; }
    QPushButton* OpenButton() const { return open_; }

private:
    QPushButton* refresh_;
    QPushButton* open_;
    QTextEdit* view_;
};
