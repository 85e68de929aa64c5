// Whole-buffer compression against the readers of the set: what libdeflate
// writes inflates with zlib, what zlib wrote comes back through the
// restore's whole-buffer inflation, and zstd frames read back alike.
#include <gtest/gtest.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "engine/backup/block_deflate.h"
#include "engine/backup/buffer_codec.h"
#include "engine/set/stored_data_copy.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Text-like bytes: words from a small vocabulary.
Bytes TextBytes(size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    static const char* const words[] = {"backup ", "set ", "catalog ", "blob ", "row ", "file\n", "zlib "};
    Bytes bytes;
    while (bytes.size() < size) {
        const std::string word = words[random() % 7];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(size);
    return bytes;
}

Bytes NoiseBytes(size_t size, unsigned seed = 2) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// zlib's own streaming inflate, which must reach the stream's end exactly.
bool ZlibInflates(const Bytes& stream, const Bytes& expected) {
    Bytes out(expected.size() + 1);
    uLongf length = static_cast<uLongf>(out.size());
    uLong used = static_cast<uLong>(stream.size());
    if (uncompress2(out.data(), &length, stream.data(), &used) != Z_OK) return false;
    out.resize(length);
    return used == stream.size() && out == expected;
}

// What the restore makes of stored bytes gathered ahead, as one piece.
CopyReport ReadBack(const Bytes& stored, size_t fileSize, int32_t compressed, std::string& file) {
    CatalogRecord row;
    row.file = "C:\\test";
    row.compressed = compressed;
    row.fileSize = fileSize;
    row.compressedSize = stored.size();
    GatheredData data;
    data.bytes.assign(stored.begin(), stored.end());
    for (size_t at = 0; at < stored.size(); at += kRestorePieceSize)
        data.pieces.push_back(static_cast<int>(std::min<size_t>(kRestorePieceSize, stored.size() - at)));
    file.clear();
    return CopyGatheredData(row, data, [&file](const void* bytes, size_t length) {
        file.append(static_cast<const char*>(bytes), length);
        return true;
    });
}

const size_t kSizes[] = {0, 1, 63, 64, 65535, 65536, 65537, kZlibWholeLimit, 5u << 20};

TEST(BufferCodec, LibdeflateStreamsInflateWithZlibAndZlibStreamsReadBack) {
    BufferCodec codec;
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        const Bytes input = TextBytes(size);
        Bytes ours;
        ASSERT_NE(codec.Zlib(input.data(), input.size(), kDefaultZlibLevel, ours), Encoded::Failed);
        EXPECT_TRUE(ZlibInflates(ours, input));
        if (size > 1000) {
            EXPECT_LT(ours.size(), size / 2);
        }
        // zlib's stream, through the restore's reader (libdeflate up to its
        // limit, zlib's stream beyond).
        uLongf length = compressBound(static_cast<uLong>(size));
        Bytes theirs(length);
        ASSERT_EQ(compress2(theirs.data(), &length, input.data(), static_cast<uLong>(size), 6), Z_OK);
        theirs.resize(length);
        std::string file;
        const CopyReport report = ReadBack(theirs, size, 1, file);
        EXPECT_TRUE(report.Ok()) << report.detail;
        EXPECT_EQ(file, std::string(input.begin(), input.end()));
    }
}

// At a high level a large buffer gets a compressor of its own with a 2 MiB
// window; one codec moves between that and its kept one.
TEST(BufferCodec, ZstdFramesHoldTheirSizeAndReadBack) {
    BufferCodec codec;
    for (const int level : {kDefaultZstdLevel, 12})
    for (const size_t size : kSizes) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", " << size << " bytes");
        const Bytes input = TextBytes(size, 5);
        Bytes frame;
        int32_t compressed = 0;
        ASSERT_EQ(codec.Encode(input.data(), input.size(), {Codec::Zstd, level}, frame, compressed),
                  Encoded::Compressed);
        EXPECT_EQ(compressed, 2);
        ZSTD_frameHeader header{};
        ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
        if (level > 9) {
            EXPECT_LE(header.windowSize, 2u << 20);
        }
        std::string file;
        const CopyReport report = ReadBack(frame, size, 2, file);
        EXPECT_TRUE(report.Ok()) << report.detail;
        EXPECT_EQ(file, std::string(input.begin(), input.end()));
        if (size == 0) continue;
        // A frame that names another size is not this file, nor is one cut short.
        EXPECT_EQ(ReadBack(frame, size + 1, 2, file).result, CopyResult::SizeMismatch);
        frame.pop_back();
        EXPECT_FALSE(ReadBack(frame, size, 2, file).Ok());
    }
}

TEST(BufferCodec, BytesThatDoNotShrinkAreStoredAtLevelZero) {
    BufferCodec codec;
    for (const Codec kind : {Codec::Zlib, Codec::Zstd}) {
        const Compression compression{kind, kind == Codec::Zstd ? kDefaultZstdLevel : kDefaultZlibLevel};
        const size_t size = 300000;
        const Bytes input = NoiseBytes(size);
        Bytes stored;
        int32_t compressed = 0;
        ASSERT_EQ(codec.Encode(input.data(), size, compression, stored, compressed), Encoded::Stored);
        EXPECT_EQ(compressed, 1);
        EXPECT_EQ(stored[1], 0x01) << "the header of level 0";
        EXPECT_LE(stored.size(), size + 6 + 5 * (size / 65535 + 1));
        EXPECT_TRUE(ZlibInflates(stored, input));
        // A small file is compressed whole anyway: it keeps whichever is shorter.
        const Bytes small = NoiseBytes(1000);
        codec.Encode(small.data(), small.size(), compression, stored, compressed);
        EXPECT_LE(stored.size(), 1000u + 11u);
    }
}

// A large file's blocks are judged one by one: noise is stored, text is
// compressed, in either order, and the joined stream is one zlib stream.
TEST(BufferCodec, BlocksOfNoiseAreStoredAndBlocksOfTextCompressedInOneStream) {
    const size_t part = 3 * kDeflateBlockSize / 2;
    const Bytes text = TextBytes(part, 3), noise = NoiseBytes(part, 4);
    for (const bool noiseFirst : {true, false}) {
        SCOPED_TRACE(noiseFirst);
        Bytes input = noiseFirst ? noise : text;
        const Bytes& second = noiseFirst ? text : noise;
        input.insert(input.end(), second.begin(), second.end());
        BlockDeflater deflater;
        BufferCodec codec;
        BlockStreamJoin join;
        Bytes stream = BlockStreamJoin::Header();
        std::vector<unsigned char> dictionary;
        for (size_t at = 0; at < input.size(); at += kDeflateBlockSize) {
            DeflateBlock block;
            block.input.assign(input.begin() + static_cast<std::ptrdiff_t>(at),
                               input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + kDeflateBlockSize)));
            block.dictionary = dictionary;
            KeepDictionary(block.input, dictionary);
            block.last = at + kDeflateBlockSize >= input.size();
            ASSERT_TRUE(EncodeBlock(deflater, codec, block));
            // Blocks wholly in one half; the one across both is judged by its start.
            const size_t end = at + block.input.size();
            if (end <= part || at >= part) {
                const bool isNoise = (end <= part) == noiseFirst;
                if (isNoise) EXPECT_GT(block.output.size(), block.input.size()) << "stored at " << at;
                else EXPECT_LT(block.output.size(), block.input.size() / 2) << "compressed at " << at;
            }
            stream.insert(stream.end(), block.output.begin(), block.output.end());
            join.Add(block);
        }
        const Bytes trailer = join.Trailer();
        stream.insert(stream.end(), trailer.begin(), trailer.end());
        EXPECT_TRUE(ZlibInflates(stream, input));
        EXPECT_GT(stream.size(), part);
        EXPECT_LT(stream.size(), input.size() * 3 / 4);
    }
}

}  // namespace
