// The "File" text of a path the catalog's field cannot hold: longer than 259
// characters, or with a name holding a backslash (the stored separator). Such
// a path is stored under a marked form, the same for the same path, whose
// full path the extra table holds (docs/format.md, "Marked paths").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FNV-1a, 64 bits.
uint64_t Fnv1a64(const std::string& bytes);

// The full path below a root as the extra table holds it: `names` joined by
// "/".
std::string FullPathText(const std::vector<std::string>& names);

// The "File" text of the path `root` (C: or \\SERVER\SHARE) and `names` below
// it: the plain stored form when it fits and no name holds a backslash;
// otherwise the marked form, with `marked` set.
std::string CatalogFileFor(const std::string& root, const std::vector<std::string>& names, bool& marked);

// The names of a full path (item 5); false with `reason` when one is empty,
// "." or "..", or holds a NUL byte: it could lead elsewhere than its place.
bool FullPathComponents(const std::string& fullPath, std::vector<std::string>& names, std::string& reason);

// Whether the last name of a "File" text is a mark ("~KX" and 16 hexadecimal
// digits).
bool IsMarkedFile(const std::string& file);
