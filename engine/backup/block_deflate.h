// One zlib stream made of blocks compressed apart, so that one large file
// can use every core. Each block is raw deflate primed with the last 32 KiB
// before it as its dictionary and ended with a sync flush (the last with a
// finish); the blocks joined in order behind the zlib header, with the
// Adler-32 values combined into the trailer, are one valid zlib stream at
// the default level. Its bytes differ from those of one stream over the
// whole input; what any inflater reads from it does not. A block whose bytes
// do not shrink usefully is written as stored deflate blocks instead (every
// block ends on a byte boundary, so the two kinds mix in one stream), and
// each block is judged on its own: bytes that do not compress cost a copy,
// and a file that compresses after a part that does not still compresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

inline constexpr size_t kDeflateBlockSize = 512 * 1024;
inline constexpr size_t kDeflateDictionarySize = 32768;

struct DeflateBlock {
    std::vector<unsigned char> input;
    // The last bytes before this block (at most 32 KiB); empty for the first.
    std::vector<unsigned char> dictionary;
    bool last = false;
    // Filled by BlockDeflater::Compress.
    std::vector<unsigned char> output;
    uLong adler = 1;
};

// One worker's raw deflate stream, reset for every block.
class BlockDeflater {
public:
    BlockDeflater() = default;
    ~BlockDeflater();
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Fills the block's output and Adler-32 at `level`; false when zlib fails.
    bool Compress(DeflateBlock& block, int level = Z_DEFAULT_COMPRESSION);

private:
    z_stream stream_{};
    bool ready_ = false;
    int level_ = Z_DEFAULT_COMPRESSION;
};

class BufferCodec;
// Compresses the block at `level`, or stores it when its first 16 KiB do
// not shrink usefully (BufferCodec::Shrinks) or the result saves less than
// 1/32 of it; false when zlib fails.
bool EncodeBlock(BlockDeflater& deflater, BufferCodec& codec, DeflateBlock& block,
                 int level = Z_DEFAULT_COMPRESSION);
// EncodeBlock's two steps, for a caller that fetches the dictionary only for
// a block that is compressed: stores the block when its first 16 KiB do not
// shrink usefully (true then), ...
bool StoreIfIncompressible(BufferCodec& codec, DeflateBlock& block);
// ... or compresses it with its dictionary, stored after all when that saves
// less than 1/32; false when zlib fails.
bool CompressBlock(BlockDeflater& deflater, DeflateBlock& block, int level = Z_DEFAULT_COMPRESSION);

// Joins compressed blocks in order into the bytes of one zlib stream.
class BlockStreamJoin {
public:
    // The zlib header, for the front of the stream.
    static std::vector<unsigned char> Header();
    // Takes a block's Adler-32 in stream order.
    void Add(const DeflateBlock& block);
    // The Adler-32 trailer, for the end of the stream.
    std::vector<unsigned char> Trailer() const;

private:
    uLong adler_ = 1;
};

// Keeps the last 32 KiB of what passed, to prime the next block.
void KeepDictionary(const std::vector<unsigned char>& input, std::vector<unsigned char>& dictionary);
