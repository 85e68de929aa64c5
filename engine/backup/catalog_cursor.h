// The unchanged test's view of the catalog: the rows whose key equals a
// path's key (its first characters, case folded), found by moving forward
// from the rows the last lookup ended on. A walk that goes mostly in key
// order then costs a step or two per path rather than an index search; a
// path behind the cursor, far ahead of it, or a catalog changed since falls
// back to a search.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/set/catalog_schema.h"

class CMyDB;

class CatalogCursor {
public:
    explicit CatalogCursor(CMyDB& catalog) : catalog_(catalog) {}

    enum class Result { Matched, NotMatched, Damaged };
    // Hands `matches` the rows sharing the key of `path` until it accepts
    // one. Damaged: a move met a damaged catalog (its error text says where).
    Result Find(const std::string& path, const std::function<bool(const CatalogEntry&)>& matches);
    // Forgets the position: the next Find searches.
    void Reset() { placed_ = false; }

private:
    bool Search(const char* key);
    bool Step();
    int Compare(const char* a, const char* b) const;

    CMyDB& catalog_;
    // Every row before the catalog's position has a key below bound_ (at
    // most bound_ when boundPassed_): a key not below that is at or after it.
    bool placed_ = false;
    bool atEnd_ = false;
    bool boundPassed_ = false;
    char bound_[kMaxStoredPath + 1] = {};
    CatalogEntry row_{};     // the row at the position, unless atEnd_
    int records_ = -1;       // the catalog's rows when placed: an insertion moves the tree
};
