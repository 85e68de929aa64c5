// The small dialog of "New Job" and "Duplicate Job": one name box, OK and
// Cancel. User-interface thread only.
#pragma once

#include <QString>

#include <optional>

class QWidget;

// The name typed (blanks at the ends removed), or nothing when the dialog
// was cancelled or left empty. `proposed` is shown selected.
std::optional<QString> AskForJobName(QWidget* owner, const QString& title, const QString& proposed);
