// The About box: product name, version, a notice line and two links, the
// home page and the support mail address (both set when the program is
// built).
#pragma once

#include <QDialog>

class QLabel;
class THyper;

class AboutBox : public QDialog {
    Q_OBJECT

public:
    explicit AboutBox(QWidget* owner);

    THyper* HomePageLink() const { return homePage_; }
    THyper* MailLink() const { return mail_; }
    QLabel* NoticeLine() const { return notice_; }

private:
    QLabel* notice_;
    THyper* homePage_;
    THyper* mail_;
};

// Shows the About box modally, through the dialog helper.
void ShowAboutBox(QWidget* owner);
