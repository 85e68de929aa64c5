/*
 * Lists the stored versions of one file and restores or opens the selected one. ShowFile reads the
 * history in the background and fills the list when the answer arrives; a restore runs on a worker
 * thread and comes back through Finish. Busy() covers both, and UpdateButtons must follow each
 * change to it or the buttons show a stale state. Widgets and entries_ are touched on the window's
 * thread, while the worker uses run_ and copies of what it needs.
 */
#include "ui/versions_view.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/restore/restore_places.h"
#include "engine/restore/restore_run.h"
#include "frame/log.h"
#include "platform/display_path.h"
#include "ui/dialog_helper.h"
#include "ui/restore_moment_bar.h"

namespace {

QString KindText(HistoryEntry::Kind kind) {
    switch (kind) {
    case HistoryEntry::Kind::File: return QStringLiteral("file");
    case HistoryEntry::Kind::Link: return QStringLiteral("link");
    case HistoryEntry::Kind::Directory: return QStringLiteral("directory");
    case HistoryEntry::Kind::Deleted: return QStringLiteral("deleted");
    }
    return QString();
}

// Where a restore below `directory` puts the stored path `file`: its names
// without the drive or share, as RestoreRun places them.
QString RestoredPathBelow(const QString& directory, const std::string& file) {
    std::string root, reason;
    std::vector<std::string> names;
    // A path that cannot be split gives an empty result, which the callers of StartRestore receive
    // as a failed restore.
    if (!StoredComponents(file, root, names, reason)) return QString();
    QString path = directory;
    for (const std::string& name : names) path += QLatin1Char('/') + QString::fromLocal8Bit(name.c_str());
    return path;
}

}  // namespace

VersionsView::VersionsView(SettingsFile& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      title_(new QLabel(this)),
      list_(new QTreeWidget(this)),
      restore_(new QPushButton(QStringLiteral("Restore To..."), this)),
      open_(new QPushButton(QStringLiteral("Open"), this)) {
    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("Stored"), QStringLiteral("Modified"), QStringLiteral("Size"),
                            QStringLiteral("Kind")});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(title_, 1);
    buttons->addWidget(restore_);
    buttons->addWidget(open_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(buttons);
    layout->addWidget(list_);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &VersionsView::UpdateButtons);
    connect(restore_, &QPushButton::clicked, this, &VersionsView::AskForDirectory);
    connect(open_, &QPushButton::clicked, this, &VersionsView::OpenSelected);
    // Nothing is selected yet, so this starts both buttons disabled.
    UpdateButtons();
}

VersionsView::~VersionsView() {
    // Destroying a joinable std::thread ends the process, and the worker still uses run_ and this
    // object, so closing the view waits for a running restore.
    if (worker_.joinable()) worker_.join();
}

void VersionsView::SetCatalog(const std::string& catalogPath) {
    catalog_ = catalogPath;
    ++generation_;
    file_.clear();
    entries_.clear();
    list_->clear();
    title_->clear();
    UpdateButtons();
}

void VersionsView::ShowFile(const std::string& file) {
    if (catalog_.empty()) return;
    file_ = file;
    title_->setText(QString::fromLocal8Bit(platform::DisplayPathOf(file).c_str()));
    list_->clear();
    entries_.clear();
    loading_ = true;
    UpdateButtons();
    // Each read remembers the number it was started with, which lets a late answer be told from
    // the current one.
    const int generation = ++generation_;
    struct Read {
        bool ok = false;
        std::string error;
        std::vector<HistoryEntry> entries;
    };
    // The background read gets its own copy, since SetCatalog may change catalog_ meanwhile.
    const std::string catalog = catalog_;
    reads_.Run<Read>(
        this,
        [catalog, file] {
            Read read;
            read.ok = HistoryOf(catalog, file, read.entries, read.error);
            return read;
        },
        [this, generation](Read read) {
            // ShowFile or SetCatalog has moved on since this read began; its entries belong to a
            // file that is no longer shown.
            if (generation != generation_) return;
            // Cleared before the first item is selected below, because UpdateButtons keeps both
            // buttons disabled while Busy() holds.
            loading_ = false;
            if (!read.ok) title_->setText(title_->text() + QStringLiteral(" (%1)").arg(read.error.c_str()));
            entries_ = std::move(read.entries);
            // Newest first: what a person looks for is usually recent.
            for (size_t i = entries_.size(); i-- > 0;) {
                const HistoryEntry& entry = entries_[i];
                auto* item = new QTreeWidgetItem(list_);
                item->setText(0, LocalFileTimeText(entry.stored));
                item->setText(1, UtcFileTimeText(entry.modified));
                item->setText(2, entry.kind == HistoryEntry::Kind::Deleted ? QString() : QString::number(entry.size));
                item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
                item->setText(3, KindText(entry.kind));
                // Rows run opposite to entries_, so each item carries its index: of three entries,
                // the top row holds 2. Selected() depends on it.
                item->setData(0, Qt::UserRole, static_cast<int>(i));
            }
            if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
            // Needed for an empty history too, where no selection change would bring the buttons
            // up to date.
            UpdateButtons();
            emit loaded();
        });
}

// The pointer leads into entries_ and dies when the list is reloaded, so callers use it at once
// and copy whatever must last longer.
const HistoryEntry* VersionsView::Selected() const {
    const QTreeWidgetItem* item = list_->currentItem();
    if (!item) return nullptr;
    const int index = item->data(0, Qt::UserRole).toInt();
    // The range check matters while list and entries are out of step, as in SetCatalog, which
    // empties entries_ before the items go.
    return index >= 0 && static_cast<size_t>(index) < entries_.size() ? &entries_[static_cast<size_t>(index)]
                                                                        : nullptr;
}

void VersionsView::UpdateButtons() {
    const HistoryEntry* entry = Selected();
    const bool restorable = entry && entry->kind != HistoryEntry::Kind::Deleted && !Busy();
    restore_->setEnabled(restorable);
    // restorable already implies a non-null entry, which makes the second test valid. Links and
    // directories can be restored but not opened.
    open_->setEnabled(restorable && entry->kind == HistoryEntry::Kind::File);
}

void VersionsView::AskForDirectory() {
    QFileDialog dialog(window(), QStringLiteral("Restore Version To"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (ui::RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    RestoreSelectedTo(dialog.selectedFiles().front());
}

void VersionsView::RestoreSelectedTo(const QString& directory) {
    StartRestore(directory, [this](const QString& file) { emit restored(file); });
}

void VersionsView::OpenSelected() {
    auto copy = std::make_unique<QTemporaryDir>();  // mode 0700: private to this user
    if (!copy->isValid()) return emit opened(QString());
    // Taken before the move below, which leaves `copy` null.
    const QString directory = copy->path();
    // QTemporaryDir deletes its directory when destroyed. Keeping it here lets the desktop's
    // program go on reading the file after this method has returned.
    openedCopies_.push_back(std::move(copy));
    StartRestore(directory, [this](const QString& file) {
        if (!file.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        emit opened(file);
    });
}

void VersionsView::StartRestore(const QString& directory, std::function<void(const QString&)> done) {
    const HistoryEntry* entry = Selected();
    // A refusal calls `done` right here, before StartRestore returns, so the caller still gets its
    // signal, with an empty path.
    if (!entry || entry->kind == HistoryEntry::Kind::Deleted || Busy()) return done(QString());
    run_ = std::make_unique<RestoreRun>(settings_);
    run_->SetLogFunction(WriteLog);
    run_->SetCatalogPath(catalog_);
    std::string target = directory.toLocal8Bit().toStdString();
    // "/tmp/" becomes "/tmp", while the length test keeps the root "/" from turning into an empty
    // target.
    if (target.size() > 1 && target.back() == '/') target.pop_back();
    run_->SetRestoreParameters(false, false, target, platform::GetLocalTime());
    run_->SetPinnedVersion(entry->stored);
    run_->RestoreSelections().Add(entry->row.file);
    // A copy, because ShowFile may replace entries_ while the worker is still running.
    const std::string file = entry->row.file;
    UpdateButtons();
    worker_ = std::thread([this, directory, file, done] {
        // A run that succeeds but restores nothing counts as a failure.
        const bool ran = run_->Run() && run_->LastRestoreCounts().restored > 0;
        const QString restored = ran ? RestoredPathBelow(directory, file) : QString();
        // Queued to the window's thread, since Finish touches widgets and joins the worker, and a
        // thread cannot join itself.
        QMetaObject::invokeMethod(this, [this, restored, done] { Finish(restored, done); }, Qt::QueuedConnection);
    });
    // worker_ is joinable from here on, so Busy() holds and both buttons stay disabled until
    // Finish.
    UpdateButtons();
}

void VersionsView::Finish(const QString& file, const std::function<void(const QString&)>& done) {
    // The join comes first: it makes Busy() false and guarantees that the worker no longer uses
    // run_, which is freed next. `done` runs last, so its receiver may start another restore.
    if (worker_.joinable()) worker_.join();
    run_.reset();
    UpdateButtons();
    done(file);
}
