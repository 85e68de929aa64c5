// The unchanged test's view of the catalog: the rows whose key equals a
// path's key (its first characters, case folded), found by moving forward
// from the rows the last lookup ended on. A walk that goes mostly in key
// order then costs a step or two per path rather than an index search; a
// path behind the cursor, far ahead of it, or a catalog changed since falls
// back to a search.
//
// The cursor also keeps the stretch of rows it went through one after the
// other, each a row of the path it was looking up (or of the path before):
// when that stretch holds every row below a directory, the rows there are
// all of paths the walk looked up, and a scan for rows of paths gone from it
// would find none (PassedWholly).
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
    // Whether every row whose "File" begins with `prefix` (case folded, as
    // the catalog's key orders it; or whose key equals its key) was gone
    // through by Finds, each row holding exactly the path looked up (or the
    // one before), with no row in between left out and no change of the
    // catalog since. False whenever that is not known; may step the cursor
    // by a row (false on damage, the position then forgotten).
    bool PassedWholly(const std::string& prefix);

private:
    bool Search(const char* key);
    bool Step();
    int Compare(const char* a, const char* b) const;
    // The row at the position was gone through; `own` when it holds the
    // path looked up (or the one before).
    void Pass(bool own);

    CMyDB& catalog_;
    // Every row before the catalog's position has a key below bound_ (at
    // most bound_ when boundPassed_): a key not below that is at or after it.
    bool placed_ = false;
    bool atEnd_ = false;
    bool boundPassed_ = false;
    char bound_[kMaxStoredPath + 1] = {};
    CatalogEntry row_{};     // the row at the position, unless atEnd_
    int records_ = -1;       // the catalog's rows when placed: an insertion moves the tree
    // Every row from the key streakFrom_ on (after it when !streakFromIncluded_)
    // up to the position was gone through and held its lookup's path;
    // rowPassed_: the row at the position, too.
    char streakFrom_[kMaxStoredPath + 1] = {};
    bool streakFromIncluded_ = false;
    bool rowPassed_ = false;
    std::string lastPath_;   // the path the last Find looked up
};
