// Below the restore tree: the selected file's versions, search and what
// changed between two runs, one tab each. User-interface thread only.
#pragma once

#include <QTabWidget>

#include <string>

#include "ui/changes_view.h"
#include "ui/search_view.h"
#include "ui/versions_view.h"

class SettingsFile;

class RestoreFindPanel : public QTabWidget {
    Q_OBJECT

public:
    enum Tab { kVersions = 0, kSearch = 1, kChanges = 2 };
    RestoreFindPanel(SettingsFile& settings, QWidget* parent);

    void SetCatalog(const std::string& catalogPath);
    // Shows the versions of `file` (on the versions tab when `focus`).
    void ShowVersions(const std::string& file, bool focus);

    VersionsView* Versions() const { return versions_; }
    SearchView* Search() const { return search_; }
    ChangesView* Changes() const { return changes_; }

private:
    VersionsView* versions_;
    SearchView* search_;
    ChangesView* changes_;
};
