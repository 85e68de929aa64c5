// The catalog's rows below a directory, against the directory's whole
// listing: the deletion records' scan and the unchanged test made on the
// listing threads go through them the same way. Rows below a listed
// directory (or an entry of unknown kind) are left to that directory's own
// listing: the scan seeks past them, so it costs a step per row of the
// directory's own entries and a search per directory below it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/set/catalog_schema.h"
#include "platform/file_system.h"

class CMyDB;

struct RowsBelowVisitor {
    // A row of the listed entry `index` itself (its exact path). May be empty.
    std::function<void(const CatalogEntry& row, size_t index)> own;
    // A row of a path the listing no longer holds: a name it does not list,
    // or a path below a name it lists as no directory. Marked paths' rows
    // (their full path is in the extra table) are never passed.
    std::function<void(const CatalogEntry& row, const std::string& file)> gone;
};

// Whether `row` holds the version of the file `entry` was listed as.
bool SameVersion(const CatalogEntry& row, const platform::FileInfo& entry);

// `prefix`: the directory's stored path as the walk joins a name to it,
// without the name. False when a move met a damaged catalog.
bool ScanRowsBelow(CMyDB& catalog, const std::string& prefix, const std::vector<platform::FileInfo>& entries,
                   const RowsBelowVisitor& visitor);

// The same scan in pieces that threads of their own may make at once, each
// with a catalog reader of its own: a large directory's rows are then not
// left to one thread. The pieces are ranges of keys between some of the
// entries' own, which no seek past a directory's rows crosses, so together
// they visit every row the whole scan visits, once.
class RowsBelow {
public:
    // Both must outlive it.
    RowsBelow(const std::string& prefix, const std::vector<platform::FileInfo>& entries);
    // The keys the pieces start at, at most `pieces` - 1 of them, ascending
    // in `catalog`'s key order; fewer where the entries give no more.
    std::vector<std::string> Bounds(CMyDB& catalog, size_t pieces) const;
    // Piece `piece` of those `bounds` make (0 to bounds.size()); the whole
    // scan with none. Safe on several threads at once, each with its own
    // catalog and visitor.
    bool Scan(CMyDB& catalog, const RowsBelowVisitor& visitor, const std::vector<std::string>& bounds = {},
              size_t piece = 0) const;

private:
    struct Listed {
        bool ownsRowsBelow;  // a directory, or an entry of unknown kind
        size_t index;
    };
    const std::string& prefix_;
    const std::vector<platform::FileInfo>& entries_;
    // Views of the entries' own names, looked up by a piece of a row's
    // path: neither side is copied.
    std::unordered_map<std::string_view, Listed> listed_;
};
