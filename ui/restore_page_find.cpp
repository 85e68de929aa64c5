// The Restore tab's finding: a file's versions on selection, opening the
// tree down to a search result, and what the restore dialog says it would
// write.
#include <QTreeWidget>

#include <algorithm>

#include "engine/backup_engine.h"
#include "engine/set/catalog_tree.h"
#include "ui/job_host.h"
#include "ui/restore_page.h"
#include "ui/restore_parameters_dialog.h"
#include "ui/restore_tree_rules.h"
#include "ui/selection_rules.h"

void RestorePage::OnCurrentItemChanged(QTreeWidgetItem* item) {
    if (!item || checkTree_.Data(item) != kRestoreTagFile) return;
    find_->ShowVersions(RestoreItemPath(restoreTree_, item), false);
}

void RestorePage::ShowInTree(const std::string& file) {
    pendingShow_ = file;
    ContinueShowInTree();
}

// Walks down the items of the path: selects it when all are there, expands
// the deepest one found otherwise (the read ends in loadingFinished, which
// comes back here), and gives up when a name is not in the tree.
void RestorePage::ContinueShowInTree() {
    if (pendingShow_.empty() || Loading()) return;
    const std::string file = pendingShow_;
    QTreeWidgetItem* item = nullptr;
    size_t start = 0;
    // A share root holds two backslashes of its own.
    if (file.rfind("\\\\", 0) == 0) start = file.find('\\', file.find('\\', 2) + 1);
    std::vector<std::string> names;
    if (start == std::string::npos) return pendingShow_.clear();
    if (start > 0) names.push_back(file.substr(0, start));
    for (size_t at = start == 0 ? 0 : start + 1; at <= file.size();) {
        const size_t end = std::min(file.find('\\', at), file.size());
        names.push_back(file.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& name : names) {
        QTreeWidgetItem* next = nullptr;
        const int count = item ? item->childCount() : tree_->topLevelItemCount();
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* child = item ? item->child(i) : tree_->topLevelItem(i);
            if (checkTree_.Text(child) == name) next = child;  // the stored name, whatever is shown
        }
        if (!next) {
            const bool unread = item && item->childCount() > 0 &&
                                item->child(0)->data(0, Qt::UserRole).toInt() == kRestoreTagPlaceholder;
            if (unread && !item->isExpanded()) {
                tree_->expandItem(item);  // read; back here once it is in
                return;
            }
            pendingShow_.clear();
            return;
        }
        item = next;
    }
    pendingShow_.clear();
    if (!item) return;
    for (QTreeWidgetItem* at = item->parent(); at; at = at->parent()) at->setExpanded(true);
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
}

namespace {

QString PreviewSummary(const RestorePreview& preview, const RestoreParameters& parameters) {
    const int written = !parameters.overwriteExisting ? preview.files - preview.existing
                        : parameters.skipNewerOnDisk ? preview.files - preview.newerOnDisk
                                                     : preview.files;
    QString text = QStringLiteral("%1 of %2 files will be written (%3 bytes in all).")
                       .arg(written)
                       .arg(preview.files)
                       .arg(preview.bytes);
    if (!parameters.overwriteExisting && preview.existing > 0)
        text += QStringLiteral(" %1 exist and are kept.").arg(preview.existing);
    else if (parameters.skipNewerOnDisk && preview.newerOnDisk > 0)
        text += QStringLiteral(" %1 newer on disk are skipped.").arg(preview.newerOnDisk);
    else if (preview.newerOnDisk > 0)
        text += QStringLiteral(" %1 would replace newer files.").arg(preview.newerOnDisk);
    return text;
}

}  // namespace

RestoreParametersDialog::PreviewWork RestorePage::PreviewOf(const RestoreParameters& parameters) {
    // Made here, where the ticks are; counted on a worker.
    auto run = std::make_shared<RestoreRun>(host_.Settings());
    run->SetCatalogPath(RestoreCatalogFor(parameters.cutOff));
    run->SetRestoreParameters(parameters.toOriginalLocation, parameters.overwriteExisting,
                              parameters.targetDirectory, parameters.cutOff);
    BuildRestoreSelections(checkTree_, run->RestoreSelections());
    return {[run, parameters] {
                RestorePreview preview;
                if (!run->Preview(preview)) return QStringLiteral("The catalog cannot be read.");
                return PreviewSummary(preview, parameters);
            },
            [run] { run->CancelRestore(); }};
}
