// The folder chooser of "Back up to": Qt's own dialog, so that a test can
// answer it, with removable and mounted disks first in its side bar.
#pragma once

#include <QString>

class QWidget;

// The folder chosen, starting at `start` (none when empty); empty when the
// person cancels.
QString ChooseDestination(QWidget* parent, const QString& start);
