/*
 * Shows the end of the log in a read-only text box under a narrow row with two buttons. The
 * constructor builds the layout and calls Fill, and the refresh button calls Fill again; each call
 * reads the file afresh through LogViewLines, so lines logged in between appear only then. The
 * other button hands the log file itself to the desktop.
 */
#include "ui/log_page.h"

#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "frame/log.h"
#include "ui/dialog_helper.h"
#include "ui/log_view.h"

namespace {
constexpr int kButtonBand = 30;
}  // namespace

LogPage::LogPage(QWidget* parent)
    : QWidget(parent),
      refresh_(new QPushButton(QStringLiteral("Refresh View"), this)),
      open_(new QPushButton(QStringLiteral("View Log"), this)),
      view_(new QTextEdit(this)) {
    view_->setReadOnly(true);
    view_->setLineWrapMode(QTextEdit::NoWrap);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* band = new QWidget(this);
    band->setFixedHeight(kButtonBand);
    auto* buttons = new QHBoxLayout(band);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(refresh_);
    buttons->addWidget(open_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(band);
    // The stretch of 1 gives the text box all the height that the fixed band leaves.
    layout->addWidget(view_, 1);

    connect(refresh_, &QPushButton::clicked, this, &LogPage::Fill);
    // The desktop's own viewer for text files; never a shell.
    connect(open_, &QPushButton::clicked, this,
            [] { ui::OpenWithDesktop(QUrl::fromLocalFile(QString::fromLocal8Bit(LogFilePath().c_str()))); });
    Fill();
}

void LogPage::Fill() {
    view_->clear();
    view_->setCurrentCharFormat(QTextCharFormat());  // default colour, not bold
    QString text;
    // No lines, as for an unreadable log, leave the box blank.
    for (const std::string& line : LogViewLines(LogFilePath()))
        text += QString::fromLocal8Bit(line.c_str()) + QLatin1Char('\n');
    view_->setPlainText(text);
}
