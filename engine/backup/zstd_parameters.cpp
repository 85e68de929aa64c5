/*
 * Caps libzstd's window at high levels, with one test deciding for both computed parameters and a
 * live compressor, so that the two agree.
 */
#include "engine/backup/zstd_parameters.h"

namespace {

bool Caps(int level, uint64_t size, unsigned windowLog) {
    return level > kHighestFullWindowLevel && ZSTD_getCParams(level, size, 0).windowLog > windowLog;
}

}  // namespace

ZSTD_compressionParameters HighLevelParameters(int level, uint64_t size, unsigned windowLog) {
    ZSTD_compressionParameters params = ZSTD_getCParams(level, size, 0);
    if (!Caps(level, size, windowLog)) return params;
    params.windowLog = windowLog;
    // Fits the other parameters, such as the table sizes, to the smaller window.
    return ZSTD_adjustCParams(params, size, 0);
}

bool CapWindow(ZSTD_CCtx* context, int level, uint64_t size, unsigned windowLog) {
    if (!Caps(level, size, windowLog)) return true;
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, static_cast<int>(windowLog)));
}
