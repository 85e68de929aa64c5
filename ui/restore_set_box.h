// The sets of the open catalog's job beside "Select Catalog": its current
// set and the full sets it keeps, newest first, each with the span of its
// backups, so that a person picks a set by date. User-interface thread only.
#pragma once

#include <QComboBox>

#include <string>
#include <vector>

#include "engine/set/kept_set_list.h"

class RestoreSetBox : public QComboBox {
    Q_OBJECT

public:
    explicit RestoreSetBox(QWidget* parent);

    // Lists `sets` and shows the one whose catalog is `open`; enabled only
    // when there is a choice.
    void SetSets(std::vector<JobSet> sets, const std::string& open);
    const std::vector<JobSet>& Sets() const { return sets_; }
    // The index in Sets() of `catalog`; -1 when it is none of them.
    int IndexOf(const std::string& catalog) const;
    // Shows the set whose catalog is `catalog`, without telling.
    void Show(const std::string& catalog);

signals:
    // The person picked set `index` of Sets().
    void setChosen(int index);

private:
    std::vector<JobSet> sets_;
};

// "Current set, backups from 2026-03-02 10:00 to 2026-03-09 22:00",
// "Kept set, backups from ...", or what keeps it from being read.
QString JobSetText(const JobSet& set);
