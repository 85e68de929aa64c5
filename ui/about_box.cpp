#include "ui/about_box.h"

#include <QLabel>
#include <QPushButton>

#include "frame/program_info.h"
#include "ui/dialog_helper.h"
#include "ui/hyper_link.h"
#include "ui/pictures.h"

#ifndef KELDRA_HOME_PAGE_URL
#define KELDRA_HOME_PAGE_URL "https://keldra.example/"
#endif
#ifndef KELDRA_SUPPORT_EMAIL
#define KELDRA_SUPPORT_EMAIL "support@keldra.example"
#endif

namespace {

constexpr int kRowLeft = 60;
constexpr int kRowWidth = 260;
constexpr int kRowHeight = 16;
constexpr int kRowStep = 20;  // from one row's top to the next
constexpr int kRowCount = 5;

const char* const kNotice = "Backs up chosen directories and restores them.";

QRect RowRect(int row) {
    // The first row lies one row height below the top of the client area.
    return QRect(kRowLeft, kRowHeight + row * kRowStep, kRowWidth, kRowHeight);
}

void PlaceLabel(QWidget* parent, int row, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(RowRect(row));
}

}  // namespace

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("About Program"));
    const QString home = QStringLiteral(KELDRA_HOME_PAGE_URL);
    const QString mail = QStringLiteral(KELDRA_SUPPORT_EMAIL);

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setGeometry(12, 12, 32, 32);

    PlaceLabel(this, 0, QString::fromLatin1(kProductName));
    PlaceLabel(this, 1, QStringLiteral("Version: %1").arg(QString::fromLatin1(kVersionText)));
    PlaceLabel(this, 2, QString::fromLatin1(kNotice));
    homePage_ = new THyper(home, home, this);
    homePage_->setGeometry(RowRect(3));
    mail_ = new THyper(QStringLiteral("Email: ") + mail, QStringLiteral("mailto:") + mail, this);
    mail_->setGeometry(RowRect(4));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    const int width = kRowLeft + kRowWidth + 20;
    const int okTop = RowRect(kRowCount).top() + 8;
    ok->setGeometry((width - 80) / 2, okTop, 80, 26);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(width, okTop + 26 + 12);
}

void ShowAboutBox(QWidget* owner) {
    AboutBox box(owner);
    ui::RunDialog(box);
}
