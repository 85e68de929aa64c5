// Reading a catalog into the restore tree, in two stages: a top-level fill
// builds every root and directory item (with a placeholder under each
// directory whose files are not loaded yet) and the files directly in a root;
// expanding a directory or root item adds the files directly in it. The tree
// shows the set as of a moment: one file item per path, its version as of
// then (its details beside it), and nothing that did not exist then
// (path_history.h).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "engine/set/restore_tree.h"
#include "engine/set/text_sink.h"
#include "frame/log.h"

// Fills `tree` from the catalog at `catalogPath`. With `topLevel` and `item`
// kTreeRoot the tree is emptied and filled again; otherwise the files lying
// directly in `item` are appended under it. When the catalog cannot be
// opened (or is no catalog), "problem opening catalog file (%s, %s)" goes to
// `status` (may be null) and `log`, the tree is left as it was, and the
// result is false. Runs on the tree's thread.
// What a top-level fill saw of the whole catalog.
struct CatalogSpan {
    int64_t rows = 0;
    uint64_t firstStored = 0;  // the lowest and highest "BackupDate" (local); 0 without rows
    uint64_t lastStored = 0;
};

struct BrowseOptions {
    uint64_t cutOffUtc = std::numeric_limits<uint64_t>::max();  // as of now
    CatalogSpan* span = nullptr;  // filled by a top-level fill when given
};

bool FillCatalogTree(LogFunction log, const std::string& catalogPath, RestoreTree& tree,
                     TextSink* status, TreeItem item, bool topLevel, const BrowseOptions& options = {});
