// Whole-buffer compression of a file's bytes (or one block of a large file):
// libdeflate's zlib streams, zstd frames, and stored (level-0) deflate for
// bytes that do not shrink. What it makes is what a reader of the set takes
// for "Compressed" 1 (one zlib stream) or 2 (one zstd frame holding its
// content size); see docs/format.md.
//
// One codec per thread: it keeps its compressors from one buffer to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;
struct ZSTD_CCtx_s;

// The codec a job stores its files with ("[JobN] Compression=").
enum class Codec { Zlib, Zstd };

inline constexpr int kDefaultZlibLevel = 6;
inline constexpr int kDefaultZstdLevel = 3;

// What a job compresses with: its codec and level.
struct Compression {
    Codec codec = Codec::Zlib;
    int level = kDefaultZlibLevel;
};
// The most bytes a file may have to be compressed whole on one thread: a
// larger file is one zlib stream of blocks compressed apart (block_deflate.h)
// with zlib, at half libdeflate's speed. Measured on the first backup of
// /usr/include + /usr/share (920 MB, 296 MB of it in files over 512 KiB, 103
// MB of those up to 2 MiB): 2 MiB rather than 512 KiB took 8% less CPU and
// made the set 0.1% smaller, with a peak 10 MB larger (144 MB); 4 MiB saved
// 2% more, but a tree of 4 MiB photos then peaked at 174 MB against 69 MB, as
// every worker holds a whole file and its output.
// zstd frames are made whole, so zstd takes larger files whole.
inline constexpr size_t kZlibWholeLimit = 2 << 20;
inline constexpr size_t kZstdWholeLimit = 8 << 20;
inline size_t WholeLimit(const Compression& compression) {
    return compression.codec == Codec::Zstd ? kZstdWholeLimit : kZlibWholeLimit;
}
// The bytes of a buffer compressed at the fastest level to judge whether it
// shrinks. Measured on 5,926 files over 64 KiB of /usr/share and /usr/lib
// (4,955 MB): a 16 KiB probe stores the first blocks of 239 files, 55 of
// which level 6 would have shrunk by 1.02 MB in all (64 KiB: 234, 45,
// 0.85 MB; 4 KiB: 281, 94, 2.17 MB), at 188 MB/s of noise on one core
// against 117 MB/s for 64 KiB: 1/32 of a block.
inline constexpr size_t kProbeSize = 16384;
// A buffer compressed whole is probed at the start of every such stretch,
// as a large file's blocks are one by one: noise followed by text compresses.
inline constexpr size_t kProbeEvery = 512 * 1024;

// What a zstd compressor holds to compress `size` bytes whole at `level`
// (libzstd's own reckoning): 1.3 MB at the default level whatever the size;
// for 8 MiB, 13 MB at level 9 and, with the window of 2 MiB that levels
// above 9 use for a whole buffer, 26 MB at level 12 and 35 MB at level 19.
size_t ZstdContextBytes(int level, uint64_t size);
// A codec keeps its zstd compressor from one buffer to the next while that
// needs at most this (every buffer at the default level). A buffer that
// needs more gets a compressor of its own, freed after it.
inline constexpr size_t kKeptZstdContext = 3 << 19;
// What compressing `size` bytes whole by `compression` holds besides the
// buffers and a codec's kept state: the compressor of its own, if any.
size_t OwnCompressorBytes(const Compression& compression, uint64_t size);

// How a buffer came out.
enum class Encoded {
    Compressed,  // a zlib stream (or raw deflate block) at the level asked for, or a zstd frame
    Stored,      // stored deflate blocks: the bytes did not shrink usefully
    Failed,      // the library could not set up or failed
};

class BufferCodec {
public:
    BufferCodec() = default;
    ~BufferCodec();
    BufferCodec(const BufferCodec&) = delete;
    BufferCodec& operator=(const BufferCodec&) = delete;

    // Whether `data` is worth compressing: the first kProbeSize bytes (all
    // of them when fewer) of any kProbeEvery bytes shrink by at least 1/32 at
    // libdeflate's level 1.
    bool Shrinks(const unsigned char* data, size_t size);
    // One zlib stream of `data` into `output` (replaced): compressed at
    // `level`, or stored blocks when the bytes do not shrink usefully: for
    // more than kProbeSize bytes, when the probe says so or the result saves
    // less than 1/32; for fewer, when the result is no shorter than stored.
    Encoded Zlib(const unsigned char* data, size_t size, int level, std::vector<unsigned char>& output);
    // One zstd frame with its content size, or like Zlib a stored zlib
    // stream when the bytes do not shrink usefully.
    Encoded Zstd(const unsigned char* data, size_t size, int level, std::vector<unsigned char>& output);
    // By the job's codec; `compressed` gets the row's "Compressed" value.
    Encoded Encode(const unsigned char* data, size_t size, const Compression& compression,
                   std::vector<unsigned char>& output, int32_t& compressed);

private:
    libdeflate_compressor* Compressor(int level);
    libdeflate_compressor* compressors_[13] = {};
    ZSTD_CCtx_s* zstd_ = nullptr;
    std::vector<unsigned char> probe_;
};

// Whether `compressed` bytes save at least 1/32 of `size`.
inline bool SavesEnough(size_t compressed, size_t size) { return compressed < size - size / 32; }

// Appends `data` as stored deflate blocks of at most 65535 bytes, starting
// on a byte boundary; `last` sets the final bit on the last of them (an
// empty `data` then gives one empty final block).
void AppendStoredBlocks(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& output);
// A whole zlib stream of stored blocks holding `data` as it is.
void StoredZlibStream(const unsigned char* data, size_t size, std::vector<unsigned char>& output);
// The Adler-32 of `data` continuing `adler` (1 to start).
uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t size);
