// The restore's side of the set's extension (docs/format.md, "The
// extension"): each row's extra entry, special files, the second names of a
// hard-linked file, and the data ranges of a sparse file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "engine/restore/range_placer.h"
#include "engine/restore/restore_queue.h"
#include "engine/restore/restore_run.h"
#include "engine/set/backup_set_names.h"
#include "engine/set/deletion_entries.h"
#include "engine/set/stored_layout.h"
#include "platform/file_metadata.h"
#include "platform/system_error.h"
#include "recordstore/cmydb.h"

namespace {

// None, and a value outside the list, give None.
platform::SpecialKind KindOf(SpecialType type) {
    switch (type) {
        case SpecialType::Fifo: return platform::SpecialKind::Fifo;
        case SpecialType::CharacterDevice: return platform::SpecialKind::CharacterDevice;
        case SpecialType::BlockDevice: return platform::SpecialKind::BlockDevice;
        case SpecialType::Socket: return platform::SpecialKind::Socket;
        case SpecialType::None: break;
    }
    return platform::SpecialKind::None;
}

bool IsDevice(SpecialType type) {
    return type == SpecialType::CharacterDevice || type == SpecialType::BlockDevice;
}

}  // namespace

// The position is kept in index_ and within_ between calls, so the stream may come in pieces of
// any size. With ranges of 4 bytes at offset 0 and 6 bytes at offset 100, a first call with 7
// bytes writes 4 at 0 and 3 at 100; the next call goes on at 103.
bool RangePlacer::Write(const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // Steps over full ranges and also over those of length 0. As this is done only when there
        // are bytes left to place, a stream that ends exactly with the last range succeeds, and
        // one byte more fails.
        while (index_ < ranges_.size() && within_ == ranges_[index_].length) {
            ++index_;
            within_ = 0;
        }
        if (index_ == ranges_.size()) return false;
        const DataRange& range = ranges_[index_];
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, range.length - within_));
        if (!out_.WriteAt(bytes, piece, static_cast<int64_t>(range.offset + within_))) return false;
        within_ += piece;
        bytes += piece;
        length -= piece;
    }
    return true;
}

// A set without an extra table, or one that cannot be read, restores as
// the format without the extension says.
bool RestoreRun::OpenExtraForRestore() {
    // An earlier table is dropped first, so after any failure below the pointer is null, which
    // ExtraEntryOf takes as no extra entries.
    extraTable_.reset();
    std::string path;
    if (!ExtraPathBesideCatalog(catalogPath_, path) || !platform::IsRegularFile(path)) return true;
    auto table = std::make_unique<CMyDB>();
    try {
        if (table->OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ) && HasExtraLayout(*table)) {
            extraTable_ = std::move(table);
            return true;
        }
        Log("Problem opening the extra table (%s, %s); owners and attributes are not restored", path.c_str(),
            table->IsDBOpen() ? "the table is not an extra table" : table->GetErrMsg());
    } catch (const std::exception& e) {
        Log("Problem opening the extra table (%s, %s); owners and attributes are not restored", path.c_str(),
            e.what());
    }
    return true;
}

// Null means that the row is restored without extras, be it that there is no table, no entry or an
// entry that could not be read. The scan's answer is used where it has one; only Unknown leads to
// a lookup in the table.
std::shared_ptr<const ExtraEntry> RestoreRun::ExtraEntryOf(const CatalogRecord& row) {
    if (!extraTable_) return nullptr;
    if (scanExtras_) {
        std::shared_ptr<const ExtraEntry> kept;
        switch (scanExtras_->MetadataOf(row.file, row.backupDate, kept)) {
            case MetadataFound::Entry: return kept;
            case MetadataFound::None: return nullptr;
            case MetadataFound::Unknown: break;
        }
    }
    auto entry = std::make_shared<ExtraEntry>();
    std::string error;
    try {
        if (FindExtraEntry(*extraTable_, row.file, row.backupDate, *entry, error)) return entry;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // A lookup that fails without an error text just found no entry, which is not worth a line.
    if (!error.empty()) Log("Problem reading the extra entry of %s (%s)", row.file.c_str(), error.c_str());
    return nullptr;
}

// The mode is in the upper 16 bits of the attributes: 0x81A40000 gives 0644, as the mask drops the
// file type and any sign bits. The result -1 tells Apply to leave the permission bits alone; it is
// also given when the stored bits are 0.
int RestoreRun::ExactModeOf(const CatalogRecord& row, const ExtraEntry* extra) const {
    if (!extra || !metadata_.AsRoot()) return -1;
    const int mode = (row.attributes >> 16) & 07777;
    return mode == 0 ? -1 : mode;
}

bool RestoreRun::DataRowOf(const CatalogRecord& row, const ExtraEntry* extra, CatalogRecord& data) {
    std::string why;
    if (StoredDataRowOf(row, extra, data, why)) return true;
    Log("Problem restoring %s: %s", row.file.c_str(), why.c_str());
    return false;
}

// A device node needs root; a user's restore leaves it out with one line
// for all of them.
RestoreRun::RestoreOutcome RestoreRun::RestoreSpecialVersion(const CatalogRecord& row, const TargetPath& target,
                                                             const ExtraEntry& extra) {
    // Restored from PrepareTarget means that the work can go on; any other outcome is final for
    // this row.
    const platform::DirectoryHandle* directory = nullptr;
    bool exists = false;
    if (const RestoreOutcome ready = PrepareTarget(row, target, directory, exists); ready != RestoreOutcome::Restored)
        return ready;
    if (directory->Descriptor() < 0) {
        metadata_.NoteShareLeftOut();
        return RestoreOutcome::Skipped;
    }
    const unsigned mode = static_cast<unsigned>(row.attributes >> 16) & 07777u;
    // The file is made under a temporary name and gets its mode, owner and attributes there, so
    // the target name appears only when Commit finds it complete.
    TemporaryTarget made(*directory);
    int error = made.CreateSpecial(KindOf(extra.type), mode, extra.device);
    // Only a device counts as left out here. The same error for a fifo or a socket is a failure of
    // that row.
    if (error == EPERM && IsDevice(extra.type)) {
        metadata_.NoteDeviceLeftOut(error);
        return RestoreOutcome::Skipped;
    }
    if (error == 0) {
        // In a user's restore this is the only call that sets the mode, since ExactModeOf then
        // gives -1. As root, Apply sets it again after the change of owner.
        platform::SetModeAt(*directory, made.Name(), mode);  // whatever the umask took
        metadata_.Apply(*directory, made.Name(), extra, ExactModeOf(row, &extra));
        error = made.Commit(target.name, row.accessDate, row.modifyDate, false);
    }
    if (error != 0) {
        Log("Problem creating special file: %s (%u, %s)", target.display.c_str(), static_cast<unsigned>(error),
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return RestoreOutcome::Failed;
    }
    return RestoreOutcome::Restored;
}

// Works from the last noted directory to the first, so one noted after its parent is finished
// before the parent's owner and attributes change.
void RestoreRun::ApplyDirectoryExtras() {
    for (auto at = directoryExtras_.rbegin(); at != directoryExtras_.rend(); ++at) {
        std::vector<std::string> names = at->target.directories;
        // The directory's own name joins the path, so that the handle is the directory itself,
        // which is what the empty name stands for in Apply. One that cannot be opened is passed
        // over.
        names.push_back(at->target.name);
        if (const platform::DirectoryHandle* directory = restorePlaces_.Open(at->target, names, false, at->file))
            metadata_.Apply(*directory, "", *at->extra, -1);
    }
    directoryExtras_.clear();
}

// The slot must have an extra entry. The name starts as not restored, and NoteLinkOutcome changes
// that when the outcome is reported; until then no link may be made to it.
void RestoreRun::NoteFirstName(const RestoreSlot& slot, const TargetPath& target) {
    firstNames_[slot.extra->linkGroup] = FirstName{slot.row.file, restorePlaces_.Held(), target.name, false};
}

void RestoreRun::NoteLinkOutcome(const RestoreSlot& slot) {
    if (!slot.extra || slot.extra->linkGroup == 0) return;
    const auto found = firstNames_.find(slot.extra->linkGroup);
    // Only the name noted as the first of its group counts. The outcome of another name of the
    // group must not mark the first as restored.
    if (found == firstNames_.end() || found->second.restored || found->second.file != slot.row.file) return;
    found->second.restored = static_cast<RestoreOutcome>(slot.outcome) == RestoreOutcome::Restored;
}

// The second name of a file is linked to the first name this run restored,
// so the two stay one file; where they cannot be linked (another file
// system) the bytes are written again.
bool RestoreRun::LinkToFirstName(const RestoreSlot& slot, const TargetPath& target, RestoreQueue& queue,
                                 RestoreOutcome& outcome) {
    // False means that no link was made and the caller has to restore the bytes of this name; true
    // means that the row is finished, with its result in outcome.
    const auto found = firstNames_.find(slot.extra->linkGroup);
    if (found == firstNames_.end()) return false;
    // The first name's outcome is known once it is reported.
    if (!found->second.restored) queue.Drain();
    // Still not restored after the queue has drained: there is nothing to link to.
    if (!found->second.restored) return false;
    const CatalogRecord& row = slot.row;
    const platform::DirectoryHandle* directory = nullptr;
    bool exists = false;
    // The target cannot be used, so writing the bytes would not help either; the row ends with
    // this outcome.
    if (const RestoreOutcome ready = PrepareTarget(row, target, directory, exists); ready != RestoreOutcome::Restored) {
        outcome = ready;
        return true;
    }
    TemporaryTarget made(*directory);
    // Outcome is left untouched here, because the caller goes on with the ordinary restore.
    if (made.CreateHardLink(*found->second.directory, found->second.name) != 0) return false;
    // Kept for the Remove after Commit. If the target already is a link to the same file, the
    // rename does nothing and the temporary name would stay behind in the directory.
    const std::string hidden = made.Name();
    if (const int error = made.Commit(target.name, row.accessDate, row.modifyDate, false); error != 0) {
        Log("Problem writing file: %s (%u, %s)", target.display.c_str(), static_cast<unsigned>(error),
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        outcome = RestoreOutcome::Failed;
        return true;
    }
    // Renaming a name over another name of the same file leaves both.
    directory->Remove(hidden);
    outcome = RestoreOutcome::Restored;
    return true;
}
