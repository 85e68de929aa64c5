/*
 * Builds a fixed-size dialog whose layout is computed by hand rather than by a Qt layout. The
 * constructor creates the labels and links, measures their texts to find one common row size, then
 * derives the button's place and the dialog's size from it. ShowAboutBox keeps the box on the
 * stack, so its child widgets go with it when the dialog ends.
 */
#include "ui/about_box.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "frame/program_info.h"
#include "ui/dialog_helper.h"
#include "ui/hyper_link.h"
#include "ui/pictures.h"

#ifndef KELDRA_HOME_PAGE_URL
// The default applies only when the build has not defined the macro already.
#define KELDRA_HOME_PAGE_URL "https://keldra.example/"
#endif
#ifndef KELDRA_SUPPORT_EMAIL
#define KELDRA_SUPPORT_EMAIL "support@keldra.example"
#endif

namespace {

constexpr int kRowLeft = 60;
constexpr int kRowGap = 4;  // between one row's bottom and the next row's top
constexpr int kRightMargin = 20;

const char* const kNotice = "Backs up chosen directories and restores them.";

}  // namespace

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("About Program"));
    const QString home = QStringLiteral(KELDRA_HOME_PAGE_URL);
    const QString mail = QStringLiteral(KELDRA_SUPPORT_EMAIL);

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setGeometry(12, 12, 32, 32);

    auto* product = new QLabel(QString::fromLatin1(kProductName), this);
    auto* version =
        new QLabel(QStringLiteral("Version: %1").arg(QString::fromLatin1(kVersionText)), this);
    notice_ = new QLabel(QString::fromLatin1(kNotice), this);
    homePage_ = new THyper(home, home, this);
    mail_ = new THyper(QStringLiteral("Email: ") + mail, QStringLiteral("mailto:") + mail, this);
    const QList<QWidget*> rows = {product, version, notice_, homePage_, mail_};

    // Every row gets the notice line's size, made wide and high enough for
    // the longest text of the five, so that none is cut.
    QSize row(0, 0);
    for (QWidget* widget : rows) {
        // Whatever is not a QLabel is taken for a THyper without a check, so a widget of a third
        // kind must not join the rows.
        const QString text = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                           : static_cast<THyper*>(widget)->Text();
        const QFontMetrics metrics(widget->font());
        // Width and height grow separately, so they may come from different rows.
        row = row.expandedTo(QSize(metrics.horizontalAdvance(text) + 2, metrics.height()));
    }
    // The first row lies one row height below the top of the client area.
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setGeometry(kRowLeft, row.height() + i * (row.height() + kRowGap), row.width(),
                             row.height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    const int width = kRowLeft + row.width() + kRightMargin;
    // For the same height of 16 and five rows this gives 16 + 5 * 20 + 8 = 124.
    const int okTop = row.height() + static_cast<int>(rows.size()) * (row.height() + kRowGap) + 8;
    const QSize button = ok->sizeHint().expandedTo(QSize(80, 26));
    ok->setGeometry((width - button.width()) / 2, okTop, button.width(), button.height());
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(width, okTop + button.height() + 12);
}

void ShowAboutBox(QWidget* owner) {
    AboutBox box(owner);
    ui::RunDialog(box);
}
