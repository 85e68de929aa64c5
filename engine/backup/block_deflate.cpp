/*
 * Encodes the blocks of a large input one at a time and supplies the header and trailer that frame
 * them as one zlib stream. A block is probed first, then compressed against its dictionary, and
 * stored after all when too little is saved; both ways fill its output and Adler-32. Blocks can be
 * encoded in any order, since each carries its own dictionary, but must be joined in stream order.
 */
#include "engine/backup/block_deflate.h"

#include <algorithm>

#include "engine/backup/buffer_codec.h"

BlockDeflater::~BlockDeflater() {
    if (ready_) deflateEnd(&stream_);
}

bool BlockDeflater::Compress(DeflateBlock& block, int level) {
    // A reset keeps zlib's allocations for the next block; a new level or a failed reset ends the
    // stream, so that it is set up afresh below.
    if (ready_ && (level != level_ || deflateReset(&stream_) != Z_OK)) {
        deflateEnd(&stream_);
        ready_ = false;
    }
    if (!ready_) {
        stream_ = z_stream{};
        // Raw deflate: the header and trailer belong to the joined stream.
        if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        ready_ = true;
        level_ = level;
    }
    // Must follow the reset, which forgets the previous block's dictionary, and precede the input,
    // whose matches may reach back into it.
    if (!block.dictionary.empty() &&
        deflateSetDictionary(&stream_, block.dictionary.data(),
                             static_cast<uInt>(block.dictionary.size())) != Z_OK)
        return false;
    block.adler = Adler32(1, block.input.data(), block.input.size());
    block.output.resize(deflateBound(&stream_, static_cast<uLong>(block.input.size())) + 16);
    stream_.next_in = block.input.data();
    stream_.avail_in = static_cast<uInt>(block.input.size());
    stream_.next_out = block.output.data();
    stream_.avail_out = static_cast<uInt>(block.output.size());
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int result = deflate(&stream_, flush);
        if (result == Z_STREAM_END) break;
        if (result != Z_OK && result != Z_BUF_ERROR) return false;
        // A sync flush is complete once input is used up and room is left.
        if (!block.last && stream_.avail_in == 0 && stream_.avail_out != 0) break;
        if (stream_.avail_out == 0) {
            const size_t used = block.output.size();
            block.output.resize(used * 2);
            // The resize may have moved the buffer, so writing resumes at the old end: 1000 full
            // bytes become 2000, with 1000 free from offset 1000.
            stream_.next_out = block.output.data() + used;
            stream_.avail_out = static_cast<uInt>(block.output.size() - used);
        } else if (result == Z_BUF_ERROR) {
            return false;
        }
    }
    block.output.resize(block.output.size() - stream_.avail_out);
    return true;
}

namespace {

void StoreBlock(DeflateBlock& block) {
    block.output.clear();
    AppendStoredBlocks(block.input.data(), block.input.size(), block.last, block.output);
    block.adler = Adler32(1, block.input.data(), block.input.size());
}

}  // namespace

bool StoreIfIncompressible(BufferCodec& codec, DeflateBlock& block) {
    if (codec.Shrinks(block.input.data(), block.input.size())) return false;
    StoreBlock(block);
    return true;
}

bool CompressBlock(BlockDeflater& deflater, DeflateBlock& block, int level) {
    if (!deflater.Compress(block, level)) return false;
    // For 524288 bytes of input the output must be below 507904 to be kept. Empty input can save
    // nothing, so it keeps zlib's output.
    if (!block.input.empty() && !SavesEnough(block.output.size(), block.input.size())) StoreBlock(block);
    return true;
}

bool EncodeBlock(BlockDeflater& deflater, BufferCodec& codec, DeflateBlock& block, int level) {
    return StoreIfIncompressible(codec, block) || CompressBlock(deflater, block, level);
}

std::vector<unsigned char> BlockStreamJoin::Header() {
    // Deflate with a 32 KiB window, the default level's flags, no dictionary.
    return {0x78, 0x9C};
}

void BlockStreamJoin::Add(const DeflateBlock& block) {
    // The result depends on the order of the calls and on the uncompressed length, not the
    // output's.
    adler_ = adler32_combine(adler_, block.adler, static_cast<z_off_t>(block.input.size()));
}

std::vector<unsigned char> BlockStreamJoin::Trailer() const {
    return {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
            static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
}

void KeepDictionary(const std::vector<unsigned char>& input, std::vector<unsigned char>& dictionary) {
    if (input.size() >= kDeflateDictionarySize) {
        dictionary.assign(input.end() - kDeflateDictionarySize, input.end());
        return;
    }
    // With 30000 bytes kept and 10000 new, the oldest 7232 are dropped.
    dictionary.insert(dictionary.end(), input.begin(), input.end());
    if (dictionary.size() > kDeflateDictionarySize)
        dictionary.erase(dictionary.begin(), dictionary.end() - kDeflateDictionarySize);
}
