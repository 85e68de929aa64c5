// The six item pictures of the selections and restore trees, by index. The
// two plain ones are the pictures catalog browsing gives its items.
#pragma once

#include "engine/set/restore_tree.h"

// kImageFolder = 0: nothing included in or above it; kImageFile = 2: file not
// included (both from engine/restore_tree.h).
inline constexpr int kImageFolderOpen = 1;      // treated like 0; never produced here
inline constexpr int kImageFolderPartial = 3;   // something below it is ticked
inline constexpr int kImageFolderIncluded = 4;  // ticked, or inside a ticked directory
inline constexpr int kImageFileIncluded = 5;    // ticked, or inside a ticked directory
inline constexpr int kImageCount = 6;
