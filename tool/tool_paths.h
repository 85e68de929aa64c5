// Paths on the tool's command line and in its output: a person types and
// reads native paths (/home/ann/Docs, smb://SERVER/SHARE/x); scripts written
// for the stored form (C:\home\ann\Docs, \\SERVER\SHARE\x) keep it with
// --stored.
#pragma once

#include <string>

// The stored-path prefix for a selection or prefix typed either way; a
// trailing separator (only what lies below) is kept as a backslash.
std::string SelectionFromTyped(const std::string& typed);

// A stored path as printed: native unless `storedForm`.
std::string PrintedPath(const std::string& stored, bool storedForm);

// What keeps a catalog from being opened: "cannot open catalog X (reason)"
// for a file that cannot be read, else "X is not a backup catalog (reason)".
std::string CatalogOpenProblem(const std::string& path, const std::string& readerError);
