// The parts of a stored path: root, directory part, name, depth.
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
