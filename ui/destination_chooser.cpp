/*
 * Runs a folder-only file dialog whose side bar is filled from DestinationPlaces, and returns the
 * first selected path.
 */
#include "ui/destination_chooser.h"

#include <QFileDialog>
#include <QList>
#include <QUrl>

#include "ui/destination_check.h"
#include "ui/dialog_helper.h"

QString ChooseDestination(QWidget* parent, const QString& start) {
    QFileDialog dialog(parent, QStringLiteral("Back up to"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The side bar places set below are a feature of Qt's own dialog; a native one need not show
    // them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QList<QUrl> places;
    for (const std::string& place : DestinationPlaces())
        places << QUrl::fromLocalFile(QString::fromLocal8Bit(place.c_str()));
    dialog.setSidebarUrls(places);
    if (!start.isEmpty()) dialog.setDirectory(start);
    // Goes through RunDialog rather than exec so that an installed answerer can act on it.
    if (ui::RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}
