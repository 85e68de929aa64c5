// libzstd's parameters for a job's zstd level, through its advanced API:
// what a compressor will hold, and the cap on its window at high levels.
#pragma once

#ifndef ZSTD_STATIC_LINKING_ONLY
#define ZSTD_STATIC_LINKING_ONLY
#endif
#include <zstd.h>

#include <cstdint>

// Above this level libzstd's windows, and its compressors with them, grow
// large (8 MiB and 85 MB at level 19 for 8 MiB): a run caps them.
inline constexpr int kHighestFullWindowLevel = 9;

// libzstd's parameters for `size` bytes at `level`, with a window of at
// most 2^`windowLog` above kHighestFullWindowLevel.
ZSTD_compressionParameters HighLevelParameters(int level, uint64_t size, unsigned windowLog);
// Sets that cap on a compressor; false when libzstd refused it.
bool CapWindow(ZSTD_CCtx* context, int level, uint64_t size, unsigned windowLog);
