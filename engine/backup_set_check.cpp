/*
 * Checks a catalog and the blob files beside it, and returns one line of text for each problem, so
 * an empty list means that none was found. The catalog is read first into rows; these give the
 * blob numbers to look at, and each blob file becomes a map of RecId to chunk length that the rows
 * are compared with. The table check reports damage in the file itself and hands each record image
 * to a visitor, which collects the rows. The comparison runs from catalog to blobs, so a blob row
 * that no catalog row names is not reported.
 */
#include "engine/backup_set_check.h"

#include <cstring>
#include <map>
#include <set>

#include "engine/backup_set_names.h"
#include "engine/catalog_schema.h"
#include "platform/file_system.h"
#include "recordstore/table_check.h"

namespace {

// A blob row's record image: RecId, then the chunk field (first segment, length).
constexpr int kBlobRecordSize = 12;

// The columns of a catalog row that the comparison needs, copied out because the record image is
// only read inside the visitor.
struct CatalogRow {
    std::string file;
    int32_t recId;
    int32_t blobNumber;
    uint64_t compressedSize;
};

void AddProblems(std::vector<std::string>& problems, const std::string& path,
                 const std::vector<std::string>& found) {
    for (const std::string& line : found) problems.push_back(path + ": " + line);
}

std::vector<CatalogRow> CheckCatalog(const std::string& path, std::vector<std::string>& problems) {
    std::vector<CatalogRow> rows;
    bool wrongLayout = false;
    const auto visit = [&](const unsigned char* image, int size) {
        // The copy below needs an image of exactly this size. Records of another size are skipped,
        // and one line after the scan tells of them all.
        if (size != static_cast<int>(sizeof(CatalogEntry))) {
            wrongLayout = true;
            return;
        }
        CatalogEntry entry;
        std::memcpy(&entry, image, sizeof entry);
        // A name that fills the whole field has no terminating zero, so the length is bounded by
        // the field.
        rows.push_back({std::string(entry.file, strnlen(entry.file, sizeof entry.file)), entry.recId,
                        entry.blobNumber, entry.compressedSize});
    };
    AddProblems(problems, path, recordstore::CheckTable(path.c_str(), visit));
    if (wrongLayout) problems.push_back(path + ": records are not catalog rows");
    return rows;
}

// RecId to the length of its "Data" chunk, for one blob file.
std::map<int32_t, int32_t> CheckBlobFile(const std::string& path, std::vector<std::string>& problems) {
    std::map<int32_t, int32_t> blobs;
    std::vector<int32_t> duplicated;
    bool wrongLayout = false;
    const auto visit = [&](const unsigned char* image, int size) {
        if (size != kBlobRecordSize) {
            wrongLayout = true;
            return;
        }
        int32_t recId, length;
        // RecId is bytes 0 to 3 and the length is bytes 8 to 11; the first segment in bytes 4 to 7
        // is not needed here.
        std::memcpy(&recId, image, 4);
        std::memcpy(&length, image + 8, 4);
        // The first length seen for a RecId stays in the map, and that is the one compared with
        // the catalog.
        if (!blobs.emplace(recId, length).second) duplicated.push_back(recId);
    };
    AddProblems(problems, path, recordstore::CheckTable(path.c_str(), visit));
    if (wrongLayout) problems.push_back(path + ": records are not blob rows");
    for (int32_t recId : duplicated)
        problems.push_back(path + ": RecId " + std::to_string(recId) + " is stored more than once");
    return blobs;
}

void CheckRowsAgainstBlobs(const std::vector<CatalogRow>& rows, int32_t number, const std::string& blobPath,
                           const std::map<int32_t, int32_t>& blobs, std::vector<std::string>& problems) {
    for (const CatalogRow& row : rows) {
        if (row.blobNumber != number) continue;
        const std::string what = "catalog row " + row.file + " (RecId " + std::to_string(row.recId) + ")";
        // The stored length is signed: a negative one turns into a huge unsigned number in the
        // comparison below and so is reported as a mismatch.
        const auto found = blobs.find(row.recId);
        if (found == blobs.end()) {
            problems.push_back(what + ": no blob row in " + blobPath);
        } else if (static_cast<uint64_t>(found->second) != row.compressedSize) {
            problems.push_back(what + ": CompressedSize " + std::to_string(row.compressedSize) +
                               " but the blob row in " + blobPath + " holds " +
                               std::to_string(found->second) + " bytes");
        }
    }
}

}  // namespace

std::vector<std::string> CheckBackupSet(const std::string& catalogPath) {
    std::vector<std::string> problems;
    if (!platform::IsRegularFile(catalogPath)) return {catalogPath + ": no catalog file"};
    const std::vector<CatalogRow> rows = CheckCatalog(catalogPath, problems);
    std::set<int32_t> numbers;
    // Points into rows, which must not change while this map is in use.
    std::map<int32_t, const CatalogRow*> byRecId;
    for (const CatalogRow& row : rows) {
        numbers.insert(row.blobNumber);
        const auto [earlier, fresh] = byRecId.emplace(row.recId, &row);
        if (!fresh)
            problems.push_back(catalogPath + ": RecId " + std::to_string(row.recId) + " is given to " +
                               earlier->second->file + " and to " + row.file);
    }
    // Blob files a stopped run started after the last one the catalog names.
    std::string path;
    // If the rows name blob files 1 and 2, this tries 3, 4 and so on up to the first number
    // without a file. An empty catalog starts at 1.
    for (int32_t next = numbers.empty() ? 1 : *numbers.rbegin() + 1;
         BlobPathBesideCatalog(catalogPath, next, path) && platform::IsRegularFile(path); ++next)
        numbers.insert(next);
    for (const int32_t number : numbers) {
        if (!BlobPathBesideCatalog(catalogPath, number, path)) {
            problems.push_back(catalogPath + ": the name holds no \"catalog.\" to find its blob files by");
            break;
        }
        if (!platform::IsRegularFile(path)) {
            problems.push_back(path + ": missing, but catalog rows refer to it");
            // With an empty map, each row that refers to the missing file gets its own line as
            // well.
            std::map<int32_t, int32_t> none;
            CheckRowsAgainstBlobs(rows, number, path, none, problems);
            continue;
        }
        // The blob file is read while the arguments are made, so its own problems come before
        // those of the rows.
        CheckRowsAgainstBlobs(rows, number, path, CheckBlobFile(path, problems), problems);
    }
    return problems;
}
