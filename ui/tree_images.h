// The six item pictures of the selections and restore trees, by index.
#pragma once

inline constexpr int kImageFolder = 0;          // nothing included in or above it
inline constexpr int kImageFolderOpen = 1;      // treated like 0; never produced here
inline constexpr int kImageFile = 2;            // file not included
inline constexpr int kImageFolderPartial = 3;   // something below it is ticked
inline constexpr int kImageFolderIncluded = 4;  // ticked, or inside a ticked directory
inline constexpr int kImageFileIncluded = 5;    // ticked, or inside a ticked directory
inline constexpr int kImageCount = 6;
