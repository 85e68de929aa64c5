/*
 * Lends catalog readers to concurrent callers from a pool. With takes an idle reader or opens one,
 * runs the callback outside idleLock_ and puts the reader back, so two overlapping reads leave two
 * readers idle. Reads hold reading_ shared; Close takes it exclusively before emptying the pool.
 */
#include "engine/backup/catalog_readers.h"

#include <exception>

#include "engine/set/catalog_record.h"
#include "recordstore/cmydb.h"

CatalogReaders::CatalogReaders(std::string path) : path_(std::move(path)) {}

CatalogReaders::~CatalogReaders() { Close(); }

std::unique_ptr<CMyDB> CatalogReaders::Open() {
    auto reader = std::make_unique<CMyDB>();
    try {
        if (reader->OpenDB(path_.c_str(), DB_MODE_SHARED | DB_MODE_READ) && HasCatalogLayout(*reader)) return reader;
    } catch (const std::exception&) {
    }
    openFailed_ = true;  // not tried again on every listing
    return nullptr;
}

bool CatalogReaders::With(const std::function<bool(CMyDB& catalog)>& read) {
    std::shared_lock reading(reading_);
    // Tested under reading_, so Close cannot empty the pool between this test and the reader's
    // return.
    if (Closed() || openFailed_) return false;
    std::unique_ptr<CMyDB> reader;
    {
        std::lock_guard idle(idleLock_);
        if (!idle_.empty()) {
            reader = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!reader && !(reader = Open())) return false;
    bool done = false;
    try {
        done = read(*reader);
    } catch (const std::exception&) {
        return false;  // the reader goes: its position and caches are in no known state
    }
    std::lock_guard idle(idleLock_);
    // Kept even when `read` returned false; only a throw drops the reader.
    idle_.push_back(std::move(reader));
    return done;
}

void CatalogReaders::Close() {
    // Set before waiting for reading_, so that calls arriving meanwhile give up instead of
    // prolonging the wait.
    closed_.store(true, std::memory_order_release);
    std::unique_lock reading(reading_);
    std::lock_guard idle(idleLock_);
    idle_.clear();
}
