// The parts of a stored path (root, directory part, name, depth) and the
// creation of the directories a restored file goes into.
#pragma once

#include <string>

// Splits `path` into its root ("C:" or "\\SERVER\SHARE"), the directory part
// between the root's backslash and the last backslash ("DATA\SUB", or empty
// for a file directly in the root), the name after it, and the depth (0 for
// an empty directory part, else 1 plus its backslashes). Returns false, with
// every output empty, when the path has no backslash after its root.
// Only backslashes separate: on Linux a colon is an ordinary character of a
// file name.
bool SplitStoredPath(const std::string& path, std::string& root, std::string& directoryPart,
                     std::string& name, int& depth);

// Whether a component of `path` (between backslashes or slashes) is "." or
// "..": such a path could lead outside the directory it is placed below.
bool HasDotComponent(const std::string& path);

// Creates the missing directories of the stored directory `path` (a trailing
// backslash is optional), level by level below its root. The root itself is
// taken as it is; below it, every existing level must be a real directory:
// a symbolic link or a file standing in the way is never followed or
// replaced. Returns 0, or an errno value (ENOTDIR for something other than a
// directory in the way) with `failedAt` set to the level that failed.
int EnsureDirectory(const std::string& path, std::string* failedAt = nullptr);
