// Writing one chosen version: a file from its stored bytes, a link from its
// text, a directory's own row; and reading the stored bytes for it.
#include <cerrno>
#include <system_error>

#include "engine/restore/restore_queue.h"
#include "engine/restore/restore_run.h"
#include "engine/restore/range_placer.h"
#include "engine/set/stored_data_copy.h"
#include "engine/set/stored_layout.h"
#include "platform/system_error.h"

namespace {

// A restored file gets the permission bits it was stored with, so a private
// file stays private; the owner may always read and write it, since the
// read-only attribute is not restored. Rows without permission bits (files
// stored from a share) get the default of a new file.
unsigned RestoredFileMode(uint32_t attributes, unsigned defaultMode) {
    const unsigned permissions = (attributes >> 16) & 0777u;
    return permissions == 0 ? defaultMode : (permissions | 0600u);
}

// A directory keeps its sticky and set-group bits; a set-user bit means
// nothing on a directory.
unsigned RestoredDirectoryMode(uint32_t attributes) { return (attributes >> 16) & 03777u; }

// The longest text a symbolic link holds on Linux.
constexpr uint64_t kMaxLinkText = 4095;

// Collects what is written to it: the stored text of a link.
class TextFile final : public platform::File {
public:
    explicit TextFile(std::string& text) : text_(text) {}
    int64_t Read(void*, size_t) override { return 0; }
    bool Write(const void* buffer, size_t count) override {
        if (text_.size() + count > kMaxLinkText) {
            error_ = ENAMETOOLONG;
            return false;
        }
        text_.append(static_cast<const char*>(buffer), count);
        return true;
    }
    int64_t Seek(int64_t, platform::SeekOrigin) override { return Position(); }
    int64_t Position() override { return static_cast<int64_t>(text_.size()); }
    int64_t Length() override { return Position(); }
    bool Truncate(int64_t) override { return false; }
    bool Sync() override { return true; }
    bool SetTimes(platform::FileTime, platform::FileTime) override { return true; }
    bool TryLock(bool) override { return false; }
    bool Close() override { return true; }

private:
    std::string& text_;
};

}  // namespace

RestoreRun::RestoreOutcome RestoreRun::WriteRestoredFile(const CatalogRecord& row,
                                                             RestoreFileJob& job, bool onWorker,
                                                             const ExtraEntry* extra) {
    CatalogRecord data;
    if (!DataRowOf(row, extra, data)) return RestoreOutcome::Failed;
    const unsigned mode = RestoredFileMode(row.attributes, defaultFileMode_);
    TemporaryTarget written(*job.directory);
    if (const int error = written.Create(mode, (mode & ~keptModeBits_) != 0); error != 0) {
        Log("Problem opening file: %s (%u, %s)", job.display.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        if (error == EMFILE || error == ENFILE)
            throw std::system_error(error, std::generic_category(), "no file handle left");
        return RestoreOutcome::Failed;
    }
    platform::File& out = written.File();
    // The data ranges of a sparse file go to their places; the holes
    // between them are never written.
    RangePlacer placer(out, StoresDataRanges(row) ? extra->dataRanges : std::vector<DataRange>{});
    const DataSink sink =
        StoresDataRanges(row)
            ? DataSink([&placer](const void* bytes, size_t length) { return placer.Write(bytes, length); })
            : DataSink([&out](const void* bytes, size_t length) { return out.Write(bytes, length); });
    CopyReport report;
    if (!job.streamed) {
        report = CopyGatheredData(data, job.stored, sink);
    } else if (onWorker) {
        std::unique_ptr<BlobFilesOfCatalog> reader = TakeBlobReader();
        report = ReadStoredData(data, reader->Opener(), sink);
        GiveBackBlobReader(std::move(reader));
    } else {
        report = ReadStoredData(
            data, [this](int32_t number, std::string& error) { return OpenRestoreBlob(number, error); }, sink);
    }
    if (!report.Ok()) {
        LogCopyFailure(row, report, out.Error(), job.display);
        return RestoreOutcome::Failed;
    }
    if (StoresDataRanges(row) && !out.Truncate(static_cast<int64_t>(row.fileSize))) {
        Log("Problem writing file: %s (%u, %s)", job.display.c_str(), out.Error(),
            platform::ErrorMessage(static_cast<uint32_t>(out.Error())).c_str());
        return RestoreOutcome::Failed;
    }
    if (extra) metadata_.Apply(*job.directory, written.Name(), *extra, ExactModeOf(row, extra));
    // Replacing a file: its old contents must not give way to an unwritten one.
    int error = written.Commit(job.name, row.accessDate, row.modifyDate, job.exists, !job.fresh);
    if (error == EEXIST && job.fresh) {
        // The run made something at this name after all: as if looked up first.
        platform::FileInfo existing;
        if (job.directory->Stat(job.name, existing) == 0 &&
            existing.type == platform::EntryType::Directory) {
            Log("Problem opening file: %s (%u, %s)", job.display.c_str(), EISDIR,
                platform::ErrorMessage(EISDIR).c_str());
            return RestoreOutcome::Failed;
        }
        if (!overwriteExisting_) return RestoreOutcome::Skipped;
        error = written.Replace(job.name);
    }
    if (error != 0) {
        Log("Problem writing file: %s (%u, %s)", job.display.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return RestoreOutcome::Failed;
    }
    return RestoreOutcome::Restored;
}

RestoreRun::RestoreOutcome RestoreRun::RestoreLinkVersion(RestoreSlot& slot, const TargetPath& target,
                                                          RestoreQueue& queue) {
    const CatalogRecord& row = slot.row;
    const ExtraEntry* extra = slot.extra.get();
    if (row.fileSize == 0 || row.fileSize > kMaxLinkText) {
        Log("Problem restoring %s: a link text of %I64u bytes cannot be made", row.file.c_str(),
            static_cast<unsigned long long>(row.fileSize));
        return RestoreOutcome::Failed;
    }
    const platform::DirectoryHandle* directory = restorePlaces_.OpenParent(target, row.file);
    if (!directory) return RestoreOutcome::Failed;
    // As for a file: in a directory the run made, the name is free unless
    // the run used it, and the rename into place tells if it did. A look
    // here would wait for the directory's lock, which the workers' new files
    // take.
    const std::string key = TargetKey(target, target.directories.size() + 1);
    const bool fresh = restorePlaces_.HeldIsFresh() && !restorePlaces_.IsNoted(key);
    bool exists = false;
    if (!fresh) {
        if (const RestoreOutcome ready = PrepareTarget(row, target, directory, exists);
            ready != RestoreOutcome::Restored)
            return ready;
    }
    if (!PositionBlobRow(row)) return RestoreOutcome::Failed;
    std::string text;
    TextFile out(text);
    if (!CopyVersionData(row, out, target.display)) return RestoreOutcome::Failed;
    if (text.find('\0') != std::string::npos) {
        Log("Problem restoring %s: its link text holds a NUL byte", row.file.c_str());
        return RestoreOutcome::Failed;
    }
    if (queue.Threaded() && directory->IsLocal()) {
        // Made by a worker; noted as a restored link when it is reported.
        auto job = std::make_unique<RestoreFileJob>();
        job->directory = restorePlaces_.Held();
        job->name = target.name;
        job->display = target.display;
        job->key = key;
        job->fresh = fresh;
        job->link = true;
        job->linkText = std::move(text);
        job->target = target;
        slot.job = std::move(job);
        return RestoreOutcome::Restored;
    }
    const RestoreOutcome outcome = MakeRestoredLink(row, *directory, target.name, target.display, text, extra, fresh);
    if (outcome == RestoreOutcome::Restored) restorePlaces_.NoteRestoredLink(target);
    return outcome;
}

RestoreRun::RestoreOutcome RestoreRun::MakeRestoredLink(const CatalogRecord& row,
                                                        const platform::DirectoryHandle& directory,
                                                        const std::string& name, const std::string& display,
                                                        const std::string& text, const ExtraEntry* extra,
                                                        bool fresh) {
    // The text is data: nothing is resolved from it.
    TemporaryTarget made(directory);
    int error = made.CreateLink(text);
    if (error == 0 && extra) metadata_.Apply(directory, made.Name(), *extra, -1);
    if (error == 0) error = made.Commit(name, row.accessDate, row.modifyDate, false, !fresh);
    if (error == EEXIST && fresh) {
        // The run made something at this name after all: as if looked up first.
        platform::FileInfo existing;
        if (directory.Stat(name, existing) == 0 && existing.type == platform::EntryType::Directory) {
            Log("Problem opening file: %s (%u, %s)", display.c_str(), EISDIR, platform::ErrorMessage(EISDIR).c_str());
            return RestoreOutcome::Failed;
        }
        if (!overwriteExisting_) return RestoreOutcome::Skipped;
        error = made.Replace(name, false);
    }
    if (error != 0) {
        Log("Problem creating link: %s (%u, %s)", display.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
        return RestoreOutcome::Failed;
    }
    return RestoreOutcome::Restored;
}

RestoreRun::RestoreOutcome RestoreRun::RestoreDirectoryVersion(const CatalogRecord& row,
                                                                   const TargetPath& target,
                                                                   std::shared_ptr<const ExtraEntry> extra) {
    std::vector<std::string> names = target.directories;
    names.push_back(target.name);
    if (!restorePlaces_.Open(target, names, true, row.file)) return RestoreOutcome::Failed;
    // After everything inside it, so that its default ACL is no file's;
    // its mode and times come last of all (RestorePlaces::Finish).
    if (extra && (overwriteExisting_ || restorePlaces_.HeldIsFresh()))
        directoryExtras_.push_back({target, row.file, std::move(extra)});
    restorePlaces_.NoteDirectoryRow(target, RestoredDirectoryMode(row.attributes), row.accessDate,
                                    row.modifyDate);
    return RestoreOutcome::Directory;
}

std::unique_ptr<BlobFilesOfCatalog> RestoreRun::TakeBlobReader() {
    {
        std::lock_guard<std::mutex> lock(blobReadersMutex_);
        if (!blobReaders_.empty()) {
            std::unique_ptr<BlobFilesOfCatalog> reader = std::move(blobReaders_.back());
            blobReaders_.pop_back();
            return reader;
        }
    }
    return std::make_unique<BlobFilesOfCatalog>(catalogPath_);
}

void RestoreRun::GiveBackBlobReader(std::unique_ptr<BlobFilesOfCatalog> reader) {
    std::lock_guard<std::mutex> lock(blobReadersMutex_);
    blobReaders_.push_back(std::move(reader));
}

CMyDB* RestoreRun::OpenRestoreBlob(int32_t number, std::string& error) {
    if (OpenBlobForRestore(number) && blobStore_.IsDBOpen()) return &blobStore_;
    error = "blob file " + std::to_string(number) + " cannot be opened";
    return nullptr;
}

bool RestoreRun::CopyVersionData(const CatalogRecord& row, platform::File& out,
                                   const std::string& target) {
    const CopyReport report = CopyStoredData(
        row, [this](int32_t number, std::string& error) { return OpenRestoreBlob(number, error); },
        out);
    if (report.Ok()) return true;
    LogCopyFailure(row, report, out.Error(), target);
    return false;
}

void RestoreRun::LogCopyFailure(const CatalogRecord& row, const CopyReport& report,
                                  int writeError, const std::string& target) {
    if (report.result == CopyResult::WriteFailed)
        Log("Problem writing file: %s (%u, %s)", target.c_str(), writeError,
            platform::ErrorMessage(static_cast<uint32_t>(writeError)).c_str());
    else
        Log("%s", CopyFailureText(row, report).c_str());
}
