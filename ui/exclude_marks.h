// Which items of the selections tree the current job's exclude rules leave
// out, by the run's own matcher: an item is marked when a rule matches it or
// a directory above it, below the nearest selection above it (or its drive,
// when nothing above it is selected). A selection itself is walked as a
// source of its own and is never marked. Cache directories and the size
// limit are left to the run and its preview: the tree knows no sizes and
// reads no files. Written against CheckTree, without Qt.
#pragma once

#include "config/settings_file.h"
#include "ui/check_tree.h"

// Marks (or clears) every item of `tree` for `excludes`' rules; rules that
// are no rules are passed over, as the run does.
void MarkExcludedItems(CheckTree& tree, const SettingsFile::Excludes& excludes);
