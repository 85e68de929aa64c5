#include "engine/backup/zstd_stream.h"

#include "engine/backup/zstd_parameters.h"

#include <algorithm>
#include <cstdlib>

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
// of level 3; the frame does not depend on their number. Above level 9 the
// writer compresses alone (another frame, the same on any number of
// threads too): at level 19 one thread of libzstd's held 77 MB for a 76 MB
// file, the writer alone 56 MB.
// Above level 9 a stream's window is at most 4 MiB: at level 19 libzstd's
// 8 MiB window made that file's stream hold 127 MB, for a frame 2.2% smaller.
constexpr unsigned kStreamWindowLog = 22;

size_t ThreadsFor(int level, size_t wanted) {
    const size_t most = level <= 3 ? kMostThreads : level <= 6 ? 4 : level <= kHighestFullWindowLevel ? 2 : 0;
    return std::min(wanted, most);
}

// libzstd's threads each take a job of at least its overlap with the bytes
// before it, by its strategy: the whole window for the strongest, down to
// an eighth (libzstd's own rule, which a test checks against what it holds).
size_t SectionFor(const ZSTD_compressionParameters& params) {
    const int shift = params.strategy >= ZSTD_btultra2 ? 0 : params.strategy >= ZSTD_btopt ? 1
                      : params.strategy >= ZSTD_lazy2   ? 2 : 3;
    return std::max<size_t>(kJobSize, (size_t{1} << params.windowLog) >> shift);
}

// Each allocation carries its size ahead of it, so that freeing can count it.
constexpr size_t kHeader = 16;

void* CountedAlloc(void* opaque, size_t size) {
    auto* allocations = static_cast<ZstdStream::Allocations*>(opaque);
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<size_t*>(block) = size;
    const size_t held = allocations->held += size;
    size_t peak = allocations->peak.load();
    while (held > peak && !allocations->peak.compare_exchange_weak(peak, held)) {
    }
    return block + kHeader;
}

void CountedFree(void* opaque, void* address) {
    if (!address) return;
    unsigned char* block = static_cast<unsigned char*>(address) - kHeader;
    static_cast<ZstdStream::Allocations*>(opaque)->held -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}

}  // namespace

size_t ZstdStream::MemoryFor(int level, uint64_t size, size_t threads) {
    const ZSTD_compressionParameters params = HighLevelParameters(level, size, kStreamWindowLog);
    const size_t section = SectionFor(params);
    const size_t window = size_t{1} << params.windowLog;
    // Each thread's compressor with its job's input and output, the window
    // and the jobs waiting, with an eighth to spare; the writer's own
    // compressor and its buffers.
    const size_t used = ThreadsFor(level, threads);
    const size_t bytes = used == 0 ? ZSTD_estimateCStreamSize_usingCParams(params)
                                   : used * (ZSTD_estimateCCtxSize_usingCParams(params) + 2 * section) +
                                         window + 3 * section;
    return bytes + bytes / 8;
}

ZstdStream::~ZstdStream() {
    if (context_) ZSTD_freeCCtx(context_);
}

bool ZstdStream::Begin(int level, uint64_t size) {
    if (!context_ && !(context_ = ZSTD_createCCtx_advanced({CountedAlloc, CountedFree, &allocations_})))
        return false;
    if (ZSTD_isError(ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context_, size)) ||
        !CapWindow(context_, level, size, kStreamWindowLog))
        return false;
    // A libzstd built without threads makes another frame, the same in every run of it.
    const int threads = static_cast<int>(ThreadsFor(level, threads_));
    if (threads > 0 && !ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, threads)))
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
