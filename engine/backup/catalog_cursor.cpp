#include "engine/backup/catalog_cursor.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "frame/text_utils.h"
#include "recordstore/cmydb.h"

namespace {

// A search costs a descent of the index; stepping over more rows than this
// (those of files gone since) costs more.
constexpr int kMaxSteps = 32;

std::string_view FileOf(const CatalogEntry& row) { return {row.file, strnlen(row.file, sizeof row.file)}; }

// A "File" text as the catalog's lookups take it.
void KeyText(const std::string& text, char (&key)[kMaxStoredPath + 1]) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, text.data(), std::min(text.size(), sizeof key - 1));
}

}  // namespace

int CatalogCursor::Compare(const char* a, const char* b) const { return catalog_.CompareKeyValues(0, a, b); }

bool CatalogCursor::Search(const char* key) {
    placed_ = false;
    records_ = catalog_.GetRecordNum();
    atEnd_ = !catalog_.GetGreaterEqual(0, key, &row_, sizeof row_);
    if (atEnd_ && catalog_.LastMoveDamaged()) return false;
    std::memcpy(bound_, key, sizeof bound_);
    boundPassed_ = false;
    // No row before the landing has a key from `key` on.
    std::memcpy(streakFrom_, key, sizeof streakFrom_);
    streakFromIncluded_ = true;
    rowPassed_ = false;
    placed_ = true;
    return true;
}

void CatalogCursor::Pass(bool own) {
    rowPassed_ = true;
    if (own) return;
    std::memcpy(streakFrom_, row_.file, sizeof row_.file);
    streakFrom_[kMaxStoredPath] = 0;
    streakFromIncluded_ = false;
}

bool CatalogCursor::Step() {
    rowPassed_ = false;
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
            // A row left behind: a later version of the path before, or a
            // row no lookup asked for.
            if (!rowPassed_) Pass(FileOf(row_) == lastPath_);
            if (!Step()) return Result::Damaged;
        }
    }
    if (!usable) {
        if (!Search(key)) return Result::Damaged;
        rowOrderKnown = false;
    }
    lastPath_ = path;
    // Every row before the position now has a key below `key`.
    std::memcpy(bound_, key, sizeof bound_);
    boundPassed_ = false;
    while (!atEnd_ && (rowOrderKnown ? rowOrder : Compare(row_.file, key)) == 0) {
        rowOrderKnown = false;
        boundPassed_ = true;
        Pass(FileOf(row_) == path);
        if (matches(row_)) return Result::Matched;
        if (!Step()) return Result::Damaged;
    }
    return Result::NotMatched;
}

bool CatalogCursor::PassedWholly(const std::string& prefix) {
    if (!placed_ || records_ != catalog_.GetRecordNum()) return false;
    char low[kMaxStoredPath + 1];
    KeyText(prefix, low);
    // The stretch must begin at or before the first key the prefix can have.
    const int from = Compare(streakFrom_, low);
    if (from > 0 || (from == 0 && !streakFromIncluded_)) return false;
    // ... and reach a row past every row the prefix begins: such rows follow
    // each other in key order, so the first row after them ends them.
    if (rowPassed_) {
        if (!Step()) return false;
    }
    if (atEnd_) return true;
    const std::string file(FileOf(row_));
    return Compare(row_.file, low) > 0 && !StartsWithNoCase(file, prefix);
}
