// Where one stored version's bytes go: a blob row with its RecId in its first
// blob file, continued in rows with the same RecId in the next blob files
// when they pass one row's limit.
#pragma once

#include <cstdint>

// The most stored bytes one blob row holds; a longer stream continues in the
// next blob file.
inline constexpr uint64_t kBlobRowLimit = 1000000000;

struct StoredChain {
    int32_t recId = 0;
    int32_t firstBlobNumber = 0;
    int parts = 0;
    uint64_t nativeBytes = 0;
    uint64_t storedBytes = 0;    // all parts
    uint64_t lastPartBytes = 0;  // the row being written, in the current blob file
};
