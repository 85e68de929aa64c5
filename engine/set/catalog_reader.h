// Reads the rows of a catalog in key order from a starting prefix, for
// browsing and restoring. The catalog is opened read-only, shared with a
// backup run that may be writing to it. A failure of the file below, or a
// node or row that cannot be loaded, ends the reading with Failed() set: a
// caller must ask, or a damaged catalog looks like a smaller one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/set/catalog_record.h"
#include "engine/set/text_sink.h"
#include "frame/log.h"

class CMyDB;

class CatalogReader {
public:
    CatalogReader();
    ~CatalogReader();
    CatalogReader(const CatalogReader&) = delete;
    CatalogReader& operator=(const CatalogReader&) = delete;

    // Opens the catalog; false with Error() the store's text (or a note that
    // the file is no catalog).
    bool Open(const std::string& path);
    // Positions on the first row whose key is not less than `prefix` (the
    // first row for an empty one) and copies it; false when there is none.
    bool Seek(const std::string& prefix, CatalogRecord& row);
    // The next row in key order; false at the end.
    bool Next(CatalogRecord& row);
    void Close();
    // How many leading characters of a path the catalog key holds.
    int KeyLength() const { return keyLength_; }
    // Whether reading stopped on a failure rather than at the end.
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // After a failure: how many rows a full pass in key order cannot reach
    // (the record count less the rows read before the damage; at least 1).
    // Moves the reading position.
    int64_t UnreadableRows();

private:
    // Runs `fetch` to fill a row image and decodes it into `row`. False when
    // fetch finds no row, or when it throws (then Failed() and Error() tell).
    bool FetchRow(const std::function<bool(unsigned char* image)>& fetch, CatalogRecord& row);

    std::unique_ptr<CMyDB> db_;
    std::string error_;
    bool failed_ = false;
    int keyLength_ = kCatalogFileWidth;
};

// "problem opening catalog file (%s, %s)" with the path and the reader's
// error: shown in `status` (when given) and logged.
void ReportCatalogOpenFailure(LogFunction log, TextSink* status, const std::string& path,
                              const std::string& error);
