/*
 * Fills a combo box with one line of text per job set and reports the person's pick by index.
 * SetSets keeps the items and the vector in the same order, so an item's index is also its index
 * in Sets(), and IndexOf leads from a catalog path back to it. Changes made by code stay silent:
 * setChosen comes from the activated signal alone.
 */
#include "ui/restore_set_box.h"

#include <QSignalBlocker>

#include <utility>

#include "ui/restore_moment_bar.h"

QString JobSetText(const JobSet& set) {
    const QString kind = set.current ? QStringLiteral("Current set") : QStringLiteral("Kept set");
    if (!set.readable) return kind + QStringLiteral(", cannot be read");
    if (set.span.rows == 0) return kind + QStringLiteral(", no backups");
    // Sixteen characters reach to the minutes, as in "2026-03-02 10:00".
    return QStringLiteral("%1, backups from %2 to %3")
        .arg(kind, LocalFileTimeText(set.span.firstStored).left(16), LocalFileTimeText(set.span.lastStored).left(16));
}

RestoreSetBox::RestoreSetBox(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("restoreSets"));
    setToolTip(QStringLiteral("The job's current set and the full sets it keeps"));
    setEnabled(false);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(sets_.size())) emit setChosen(index);
    });
}

void RestoreSetBox::SetSets(std::vector<JobSet> sets, const std::string& open) {
    const QSignalBlocker block(this);
    sets_ = std::move(sets);
    clear();
    for (const JobSet& set : sets_) {
        addItem(JobSetText(set));
        setItemData(count() - 1, QString::fromLocal8Bit(set.catalogPath.c_str()), Qt::ToolTipRole);
    }
    Show(open);
    setEnabled(sets_.size() > 1);
}

int RestoreSetBox::IndexOf(const std::string& catalog) const {
    for (size_t i = 0; i < sets_.size(); ++i)
        if (sets_[i].catalogPath == catalog) return static_cast<int>(i);
    return -1;
}

void RestoreSetBox::Show(const std::string& catalog) {
    const QSignalBlocker block(this);
    // An unknown catalog gives -1, which leaves the box showing no set.
    setCurrentIndex(IndexOf(catalog));
}
