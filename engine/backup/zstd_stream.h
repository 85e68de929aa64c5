// A large file of a zstd job as one zstd frame made by libzstd's own
// threads (above level 9 by the calling thread alone): the frame is the
// same for any number of them, so a run on one thread stores what a run on
// many stores. The frame's header
// carries the listed size; a file that reads shorter cannot end such a
// frame, and is stored as zlib blocks instead (ZstdOutcome::Short).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/backup/piece_writer.h"

struct ZSTD_CCtx_s;
class BlockDeflater;

enum class ZstdOutcome {
    Frame,   // one zstd frame: "Compressed" 2
    Blocks,  // its first block did not shrink: a zlib stream of blocks, "Compressed" 1
    Short,   // it read shorter than listed: what the sink took is no row
};

class ZstdStream {
public:
    // `threads`: the run's; libzstd's compression threads are as many, at
    // least one and at most 8 (fewer at levels above 3, none above 9).
    explicit ZstdStream(size_t threads) : threads_(threads < 1 ? 1 : threads) {}
    ~ZstdStream();
    ZstdStream(const ZstdStream&) = delete;
    ZstdStream& operator=(const ZstdStream&) = delete;

    // Streams what `reader` gives (its limit is the listed size) to `sink`
    // at `level`, or as DeflateBlocks does when the first block does not
    // shrink usefully; `storedBytes` gets what the sink took.
    PieceResult Store(BlockDeflater& deflater, BufferCodec& codec, PieceReader& reader, int level,
                      const PieceSink& sink, uint64_t& storedBytes, ZstdOutcome& outcome);

    // The most a stream of `size` bytes at `level` holds on `threads` (the
    // run's): libzstd's compressor on each of its threads and its buffers.
    static size_t MemoryFor(int level, uint64_t size, size_t threads);
    // The most the compressors of this stream held at once so far.
    size_t PeakBytes() const { return allocations_.peak.load(); }

    // What libzstd allocates for the stream, counted.
    struct Allocations {
        std::atomic<size_t> held{0};
        std::atomic<size_t> peak{0};
    };

private:
    bool Begin(int level, uint64_t size);
    // The frame of the first block in `input_` (`got` bytes) and the rest.
    PieceResult Compress(PieceReader& reader, size_t got, const PieceSink& sink, uint64_t& storedBytes,
                         ZstdOutcome& outcome);

    size_t threads_;
    Allocations allocations_;
    ZSTD_CCtx_s* context_ = nullptr;
    std::vector<unsigned char> input_;
    std::vector<unsigned char> output_;
};
