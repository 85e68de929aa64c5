#include "ui/restore_page.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeWidget>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/backup_engine.h"
#include "engine/set/backup_set_check.h"
#include "engine/set/backup_set_salvage.h"
#include "engine/set/catalog_browsing.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "frame/log.h"
#include "frame/registry_settings.h"
#include "ui/damaged_sets.h"
#include "ui/dialog_helper.h"
#include "ui/job_host.h"
#include "ui/progress_window.h"
#include "ui/restore_parameters_dialog.h"
#include "ui/restore_tree_rules.h"
#include "ui/selection_rules.h"

namespace {

constexpr int kBandHeight = 30;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 24;
// Room for "Current set, backups from 2026-03-02 10:00 to 2026-03-09 22:00".
constexpr int kSetBoxWidth = 340;
// Narrower than this, the set box gets a band of its own: its text (the
// set's span of dates) is what a person picks by.
constexpr int kSetBoxLeast = 240;
constexpr size_t kPathBuffer = 260;

std::string ReadValue(const char* name) {
    std::string value;
    RegistrySettings::ReadString(name, value, kPathBuffer, "");
    return value;
}

// The directory part of the last catalog: cut at its last separator or colon.
QString InitialDirectoryOf(const QString& lastCatalog) {
    const qsizetype cut = std::max({lastCatalog.lastIndexOf('/'), lastCatalog.lastIndexOf('\\'),
                                    lastCatalog.lastIndexOf(':')});
    return cut < 0 ? QString() : lastCatalog.left(cut);
}

}  // namespace

RestorePage::RestorePage(JobHost& host, BackupEngine& engine, QStatusBar* statusBar,
                         QWidget* parent)
    : QWidget(parent),
      host_(host),
      engine_(engine),
      select_(new QPushButton(QStringLiteral("Select Catalog"), this)),
      restore_(new QPushButton(QStringLiteral("Restore..."), this)),
      salvage_(new QPushButton(QStringLiteral("Salvage"), this)),
      tree_(new QTreeWidget(this)),
      moment_(new RestoreMomentBar(this)),
      setBox_(new RestoreSetBox(this)),
      find_(new RestoreFindPanel(host.Settings(), this)),
      runningNote_(new QLabel(QStringLiteral("Restore under way..."))),
      checkTree_(tree_),
      restoreTree_(checkTree_),
      statusSink_(this, [this](const QString& text) { ShowStatus(text); }) {
    // One row per path: its version as of the moment, in columns.
    tree_->setColumnCount(4);
    tree_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"),
                            QStringLiteral("Stored")});
    for (const auto& [column, width] : {std::pair{0, 260}, std::pair{1, 70}, std::pair{2, 150}})
        tree_->setColumnWidth(column, width);
    tree_->setRootIsDecorated(true);
    tree_->setIconSize(QSize(16, 16));
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    restore_->setEnabled(false);
    salvage_->setEnabled(false);
    runningNote_->setObjectName(QStringLiteral("restoreRunningNote"));
    statusBar->addPermanentWidget(runningNote_);
    runningNote_->hide();

    connect(select_, &QPushButton::clicked, this, &RestorePage::SelectCatalog);
    connect(restore_, &QPushButton::clicked, this, &RestorePage::StartRestore);
    connect(salvage_, &QPushButton::clicked, this, &RestorePage::StartSalvage);
    // The page's own changes are made with the tree's signals blocked, so
    // itemChanged means the person flipped a box.
    connect(tree_, &QTreeWidget::itemChanged, this, &RestorePage::OnItemChanged);
    connect(tree_, &QTreeWidget::itemExpanded, this, &RestorePage::OnItemExpanded);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { OnCurrentItemChanged(item); });
    connect(find_->Search(), &SearchView::showInTree, this,
            [this](const QString& file) { ShowInTree(file.toLocal8Bit().toStdString()); });
    connect(this, &RestorePage::loadingFinished, this, &RestorePage::ContinueShowInTree);
    // Another moment shows the job's files as they were then.
    connect(moment_, &RestoreMomentBar::momentChanged, this, &RestorePage::OnMomentChanged);
    connect(setBox_, &RestoreSetBox::setChosen, this, &RestorePage::OnSetChosen);
}

RestorePage::~RestorePage() {
    if (worker_.joinable()) worker_.join();
    engine_.SetRestoreOutputs(nullptr, nullptr);
    engine_.SetRestoreObserver(nullptr);
}

void RestorePage::resizeEvent(QResizeEvent* event) {
    const int top = (kBandHeight - kButtonHeight) / 2;
    select_->setGeometry(4, top, kButtonWidth, kButtonHeight);
    restore_->setGeometry(8 + kButtonWidth, top, kButtonWidth, kButtonHeight);
    salvage_->setGeometry(12 + 2 * kButtonWidth, top, kButtonWidth, kButtonHeight);
    // "As of" keeps the room it needs; the sets take what is left between,
    // or a band below the buttons when that is too little.
    const int width = event->size().width();
    const int setsLeft = 20 + 3 * kButtonWidth;
    const int room = std::max(0, width - setsLeft - 4);
    int setsWidth = std::clamp(room - moment_->sizeHint().width() - 4, 0, kSetBoxWidth);
    int bands = 1;
    if (setsWidth < kSetBoxLeast) {
        bands = 2;
        setsWidth = 0;
        setBox_->setGeometry(4, kBandHeight + top, std::max(0, width - 8), kButtonHeight);
    } else {
        setBox_->setGeometry(setsLeft, top, setsWidth, kButtonHeight);
    }
    const int momentLeft = setsLeft + (setsWidth > 0 ? setsWidth + 4 : 0);
    moment_->setGeometry(momentLeft, top, std::max(0, width - momentLeft - 4), kButtonHeight);
    // The tree above, the versions, search and changes below it.
    const int bandsHeight = bands * kBandHeight;
    const int below = std::max(0, event->size().height() - bandsHeight);
    const int treeHeight = below * 3 / 5;
    tree_->setGeometry(0, bandsHeight, width, treeHeight);
    find_->setGeometry(0, bandsHeight + treeHeight, width, below - treeHeight);
}

void RestorePage::SelectCatalog() {
    if (Restoring()) return;
    const QString last = QString::fromLocal8Bit(ReadValue("LastRestoreCatalog").c_str());
    QFileDialog dialog(host_.Owner(), QStringLiteral("Select Restore Catalog"),
                       InitialDirectoryOf(last));
    // Qt's own dialog: its filter ignores case, as "*catalog.kdb" must.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QStringLiteral("Keldra Catalog (*Catalog.kdb)"));
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (!last.isEmpty()) dialog.selectFile(last);
    if (ui::RunDialog(dialog) != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    // The job's sets are read again: a run may have kept another since.
    setBox_->SetSets({}, "");
    OpenCatalog(chosen.front());
}

void RestorePage::OpenCatalog(const QString& path) {
    if (Restoring()) return;
    catalogPath_ = path.toLocal8Bit().toStdString();
    engine_.SetCatalogPath(catalogPath_);
    // Moving among the job's sets keeps the catalog the person chose last.
    const bool amongSets = setBox_->IndexOf(catalogPath_) >= 0;
    if (!amongSets) RegistrySettings::WriteString("LastRestoreCatalog", catalogPath_);
    if (shownCatalog_ != catalogPath_) find_->SetCatalog(catalogPath_);
    shownCatalog_ = catalogPath_;
    // The items of the catalog before must not pass for this one's, nor
    // reads still under way for it land in this tree.
    ++generation_;
    pending_.clear();
    if (amongSets) setBox_->Show(catalogPath_);
    else ListSets();
    checkTree_.DeleteAll();
    tree_->headerItem()->setText(0, QStringLiteral("Name"));
    treeLoading_ = true;
    // Whatever the read gives: a catalog that could not be read is still chosen.
    catalogChosen_ = true;
    restore_->setEnabled(false);
    salvage_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    const std::string catalog = catalogPath_;
    const int generation = generation_;
    const uint64_t cutOff = moment_->CutOffUtc();
    reads_.Run<CatalogRead>(
        this,
        [catalog, cutOff] {
            CatalogRead read;
            read.tree = std::make_shared<MemoryTree>();
            MemoryTextSink status;
            read.filled = FillCatalogTree(WriteLog, catalog, *read.tree, &status, kTreeRoot, true,
                                          BrowseOptions{cutOff, &read.span});
            read.message = status.Text();
            if (read.filled && read.message.find("the catalog is damaged") != std::string::npos)
                read.damage = read.message;
            return read;
        },
        [this, generation](CatalogRead read) {
            if (generation != generation_) return;  // another catalog was opened meanwhile
            ShowTree(read);
            if (read.filled && read.damage.empty()) CheckSet();
        },
        UnreadCatalog);
}

// The tree alone cannot tell every damage from a smaller set: the set's
// check can. It runs after the tree shows, since it reads the blob files too.
void RestorePage::CheckSet() {
    const std::string catalog = catalogPath_;
    const int generation = generation_;
    reads_.Run<std::string>(
        this,
        [catalog] {
            const std::vector<std::string> problems = CheckBackupSet(catalog);
            return problems.empty() ? std::string() : problems.front();
        },
        [this, generation](std::string damage) {
            if (generation != generation_ || damage.empty()) return;
            TellDamage(damage);
        });
}

namespace {

// Appends copies of the children of `from` in `read` (and all below them)
// under `to` of the widget's tree, with a file's version in the columns.
void CopyChildren(MemoryTree& read, TreeItem from, CheckTree& tree, CheckTree::Item to) {
    std::string text;
    for (TreeItem child : read.Children(from)) {
        if (!read.GetText(child, text)) continue;
        CheckTree::Item copy = tree.Append(to, text, read.GetImage(child), read.GetTag(child));
        if (const ItemDetails* details = read.DetailsOf(child)) {
            auto* item = static_cast<QTreeWidgetItem*>(copy);
            item->setText(1, QString::number(details->size));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(2, UtcFileTimeText(details->modified));
            item->setText(3, LocalFileTimeText(details->stored));
            if (details->versions > 1)
                item->setToolTip(0, QStringLiteral("%1 versions stored").arg(details->versions));
        }
        CopyChildren(read, child, tree, copy);
    }
}

}  // namespace

RestorePage::CatalogRead RestorePage::UnreadCatalog(const std::string& why) {
    CatalogRead read;
    read.tree = std::make_shared<MemoryTree>();
    read.message = "The catalog could not be read (" + why + ")";
    return read;
}

void RestorePage::ShowTree(const CatalogRead& read) {
    treeLoading_ = false;
    // The status bar says why the tree is empty, until a catalog opens.
    if (read.filled) {
        host_.SetStatusText(QString());
        // The catalog and the span of its backups head the names.
        tree_->headerItem()->setText(
            0, CatalogSummaryText(QFileInfo(CatalogPath()).fileName(), read.span.firstStored, read.span.lastStored));
        tree_->setUpdatesEnabled(false);
        CopyChildren(*read.tree, kTreeRoot, checkTree_, nullptr);
        tree_->setUpdatesEnabled(true);
    } else {
        ShowStatus(QString::fromLocal8Bit(read.message.c_str()));
    }
    EndLoading();
    if (!read.damage.empty()) TellDamage(read.damage);
}

void RestorePage::TellDamage(const std::string& damage) {
    ShowStatus(QStringLiteral("The catalog is damaged: ") + QString::fromLocal8Bit(damage.c_str()));
    const std::string text = "The catalog " + catalogPath_ + " is damaged:\n" + damage +
                             "\n\nThe tree may lack files that the set holds. Salvage the set into a new set "
                             "beside it? The damaged set is kept as it is.";
    if (platform::ShowMessageBox(text, "Damaged catalog", platform::MessageIcon::Warning,
                                 platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes)
        StartSalvage();
}

void RestorePage::StartSalvage() {
    if (Restoring() || Loading() || salvaging_ || !catalogChosen_) return;
    const std::string catalog = catalogPath_;
    const std::string target = NewSalvageDirectory(catalog);
    if (target.empty() || platform::MakeDirectory(target, platform::kPrivateDirectoryMode) != 0) {
        ShowStatus(QStringLiteral("Salvage not started: no new directory beside ") +
                   QString::fromLocal8Bit(catalog.c_str()));
        return;
    }
    salvaging_ = true;
    UpdateButtons();
    setCursor(Qt::BusyCursor);
    ShowStatus(QStringLiteral("Salvaging the set into ") + QString::fromLocal8Bit(target.c_str()) +
               QStringLiteral("..."));
    struct Salvaged {
        SalvageResult result;
        std::string catalog;  // the new set's catalog
    };
    reads_.Run<Salvaged>(
        this,
        [catalog, target] {
            Salvaged s;
            s.result = SalvageBackupSet(catalog, target);
            s.catalog = target + catalog.substr(catalog.find_last_of('/'));
            return s;
        },
        [this, target](Salvaged s) {
            salvaging_ = false;
            unsetCursor();
            UpdateButtons();
            for (const std::string& line : s.result.dropped) WriteLog("Salvage: %s", line.c_str());
            if (!s.result.failure.empty()) {
                const std::string text = "Salvage failed: " + s.result.failure;
                ShowStatus(QString::fromLocal8Bit(text.c_str()));
                platform::ShowMessageBox(text, "Salvage", platform::MessageIcon::Error, platform::MessageButtons::Ok);
            } else {
                // The new set is what the person goes on with: its catalog opens.
                const std::string text = "Salvaged " + std::to_string(s.result.copied) + " rows into " + target +
                                         "; " + std::to_string(s.result.dropped.size()) +
                                         " left out (see the log). The damaged set is kept as it was.";
                platform::ShowMessageBox(text, "Salvage", platform::MessageIcon::Information,
                                         platform::MessageButtons::Ok);
                OpenCatalog(QString::fromLocal8Bit(s.catalog.c_str()));
            }
            emit salvageFinished();
        });
}

void RestorePage::UpdateButtons() {
    const bool busy = restoring_ || Restoring() || salvaging_;
    select_->setEnabled(!busy);
    restore_->setEnabled(!busy && !Loading() && catalogChosen_);
    salvage_->setEnabled(!busy && !Loading() && catalogChosen_);
}

void RestorePage::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (column != 0) return;
    ToggleCheck(checkTree_, item, true, nullptr);
}

void RestorePage::OnItemExpanded(QTreeWidgetItem* item) {
    if (treeLoading_ || catalogPath_.empty() || pending_.contains(item)) return;
    if (!TakePlaceholderForLoading(checkTree_, item)) return;
    // The item's path, root first, to read its files against on the worker.
    std::vector<std::pair<std::string, int>> path;
    for (QTreeWidgetItem* at = item; at; at = at->parent())
        path.insert(path.begin(), {checkTree_.Text(at), checkTree_.Data(at)});
    // The item shows that its files are being read; the tree stays usable.
    auto* busy = new QTreeWidgetItem(QStringList{QStringLiteral("Loading...")});
    busy->setData(0, Qt::UserRole, kRestoreTagPlaceholder);
    busy->setFlags(Qt::ItemIsEnabled);
    {
        const QSignalBlocker block(tree_);
        item->addChild(busy);
    }
    pending_.insert(item);
    // Deleting the last child may have folded the item.
    if (!item->isExpanded()) tree_->expandItem(item);
    restore_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    const std::string catalog = catalogPath_;
    const int generation = generation_;
    const uint64_t cutOff = moment_->CutOffUtc();
    reads_.Run<CatalogRead>(
        this,
        [catalog, path, cutOff] {
            CatalogRead read;
            read.tree = std::make_shared<MemoryTree>();
            for (const auto& [text, tag] : path)
                read.below = read.tree->Append(read.below, text, kImageFolder, tag);
            MemoryTextSink status;
            read.filled = FillCatalogTree(WriteLog, catalog, *read.tree, &status, read.below, false,
                                          BrowseOptions{cutOff, nullptr});
            read.message = status.Text();
            return read;
        },
        [this, item, generation](CatalogRead read) {
            if (generation != generation_) return;  // the tree was refilled meanwhile
            ShowExpanded(item, read);
        },
        UnreadCatalog);
}

void RestorePage::ShowExpanded(QTreeWidgetItem* item, const CatalogRead& read) {
    pending_.remove(item);
    {
        const QSignalBlocker block(tree_);
        for (int i = item->childCount() - 1; i >= 0; --i)
            if (item->child(i)->data(0, Qt::UserRole).toInt() == kRestoreTagPlaceholder)
                delete item->takeChild(i);
    }
    // A read that met damage shows what it could read, and says it is not all.
    if (!read.filled || !read.message.empty()) ShowStatus(QString::fromLocal8Bit(read.message.c_str()));
    CopyChildren(*read.tree, read.below, checkTree_, item);
    MarkLoadedChildrenIncluded(checkTree_, item);
    if (item->childCount() > 0 && !item->isExpanded()) tree_->expandItem(item);
    EndLoading();
}

void RestorePage::EndLoading() {
    if (Loading()) return;
    if (!salvaging_) unsetCursor();
    UpdateButtons();
    emit loadingFinished();
}

void RestorePage::StartRestore() {
    if (Restoring() || Loading() || !catalogChosen_) return;
    engine_.SetLogFunction(WriteLog);
    RestoreParametersDialog dialog(QString::fromLocal8Bit(ReadValue("LastRestoreTo").c_str()),
                                   host_.Owner());
    // As of the tree's moment, and saying what it would write.
    if (!moment_->IsNow()) dialog.SetCutOff(moment_->Moment());
    dialog.SetPreview([this](const RestoreParameters& parameters) { return PreviewOf(parameters); });
    if (ui::RunDialog(dialog) != QDialog::Accepted) return;
    const RestoreParameters& chosen = dialog.Parameters();
    if (const std::string catalog = RestoreCatalogFor(chosen.cutOff); catalog != catalogPath_) {
        WriteLog("Restoring from the kept set %s, which holds the files as of the time chosen", catalog.c_str());
        engine_.SetCatalogPath(catalog);
    }
    engine_.SetRestoreParameters(chosen.toOriginalLocation, chosen.overwriteExisting,
                                 chosen.targetDirectory, chosen.cutOff);
    engine_.SetSkipNewerOnDisk(chosen.skipNewerOnDisk);
    engine_.SetNumericOwners(chosen.numericOwners);
    BuildRestoreSelections(checkTree_, engine_.RestoreSelections());
    RunWorker();
}

void RestorePage::RunWorker() {
    SetRestoring(true);
    statusShownByRun_ = false;
    // Widgets belong to this thread: the worker reaches the window through
    // the progress sink.
    progress_ = new RestoreProgressWindow(this);
    connect(progress_, &RestoreProgressWindow::cancelRequested, this, &RestorePage::CancelRestore);
    progress_->show();
    engine_.SetRestoreOutputs(nullptr, &statusSink_);
    engine_.SetRestoreObserver(&progress_->Counts());
    try {
        worker_ = std::thread([this] {
            // Nothing may leave the thread: that would end the process.
            bool ran = false;
            try {
                ran = engine_.RestoreRun();
            } catch (...) {
            }
            try {
                QMetaObject::invokeMethod(
                    this, [this, ran] { FinishRestore(ran); }, Qt::QueuedConnection);
            } catch (...) {
            }
        });
    } catch (const std::system_error& e) {
        WriteLog("Problem starting the restore (%s)", e.what());
        FinishRestore(false);
    }
}

void RestorePage::FinishRestore(bool ran) {
    if (worker_.joinable()) worker_.join();
    engine_.SetCatalogPath(catalogPath_);  // a restore from a kept set is over
    engine_.SetRestoreOutputs(nullptr, nullptr);
    engine_.SetRestoreObserver(nullptr);
    delete progress_;
    SetRestoring(false);
    if (ran) {
        const BackupEngine::RestoreCounts& counts = engine_.LastRestoreCounts();
        QString text = QStringLiteral("Restore %1: %2 files restored, %3 skipped, %4 failed")
                           .arg(counts.cancelled ? QStringLiteral("cancelled") : QStringLiteral("finished"))
                           .arg(counts.restored)
                           .arg(counts.skipped)
                           .arg(counts.failed);
        if (counts.cancelled) text += QStringLiteral(", %1 not reached").arg(counts.notReached);
        // What was restored stays, but the user must see that files are missing.
        if (counts.unreadable > 0)
            text += QStringLiteral("; ") + QString::fromStdString(CatalogDamagedText(counts.unreadable));
        host_.SetStatusText(text);
    } else if (const std::string& stoppedBy = engine_.LastRestoreCounts().stoppedBy; !stoppedBy.empty()) {
        const BackupEngine::RestoreCounts& counts = engine_.LastRestoreCounts();
        host_.SetStatusText(QStringLiteral("Restore stopped (%1): %2 files restored, %3 skipped, %4 failed")
                                .arg(QString::fromStdString(stoppedBy))
                                .arg(counts.restored)
                                .arg(counts.skipped)
                                .arg(counts.failed));
    } else if (!statusShownByRun_) {
        host_.SetStatusText(QStringLiteral("Restore not started: see the log"));
    }
    emit restoreFinished();
}

void RestorePage::CancelRestore() {
    if (!Restoring()) return;
    engine_.CancelRestore();
    if (progress_) progress_->ShowCancelling();
}

void RestorePage::SetRestoring(bool restoring) {
    restoring_ = restoring;
    UpdateButtons();
    runningNote_->setVisible(restoring);
}

void RestorePage::ShowStatus(const QString& text) {
    if (Restoring()) statusShownByRun_ = true;
    host_.SetStatusText(text);
}
