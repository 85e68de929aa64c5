// The blob files a restore reads, found beside the catalog it reads.
#include <exception>

#include "engine/restore/restore_run.h"
#include "engine/set/backup_set_names.h"

RestoreRun::~RestoreRun() {
    if (!blobStore_.IsDBOpen()) return;
    try {
        blobStore_.CloseDB();
    } catch (const std::exception&) {
        // Read only: nothing of the set is lost.
    }
}

bool RestoreRun::OpenBlobForRestore(int32_t number) {
    if (number == openBlobNumber_ && blobStore_.IsDBOpen()) return true;
    if (blobStore_.IsDBOpen()) blobStore_.CloseDB();
    openBlobNumber_ = number;
    std::string path;
    if (!BlobPathBesideCatalog(catalogPath_, number, path)) {
        Log("Odd blob file name (%s)", catalogPath_.c_str());
        return false;
    }
    if (!blobStore_.OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
        Log("problem opening backup file (%s, %s)", path.c_str(), blobStore_.GetErrMsg());
        return false;
    }
    return true;
}
