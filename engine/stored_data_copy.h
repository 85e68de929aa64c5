// Copies the stored bytes of one file version from its blob row to an open
// file: raw, or inflated when the catalog row says they are a zlib stream.
#pragma once

#include <string>

#include "engine/catalog_record.h"
#include "platform/file_system.h"

class CMyDB;

// Bytes read and written in one piece.
inline constexpr int kRestorePieceSize = 32768;

enum class CopyResult {
    Done,
    ShortData,    // the blob row holds fewer bytes than the catalog row says
    DamagedData,  // the compressed stream is damaged or ends early
    ReadFailed,   // the blob file could not be read
    WriteFailed,  // the target could not be written (out.Error() tells why)
};

// `blobs` stands on the blob row of `row`. Writes the file's bytes to `out`
// and returns Done, or what went wrong with `detail` saying more. Reads the
// chunk field in pieces; nothing else may use `blobs` meanwhile.
CopyResult CopyStoredData(CMyDB& blobs, const CatalogRecord& row, platform::File& out,
                          std::string& detail);
