#include "engine/backup/catalog_cursor.h"

#include <algorithm>
#include <cstring>

#include "recordstore/cmydb.h"

namespace {

// A search costs a descent of the index; stepping over more rows than this
// (those of files gone since) costs more.
constexpr int kMaxSteps = 32;

}  // namespace

int CatalogCursor::Compare(const char* a, const char* b) const { return catalog_.CompareKeyValues(0, a, b); }

bool CatalogCursor::Search(const char* key) {
    placed_ = false;
    records_ = catalog_.GetRecordNum();
    atEnd_ = !catalog_.GetGreaterEqual(0, key, &row_, sizeof row_);
    if (atEnd_ && catalog_.LastMoveDamaged()) return false;
    std::memcpy(bound_, key, sizeof bound_);
    boundPassed_ = false;
    placed_ = true;
    return true;
}

bool CatalogCursor::Step() {
    if (catalog_.GetNext(0, &row_, sizeof row_)) return true;
    if (catalog_.LastMoveDamaged()) {
        placed_ = false;
        return false;
    }
    atEnd_ = true;
    return true;
}

CatalogCursor::Result CatalogCursor::Find(const std::string& path,
                                          const std::function<bool(const CatalogEntry&)>& matches) {
    char key[kMaxStoredPath + 1] = {};
    std::memcpy(key, path.data(), std::min(path.size(), sizeof key - 1));
    bool usable = placed_ && records_ == catalog_.GetRecordNum();
    if (usable) {
        const int order = Compare(key, bound_);
        usable = order > 0 || (order == 0 && !boundPassed_);
    }
    // The order of the row at the position against `key`, once known: the
    // step loop's last comparison is the match loop's first.
    int rowOrder = 0;
    bool rowOrderKnown = false;
    if (usable) {
        for (int steps = 0; !atEnd_; ++steps) {
            rowOrder = Compare(row_.file, key);
            rowOrderKnown = true;
            if (rowOrder >= 0) break;
            rowOrderKnown = false;
            if (steps == kMaxSteps) {
                usable = false;
                break;
            }
            if (!Step()) return Result::Damaged;
        }
    }
    if (!usable) {
        if (!Search(key)) return Result::Damaged;
        rowOrderKnown = false;
    }
    // Every row before the position now has a key below `key`.
    std::memcpy(bound_, key, sizeof bound_);
    boundPassed_ = false;
    while (!atEnd_ && (rowOrderKnown ? rowOrder : Compare(row_.file, key)) == 0) {
        rowOrderKnown = false;
        boundPassed_ = true;
        if (matches(row_)) return Result::Matched;
        if (!Step()) return Result::Damaged;
    }
    return Result::NotMatched;
}
