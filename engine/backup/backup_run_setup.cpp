// Setting up a backup run: the job, its sources, and closing the set.
#include "engine/backup/backup_run.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>

#include "frame/text_utils.h"
#include "platform/program_paths.h"

namespace {

// Words of `text` split at spaces, tabs and commas.
void AddWordsInUpperCase(const std::string& text, StringList& list) {
    std::string word;
    for (const char c : text + " ") {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!word.empty()) list.Add(UpperCase(word));
            word.clear();
        } else {
            word += c;
        }
    }
}

// KELDRA_TEST_BLOB_ROW_LIMIT lowers the bytes per blob row so that tests
// make chains of several parts with small files; never for normal use.
uint64_t BlobRowLimitFromEnvironment() {
    const char* text = std::getenv("KELDRA_TEST_BLOB_ROW_LIMIT");
    if (!text || !*text) return kBlobRowLimit;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end && *end == '\0' && value > 0 && value < kBlobRowLimit ? value : kBlobRowLimit;
}

}  // namespace

BackupRun::BackupRun(SettingsFile& settings)
    : settings_(settings), blobRowLimit_(BlobRowLimitFromEnvironment()) {
    backupDirectory_ = platform::ProgramDirectory();
    AddWordsInUpperCase("cab,gz,jar,zip", noCompression_);
}

BackupRun::~BackupRun() { CloseStores(); }

void BackupRun::SetBackupDirectory(const std::string* directory) {
    backupDirectory_ = directory ? *directory : platform::ProgramDirectory();
}

void BackupRun::ClearSources() {
    sources_.clear();
    sources_.shrink_to_fit();
    unusableSelections_.clear();
}

void BackupRun::AddUnusableSelection(const std::string& text) { unusableSelections_.push_back(text); }

int BackupRun::AddSource(int32_t driveId, const std::string& sharePath,
                            const std::string& relativePath, const std::string& user,
                            const std::string& password) {
    if (sources_.size() % 10 == 0) sources_.reserve(sources_.size() + 10);
    sources_.push_back(BackupSource{driveId, sharePath, relativePath, user, password});
    return static_cast<int>(sources_.size()) - 1;
}

void BackupRun::CloseStores() {
    EndListingTests();
    for (CMyDB* store : {&blobStore_, &extra_, &catalog_}) {
        if (!store->IsDBOpen()) continue;
        // Closing writes the header, which fails like any write; the store
        // is closed afterwards either way.
        try {
            store->CloseDB();
        } catch (const std::exception& failure) {
            Log("Problem closing the backup set (%s)", failure.what());
            // The blob file returns to its last checkpoint: so must the
            // catalog, or it would name blob rows that are gone.
            if (store == &blobStore_) extra_.DiscardChanges();
            if (store != &catalog_) catalog_.DiscardChanges();
        }
    }
}

void BackupRun::StopRun(const std::string& why) {
    if (failureReason_.empty()) failureReason_ = why;
    stopped_ = true;
    CloseStores();
}

void BackupRun::StopRunFor(const std::string& reason) {
    if (stopReason_.empty()) stopReason_ = reason;
    if (!stopped_) StopRun();
}

bool BackupRun::StopsOnOpenError(int error) {
    if (error != EMFILE && error != ENFILE) return false;
    StopRunFor(error == EMFILE ? "too many open files" : "too many open files in the system");
    return true;
}

bool BackupRun::StopsOnTaskFailure(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        Log("Problem allocating memory (BackupFile)");
        StopRunFor("out of memory");
    }
    return true;
}
