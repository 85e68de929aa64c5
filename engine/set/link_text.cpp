/*
 * Gathers a link's text by taking the row with the same record id from one blob file after
 * another, until the catalog row's compressedSize bytes are joined. The text is returned only as
 * complete when every byte was found; after a failure it may still hold the parts joined so far.
 */
#include "engine/set/link_text.h"

#include <exception>

#include "engine/set/backup_set_names.h"
#include "engine/set/catalog_schema.h"
#include "recordstore/cmydb.h"

namespace {

// Far above any link text a file system gives (4096 on Linux).
constexpr uint64_t kLongestLinkText = 1 << 20;

}  // namespace

bool ReadLinkText(const std::string& catalogPath, const CatalogRecord& row, std::string& text,
                  std::string& error) {
    text.clear();
    // The size is checked before any blob file opens, so it bounds the loop and the memory. Parts
    // are joined as stored, so a compressed row cannot be read here.
    if (row.compressedSize > kLongestLinkText || row.compressed != 0) {
        error = "not a link text";
        return false;
    }
    try {
        // With compressedSize 10 and parts of 6 and 4 bytes, files n and n + 1 are read. A size of
        // 0 opens no file and succeeds with an empty text.
        for (int32_t number = row.blobNumber; text.size() < row.compressedSize; ++number) {
            std::string path;
            CMyDB blobs;
            if (!BlobPathBesideCatalog(catalogPath, number, path) ||
                !blobs.OpenDB(path.c_str(), DB_MODE_SHARED | DB_MODE_READ)) {
                error = "blob file " + std::to_string(number) + " does not open";
                return false;
            }
            const int32_t recId = row.recId;
            if (!blobs.GetEqual(kBlobRecIdField, &recId)) {
                error = "no blob row " + std::to_string(recId) + " in " + path;
                return false;
            }
            const int size = blobs.GetChunkSize(kBlobDataField);
            // An empty part would bring the loop no nearer its end, and an oversized one is
            // refused before its buffer is allocated.
            if (size <= 0 || text.size() + static_cast<uint64_t>(size) > row.compressedSize) {
                error = "the blob rows do not hold " + std::to_string(row.compressedSize) + " bytes";
                return false;
            }
            std::string part(static_cast<size_t>(size), '\0');
            if (!blobs.GotoChunkPos(kBlobDataField) || !blobs.GetChunk(part.data(), size, kBlobDataField)) {
                error = blobs.GetErrMsg();
                return false;
            }
            text += part;
        }
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
    return true;
}
