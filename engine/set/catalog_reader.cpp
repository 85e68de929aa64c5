#include "engine/set/catalog_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/file_system.h"
#include "recordstore/cmydb.h"

namespace {

// Read-only, while others may read and write the file.
constexpr int kBrowseMode = DB_MODE_SHARED | DB_MODE_READ;

}  // namespace

namespace {

// Whether the file begins with the table file's signature.
bool StartsAsTableFile(const std::string& path) {
    static const char kSignature[] = "MyDB,Formatmark_Velto";
    int error = 0;
    const std::unique_ptr<platform::File> file = platform::OpenFile(path, platform::kOpenRead, error);
    char head[sizeof kSignature - 1] = {};
    return file && file->Read(head, sizeof head) == static_cast<int64_t>(sizeof head) &&
           std::memcmp(head, kSignature, sizeof head) == 0;
}

}  // namespace

CatalogReader::CatalogReader() : db_(std::make_unique<CMyDB>()) {}

CatalogReader::~CatalogReader() { Close(); }

bool CatalogReader::Open(const std::string& path) {
    Close();
    failed_ = false;
    error_.clear();
    try {
        if (!db_->OpenDB(path.c_str(), kBrowseMode)) {
            error_ = db_->GetErrMsg();
            // A table file that opened but holds no usable table (or a
            // journal that cannot be played back) is damage, not a missing
            // file; a file of another kind is no catalog at all.
            const int openError = db_->GetOpenError();
            if (openError == EBADMSG || (openError == 0 && StartsAsTableFile(path)))
                error_ += ": the catalog is damaged";
            return false;
        }
        if (!HasCatalogLayout(*db_)) {
            db_->CloseDB();
            error_ = "not a catalog of a backup set";
            return false;
        }
        keyLength_ = std::clamp(db_->GetKeyLen(0), 1, kCatalogFileWidth);
    } catch (const std::exception& e) {
        error_ = e.what();
        db_->CloseDB();
        return false;
    }
    return true;
}

bool CatalogReader::Seek(const std::string& prefix, CatalogRecord& row) {
    failed_ = false;
    return FetchRow(
        [&](unsigned char* image) {
            if (prefix.empty()) return db_->GetFirst(0, image, kCatalogRecordSize);
            // Keys hold only the first GetKeyLen characters of a path: a longer
            // search text would sort after the rows it is a prefix of.
            char key[kCatalogFileWidth + 1] = {};
            prefix.copy(key, std::min(prefix.size(), static_cast<size_t>(keyLength_)));
            return db_->GetGreaterEqual(0, key, image, kCatalogRecordSize);
        },
        row);
}

bool CatalogReader::Next(CatalogRecord& row) {
    return FetchRow(
        [&](unsigned char* image) { return db_->GetNext(0, image, kCatalogRecordSize); }, row);
}

bool CatalogReader::FetchRow(const std::function<bool(unsigned char* image)>& fetch,
                             CatalogRecord& row) {
    unsigned char image[kCatalogRecordSize] = {};
    try {
        if (!fetch(image)) {
            // A row that cannot be reached is damage, not the catalog's end.
            if (db_->LastMoveDamaged()) {
                failed_ = true;
                error_ = db_->GetErrMsg();
            }
            return false;
        }
    } catch (const std::exception& e) {
        failed_ = true;
        error_ = e.what();
        return false;
    }
    row = DecodeCatalogRecord(image);
    return true;
}

int64_t CatalogReader::UnreadableRows() {
    int64_t readable = 0;
    int64_t count = 0;
    try {
        count = db_->GetRecordNum();
        for (bool more = db_->GetFirst(0); more; more = db_->GetNext(0)) ++readable;
    } catch (const std::exception&) {
    }
    return std::max<int64_t>(count - readable, 1);
}

void CatalogReader::Close() {
    if (db_ && db_->IsDBOpen()) db_->CloseDB();
}

void ReportCatalogOpenFailure(LogFunction log, TextSink* status, const std::string& path,
                              const std::string& error) {
    const std::string message = "problem opening catalog file (" + path + ", " + error + ")";
    if (status) status->SetText(message);
    if (log) log("%s", message.c_str());
}
