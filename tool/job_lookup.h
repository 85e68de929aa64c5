// Jobs named on the command line: by number or by name (case ignored).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JobEntry {
    int32_t number;
    std::string name;
};

// The jobs of the settings named by `wanted` (a number or a name), or every
// job when `wanted` is null. Empty when none is so named.
std::vector<JobEntry> JobsNamed(const std::string* wanted);

// The catalog a command line's CATALOG names: `typed` itself when a file is
// so named or it reads as a path (a separator, or ending in ".kdb"); else
// the current catalog of the job so named; else `typed`, for the command to
// report that it cannot be opened.
std::string CatalogNamed(const std::string& typed);
