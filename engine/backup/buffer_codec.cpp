#include "engine/backup/buffer_codec.h"

#include <libdeflate.h>

#include "engine/backup/zstd_parameters.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

// libdeflate writes inputs this short as stored blocks; zlib compresses
// them (an empty file is the 8 bytes of an empty stream, as ever).
constexpr size_t kTinyInput = 64;

size_t StoredStreamSize(size_t size) { return 2 + 5 * (size / 65535 + 1) + size + 4; }

// Whether compressed bytes are worth keeping: for a buffer below the probe
// size (compressed whole already) when they are shorter than stored ones,
// else when they save 1/32.
bool Worth(size_t compressed, size_t size) {
    return size < kProbeSize ? compressed < StoredStreamSize(size) : SavesEnough(compressed, size);
}

// Above level 9 libzstd's window for a buffer of 8 MiB is 8 MiB and its
// compressor grows with it, to 85 MB at level 19. A 2 MiB window keeps that
// at 35 MB; the frames of the 2 to 8 MiB files of /usr/share came out the
// same size within 0.03%.
constexpr unsigned kWholeBufferWindowLog = 21;

struct FreeCompressor {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

size_t ZstdContextBytes(int level, uint64_t size) {
    return ZSTD_estimateCCtxSize_usingCParams(HighLevelParameters(level, size, kWholeBufferWindowLog));
}

size_t OwnCompressorBytes(const Compression& compression, uint64_t size) {
    if (compression.codec != Codec::Zstd) return 0;
    const size_t bytes = ZstdContextBytes(compression.level, size);
    return bytes > kKeptZstdContext ? bytes : 0;
}

BufferCodec::~BufferCodec() {
    for (libdeflate_compressor* compressor : compressors_)
        if (compressor) libdeflate_free_compressor(compressor);
    if (zstd_) ZSTD_freeCCtx(zstd_);
}

libdeflate_compressor* BufferCodec::Compressor(int level) {
    level = std::clamp(level, 0, 12);
    if (!compressors_[level]) compressors_[level] = libdeflate_alloc_compressor(level);
    return compressors_[level];
}

bool BufferCodec::Shrinks(const unsigned char* data, size_t size) {
    if (size == 0) return true;
    libdeflate_compressor* fastest = Compressor(1);
    if (!fastest) return true;  // the real compression reports the failure
    for (size_t at = 0; at < size; at += kProbeEvery) {
        const size_t sample = std::min(size - at, kProbeSize);
        probe_.resize(sample);
        // Output that does not fit in the sample's own size did not shrink.
        const size_t made = libdeflate_deflate_compress(fastest, data + at, sample, probe_.data(), sample);
        if (made != 0 && SavesEnough(made, sample)) return true;
    }
    return false;
}

Encoded BufferCodec::Zlib(const unsigned char* data, size_t size, int level,
                          std::vector<unsigned char>& output) {
    if (size > kProbeSize && !Shrinks(data, size)) {
        StoredZlibStream(data, size, output);
        return Encoded::Stored;
    }
    size_t made = 0;
    if (size < kTinyInput) {
        uLongf length = compressBound(static_cast<uLong>(size));
        output.resize(length);
        if (compress2(output.data(), &length, data, static_cast<uLong>(size), level) != Z_OK) return Encoded::Failed;
        made = length;
    } else {
        libdeflate_compressor* compressor = Compressor(level);
        if (!compressor) return Encoded::Failed;
        output.resize(libdeflate_zlib_compress_bound(compressor, size));
        made = libdeflate_zlib_compress(compressor, data, size, output.data(), output.size());
        if (made == 0) return Encoded::Failed;
    }
    if (!Worth(made, size)) {
        StoredZlibStream(data, size, output);
        return Encoded::Stored;
    }
    output.resize(made);
    return Encoded::Compressed;
}

Encoded BufferCodec::Zstd(const unsigned char* data, size_t size, int level,
                          std::vector<unsigned char>& output) {
    if (size > kProbeSize && !Shrinks(data, size)) {
        StoredZlibStream(data, size, output);
        return Encoded::Stored;
    }
    // A compressor sized for a large buffer at a high level is not kept:
    // one per worker would hold hundreds of megabytes.
    std::unique_ptr<ZSTD_CCtx, FreeCompressor> own;
    if (ZstdContextBytes(level, size) > kKeptZstdContext) own.reset(ZSTD_createCCtx());
    else if (!zstd_) zstd_ = ZSTD_createCCtx();
    ZSTD_CCtx* context = own ? own.get() : zstd_;
    if (!context) return Encoded::Failed;
    // One-shot compression writes the content size into the frame header.
    if (ZSTD_isError(ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1)) ||
        !CapWindow(context, level, size, kWholeBufferWindowLog))
        return Encoded::Failed;
    output.resize(ZSTD_compressBound(size));
    const size_t made = ZSTD_compress2(context, output.data(), output.size(), data, size);
    if (ZSTD_isError(made)) return Encoded::Failed;
    if (!Worth(made, size)) {
        StoredZlibStream(data, size, output);
        return Encoded::Stored;
    }
    output.resize(made);
    return Encoded::Compressed;
}

Encoded BufferCodec::Encode(const unsigned char* data, size_t size, const Compression& compression,
                            std::vector<unsigned char>& output, int32_t& compressed) {
    const Encoded result = compression.codec == Codec::Zstd ? Zstd(data, size, compression.level, output)
                                                            : Zlib(data, size, compression.level, output);
    compressed = result == Encoded::Compressed && compression.codec == Codec::Zstd ? 2 : 1;
    return result;
}

void AppendStoredBlocks(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& output) {
    constexpr size_t kLargestStoredBlock = 65535;
    output.reserve(output.size() + size + 5 * (size / kLargestStoredBlock + 1));
    size_t at = 0;
    do {
        const size_t length = std::min(kLargestStoredBlock, size - at);
        const bool final = last && at + length == size;
        // BFINAL and BTYPE 00 in the first bits; the rest of the byte is padding.
        output.push_back(final ? 1 : 0);
        output.push_back(static_cast<unsigned char>(length));
        output.push_back(static_cast<unsigned char>(length >> 8));
        output.push_back(static_cast<unsigned char>(~length));
        output.push_back(static_cast<unsigned char>(~length >> 8));
        output.insert(output.end(), data + at, data + at + length);
        at += length;
    } while (at < size);
}

void StoredZlibStream(const unsigned char* data, size_t size, std::vector<unsigned char>& output) {
    output.clear();
    // Deflate, 32 KiB window, the fastest level's flags (as zlib's level 0).
    output.push_back(0x78);
    output.push_back(0x01);
    AppendStoredBlocks(data, size, true, output);
    const uint32_t adler = Adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8) output.push_back(static_cast<unsigned char>(adler >> shift));
}

uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t size) {
    return libdeflate_adler32(adler, data, size);
}
