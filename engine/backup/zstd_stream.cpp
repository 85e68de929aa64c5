#include "engine/backup/zstd_stream.h"

#include <zstd.h>

#include <algorithm>

#include "engine/backup/block_deflate.h"

namespace {

// What each of libzstd's threads takes at a time, and how many threads:
// its default job at level 3 (8 MiB) holds 108 MB on 15 threads. Measured
// on a 76 MB text file: 8 threads of 1 MiB jobs hold 24 MB and take 0.13 s
// (15 of 2 MiB: 59 MB, 0.12 s; one thread 0.48 s), and the frame is 0.3%
// larger than with 2 MiB jobs.
constexpr int kJobSize = 1 << 20;
constexpr size_t kMostThreads = 8;

// Each thread holds a compressor of the level: measured on 10 MB of text,
// about 3 MB at levels 1 to 3, 5 MB to level 6, 13 MB to level 9 and 49 to
// 81 MB from level 12 on. Fewer threads keep higher levels near the 24 MB
// of level 3; the frame does not depend on their number.
size_t ThreadsFor(int level, size_t wanted) {
    const size_t most = level <= 3 ? kMostThreads : level <= 6 ? 4 : level <= 9 ? 2 : 1;
    return std::min(wanted, most);
}

}  // namespace

ZstdStream::~ZstdStream() {
    if (context_) ZSTD_freeCCtx(context_);
}

bool ZstdStream::Begin(int level, uint64_t size) {
    if (!context_ && !(context_ = ZSTD_createCCtx())) return false;
    if (ZSTD_isError(ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context_, size)))
        return false;
    // A libzstd built without threads makes another frame, the same in every run of it.
    const int threads = static_cast<int>(ThreadsFor(level, threads_));
    if (!ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, threads)))
        ZSTD_CCtx_setParameter(context_, ZSTD_c_jobSize, kJobSize);
    return true;
}

PieceResult ZstdStream::Store(BlockDeflater& deflater, BufferCodec& codec, PieceReader& reader, int level,
                              const PieceSink& sink, uint64_t& storedBytes, ZstdOutcome& outcome) {
    storedBytes = 0;
    outcome = ZstdOutcome::Frame;
    input_.resize(kDeflateBlockSize);
    size_t got = reader.Read(reinterpret_cast<char*>(input_.data()), kDeflateBlockSize);
    input_.resize(got);
    if (!codec.Shrinks(input_.data(), got)) {
        outcome = ZstdOutcome::Blocks;
        return DeflateBlocks(deflater, codec, reader, Z_DEFAULT_COMPRESSION, sink, storedBytes, &input_);
    }
    if (!Begin(level, got + reader.Left())) return PieceResult::DeflateInitFailed;
    const PieceResult result = Compress(reader, got, sink, storedBytes, outcome);
    // Its threads' buffers go, rather than stay for the next large file.
    ZSTD_freeCCtx(context_);
    context_ = nullptr;
    output_ = {};
    return result;
}

PieceResult ZstdStream::Compress(PieceReader& reader, size_t got, const PieceSink& sink, uint64_t& storedBytes,
                                 ZstdOutcome& outcome) {
    output_.resize(ZSTD_CStreamOutSize());
    for (;;) {
        // A short read ends the file: it ended, shrank or failed.
        const bool last = got < kDeflateBlockSize || reader.Left() == 0;
        const bool short_ = last && reader.Left() != 0;
        ZSTD_inBuffer in{input_.data(), got, 0};
        for (;;) {
            ZSTD_outBuffer out{output_.data(), output_.size(), 0};
            const size_t left = ZSTD_compressStream2(context_, &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                if (!short_) return PieceResult::DeflateFailed;
                outcome = ZstdOutcome::Short;
                return PieceResult::Stored;
            }
            if (out.pos > 0 && !sink(output_.data(), out.pos)) return PieceResult::SinkFailed;
            storedBytes += out.pos;
            if (last ? left == 0 : in.pos == in.size) break;
        }
        if (last) break;
        input_.resize(kDeflateBlockSize);
        got = reader.Read(reinterpret_cast<char*>(input_.data()), kDeflateBlockSize);
        input_.resize(got);
    }
    if (reader.Left() != 0) outcome = ZstdOutcome::Short;
    return PieceResult::Stored;
}
