// Readers of the catalog for the listing threads, which make the unchanged
// test of a listing's entries while the walk goes on. Each reader sees the
// catalog as of the last checkpoint before it opened, whatever the run
// writes meanwhile. An open reader keeps the writer from emptying the
// catalog's journal, so the run closes them before its first checkpoint:
// Close waits for the reads under way and closes the readers, and no read
// follows.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class CMyDB;

class CatalogReaders {
public:
    explicit CatalogReaders(std::string path);
    ~CatalogReaders();
    CatalogReaders(const CatalogReaders&) = delete;
    CatalogReaders& operator=(const CatalogReaders&) = delete;

    // Calls `read` with a reader no other thread uses meanwhile; false when
    // closed, when no reader opens, or when `read` returns false or throws
    // (a damaged or unreadable catalog: the walk's own test finds why).
    bool With(const std::function<bool(CMyDB& catalog)>& read);
    void Close();
    bool Closed() const { return closed_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<CMyDB> Open();

    const std::string path_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> openFailed_{false};
    std::shared_mutex reading_;  // shared by the reads, exclusive for Close
    std::mutex idleLock_;
    std::vector<std::unique_ptr<CMyDB>> idle_;
};
