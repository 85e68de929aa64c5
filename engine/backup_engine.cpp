/*
 * Passes one log function on to the settings, the backup part and the restore part, and browses
 * catalogs with the copy that the engine itself keeps.
 */
#include "engine/backup_engine.h"

#include "engine/set/catalog_browsing.h"

BackupEngine::BackupEngine(LogFunction log) { SetLogFunction(log); }

void BackupEngine::SetLogFunction(LogFunction log) {
    log_ = log;
    settings_.SetLogFunction(log);
    backup_.SetLogFunction(log);
    restore_.SetLogFunction(log);
}

bool BackupEngine::FillCatalogTree(const std::string& catalogPath, RestoreTree& tree,
                                   TextSink* status, TreeItem item, bool topLevel) {
    return ::FillCatalogTree(log_, catalogPath, tree, status, item, topLevel);
}
