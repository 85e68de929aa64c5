/*
 * Joins three views of one catalog as tabs: a new catalog path goes to all of them, and a file
 * picked in the search leads to the versions tab.
 */
#include "ui/restore_find_panel.h"

RestoreFindPanel::RestoreFindPanel(SettingsFile& settings, QWidget* parent)
    : QTabWidget(parent),
      versions_(new VersionsView(settings, this)),
      search_(new SearchView(this)),
      changes_(new ChangesView(this)) {
    // The order of these calls must match enum Tab, since setCurrentIndex(kVersions) goes by
    // position.
    addTab(versions_, QStringLiteral("Versions"));
    addTab(search_, QStringLiteral("Search"));
    addTab(changes_, QStringLiteral("Changes"));
    connect(search_, &SearchView::showVersions, this,
            [this](const QString& file) { ShowVersions(file.toLocal8Bit().toStdString(), true); });
}

void RestoreFindPanel::SetCatalog(const std::string& catalogPath) {
    versions_->SetCatalog(catalogPath);
    search_->SetCatalog(catalogPath);
    changes_->SetCatalog(catalogPath);
}

void RestoreFindPanel::ShowVersions(const std::string& file, bool focus) {
    versions_->ShowFile(file);
    if (focus) setCurrentIndex(kVersions);
}
