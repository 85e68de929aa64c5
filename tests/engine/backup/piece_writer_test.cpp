// The piece loop that carries a file's bytes into a blob record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/backup/piece_writer.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "engine/backup/block_deflate.h"
#include "engine/backup/zstd_stream.h"

namespace {

// A file of given bytes that fails with EIO after `failAfter` bytes, giving
// the bytes before the failure first, as a local file does.
class MemoryFile final : public platform::File {
public:
    // The default `failAfter` is npos, a position no read reaches, so a file made without it ends
    // normally: reads at the end return 0.
    explicit MemoryFile(std::string bytes, size_t failAfter = std::string::npos)
        : bytes_(std::move(bytes)), failAfter_(failAfter) {}
    int64_t Read(void* buffer, size_t count) override {
        if (position_ >= failAfter_) {
            error_ = EIO;
            return -1;
        }
        // The read stops at whichever comes first: the end of the bytes, the count asked for or
        // the failure point. With `failAfter` 50000, a read of 65536 from the start gives 50000
        // bytes and sets EIO beside them, and the next read returns -1. A read that ends exactly
        // on the failure point with its full count sets no error yet; the following one does.
        const size_t end = std::min({bytes_.size(), position_ + count, failAfter_});
        const size_t n = end - position_;
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ = end;
        if (n < count && end == failAfter_) error_ = EIO;
        return static_cast<int64_t>(n);
    }
    bool Write(const void*, size_t) override { return false; }
    int64_t Seek(int64_t, platform::SeekOrigin) override { return -1; }
    int64_t Position() override { return static_cast<int64_t>(position_); }
    int64_t Length() override { return static_cast<int64_t>(bytes_.size()); }
    bool Truncate(int64_t) override { return false; }
    bool Sync() override { return true; }
    bool SetTimes(platform::FileTime, platform::FileTime) override { return false; }
    bool TryLock(bool) override { return true; }
    bool Close() override { return true; }

private:
    std::string bytes_;
    size_t position_ = 0;
    size_t failAfter_;
};

// Keeps what a sink was handed both as one run of bytes and as the length of each call, so a test
// can check the contents and where they were cut. The sink holds a pointer to this object, which
// must therefore stay in place for as long as the sink is in use.
struct Collected {
    std::string bytes;
    std::vector<size_t> pieces;
    PieceSink Sink() {
        return [this](const void* data, size_t length) {
            bytes.append(static_cast<const char*>(data), length);
            pieces.push_back(length);
            return true;
        };
    }
};

// Inflates one complete zlib stream and checks that it fills its input exactly. A stream cut short
// cannot hang the loop: with no input left inflate makes no progress and returns Z_BUF_ERROR,
// which ends the loop and fails the Z_STREAM_END check. Bytes after the trailer stay in `avail_in`
// and fail the other one.
std::string Inflated(const std::string& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::string out;
    std::vector<unsigned char> buffer(65536);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&z);
    return out;
}

// The seed is fixed and the standard defines the generator's output, so each run gets the same
// bytes, and a shorter result is the beginning of a longer one. Bytes like these do not shrink,
// which the incompressible cases rely on.
std::string RandomBytes(size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Working space that the caller lends to the piece functions. Nothing in it has to survive between
// calls, so one pair serves several files in a row.
struct Buffers {
    std::vector<char> read = std::vector<char>(kReadBufferSize);
    std::vector<unsigned char> output = std::vector<unsigned char>(kOutputBufferSize);
};

}  // namespace

TEST(PieceWriter, DeflatedPiecesInflateToTheFileAtPieceBoundaries) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The sizes lie on both sides of 32768, where one piece turns into two, and the longer ones
    // cover data that shrinks and data that does not.
    const Case cases[] = {
        {"one byte", "x"},
        {"one piece less one", std::string(32767, 'a')},
        {"exactly one piece", RandomBytes(32768)},
        {"one piece and one", RandomBytes(32769)},
        {"several pieces, incompressible", RandomBytes(100000)},
        {"several pieces, compressible", std::string(300000, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.bytes);
        PieceReader reader(file, c.bytes.size());
        Buffers buffers;
        Collected out;
        uint64_t stored = 0;
        ASSERT_EQ(DeflatePieces(reader, buffers.read.data(), buffers.output.data(), out.Sink(),
                                stored),
                  PieceResult::Stored);
        EXPECT_EQ(stored, out.bytes.size());
        EXPECT_EQ(reader.BytesRead(), c.bytes.size());
        EXPECT_LE(stored, DeflatedSizeBound(c.bytes.size()));
        EXPECT_EQ(Inflated(out.bytes), c.bytes);
        // zlib format: a header with the default-level flags.
        EXPECT_EQ(static_cast<unsigned char>(out.bytes[0]), 0x78);
        // Only the last piece may be shorter than `kPieceSize`. Writing the bound as `i + 1 <
        // size` keeps it right for an empty list too, where `size - 1` would wrap round.
        for (size_t i = 0; i + 1 < out.pieces.size(); ++i) EXPECT_EQ(out.pieces[i], kPieceSize);
    }
}

// Level 0 keeps the bytes in stored blocks: a few bytes more than the file,
// and a stream whose check covers every byte.
TEST(PieceWriter, LevelZeroStoresTheBytesInAStreamWithItsCheck) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{200000}}) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size);
        MemoryFile file(bytes);
        PieceReader reader(file, bytes.size());
        Buffers buffers;
        Collected out;
        uint64_t stored = 0;
        ASSERT_EQ(DeflatePieces(reader, buffers.read.data(), buffers.output.data(), out.Sink(),
                                stored, Z_NO_COMPRESSION),
                  PieceResult::Stored);
        EXPECT_EQ(Inflated(out.bytes), bytes);
        // The two header bytes, read as one big-endian number, must be a multiple of 31, and the
        // top two bits of the second tell the level. After 0x78 level 0 gives 0x01: 0x7801 is
        // 30721, or 31 * 991.
        EXPECT_EQ(static_cast<unsigned char>(out.bytes[1]), 0x01) << "level-0 header flags";
        EXPECT_GT(stored, size);
        EXPECT_LE(stored, DeflatedSizeBound(size));
        // Each stored block costs 5 bytes of header, and the stream adds 6: two of header and four
        // of Adler-32. For 200000 bytes, 200000 / 16384 is 12, so 13 blocks are allowed for and
        // the limit is 200000 + 65 + 6 = 200071.
        EXPECT_LE(stored, size + 5 * (size / 16384 + 1) + 6);
        // A changed byte before the trailer is caught by the stream's checks.
        if (size > 0) {
            std::string damaged = out.bytes;
            // The last four bytes are the Adler-32 trailer, so the fifth from the end is the last
            // byte of the deflate data itself.
            damaged[damaged.size() - 5] ^= 0xFF;
            z_stream z{};
            ASSERT_EQ(inflateInit(&z), Z_OK);
            // One byte more than the contents need, so that a full output buffer cannot be the
            // reason why inflate stops before Z_STREAM_END.
            std::string sink(size + 1, '\0');
            z.next_in = reinterpret_cast<Bytef*>(damaged.data());
            z.avail_in = static_cast<uInt>(damaged.size());
            z.next_out = reinterpret_cast<Bytef*>(sink.data());
            z.avail_out = static_cast<uInt>(sink.size());
            EXPECT_NE(inflate(&z, Z_FINISH), Z_STREAM_END);
            inflateEnd(&z);
        }
    }
}

TEST(PieceWriter, AnEmptyFileDeflatesToTheEightByteStreamAndCopiesToNothing) {
    Buffers buffers;
    MemoryFile empty("");
    PieceReader reader(empty, 0);
    Collected deflated;
    uint64_t stored = 0;
    ASSERT_EQ(DeflatePieces(reader, buffers.read.data(), buffers.output.data(), deflated.Sink(),
                            stored),
              PieceResult::Stored);
    // Two bytes of header, two for a final block with nothing in it and four of Adler-32.
    EXPECT_EQ(stored, 8u);
    EXPECT_EQ(Inflated(deflated.bytes), "");

    MemoryFile emptyToo("");
    PieceReader copyReader(emptyToo, 0);
    Collected copied;
    // `stored` still holds 8 from the deflate above, so the 0 expected below also shows that the
    // call sets the count and does not add to it.
    ASSERT_EQ(CopyPieces(copyReader, buffers.read.data(), copied.Sink(), stored),
              PieceResult::Stored);
    EXPECT_EQ(stored, 0u);
    EXPECT_TRUE(copied.pieces.empty()) << "no data for an empty stored-as-is file";
}

TEST(PieceWriter, CopiedPiecesAreTheBytesInPiecesOfAtMost32768) {
    const std::string bytes = RandomBytes(70000);
    MemoryFile file(bytes);
    PieceReader reader(file, bytes.size());
    Buffers buffers;
    Collected out;
    uint64_t stored = 0;
    ASSERT_EQ(CopyPieces(reader, buffers.read.data(), out.Sink(), stored), PieceResult::Stored);
    EXPECT_EQ(out.bytes, bytes);
    EXPECT_EQ(stored, bytes.size());
    // 70000 is two full pieces, 65536 bytes, and a remainder of 4464.
    EXPECT_EQ(out.pieces, (std::vector<size_t>{32768, 32768, 4464}));
}

// A file that grew after it was listed is stored up to its listed size; one
// that fails while read keeps what was read, and the error is reported.
TEST(PieceWriter, ReadingStopsAtTheLimitAndAtAReadError) {
    const std::string bytes = RandomBytes(100000);
    Buffers buffers;
    {
        MemoryFile grown(bytes);
        // The limit of 40000 lies below the file's 100000 bytes. Stopping there is a normal end,
        // which is why `ReadError()` stays 0.
        PieceReader reader(grown, 40000);
        Collected out;
        uint64_t stored = 0;
        ASSERT_EQ(DeflatePieces(reader, buffers.read.data(), buffers.output.data(), out.Sink(),
                                stored),
                  PieceResult::Stored);
        EXPECT_EQ(Inflated(out.bytes), bytes.substr(0, 40000));
        EXPECT_EQ(reader.ReadError(), 0);
    }
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "deflated" : "copied");
        MemoryFile failing(bytes, 50000);
        PieceReader reader(failing, bytes.size());
        Collected out;
        uint64_t stored = 0;
        const PieceResult result =
            compress ? DeflatePieces(reader, buffers.read.data(), buffers.output.data(),
                                     out.Sink(), stored)
                     : CopyPieces(reader, buffers.read.data(), out.Sink(), stored);
        // The result is Stored although the read failed: it speaks for the deflate and the sink
        // only. A caller has to ask `ReadError()` as well to learn that the file is incomplete. In
        // the deflated case the stream is still properly ended, or `Inflated` would refuse it.
        ASSERT_EQ(result, PieceResult::Stored);
        EXPECT_EQ(reader.ReadError(), EIO);
        EXPECT_EQ(reader.BytesRead(), 50000u);
        EXPECT_EQ(compress ? Inflated(out.bytes) : out.bytes, bytes.substr(0, 50000));
    }
}

TEST(PieceWriter, DeflateAndSinkFailuresAreReported) {
    const std::string bytes = RandomBytes(100000);
    Buffers buffers;
    uint64_t stored = 0;
    {
        MemoryFile file(bytes);
        PieceReader reader(file, bytes.size());
        Collected out;
        // Passed as the last argument, this takes the place of the deflate call and fails at once,
        // so no piece may reach the sink.
        const DeflateFunction failing = [](z_streamp, int) { return Z_STREAM_ERROR; };
        EXPECT_EQ(DeflatePieces(reader, buffers.read.data(), buffers.output.data(), out.Sink(),
                                stored, Z_DEFAULT_COMPRESSION, failing),
                  PieceResult::DeflateFailed);
        EXPECT_TRUE(out.pieces.empty());
    }
    {
        MemoryFile file(bytes);
        PieceReader reader(file, bytes.size());
        int calls = 0;
        // Accepts the first piece, as 1 < 2, and refuses the second. The 100000 bytes would make
        // four pieces, so a loop that ignored the refusal would bring `calls` to 4.
        const PieceSink refusesSecond = [&](const void*, size_t) { return ++calls < 2; };
        EXPECT_EQ(CopyPieces(reader, buffers.read.data(), refusesSecond, stored),
                  PieceResult::SinkFailed);
        EXPECT_EQ(calls, 2) << "nothing handed on after a refusal";
    }
}

// A stream kept across files (and across a file whose deflate failed) gives
// each file the bytes a fresh stream gives it.
TEST(PieceWriter, AReusedStreamGivesEveryFileTheBytesOfAFreshOne) {
    const std::string files[] = {RandomBytes(40000), std::string(100000, 'q'), "", "abc",
                                 RandomBytes(70000)};
    Buffers buffers;
    ReusableDeflate deflater;
    uint64_t stored = 0;
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(i);
        // Leaves the shared deflater with a failed file behind it just before the empty file. That
        // file, and those after it, must then come out as if the failure had not happened, so no
        // state may leak from one file into the next.
        if (i == 2) {
            MemoryFile file(files[0]);
            PieceReader reader(file, files[0].size());
            Collected out;
            const DeflateFunction failing = [](z_streamp, int) { return Z_STREAM_ERROR; };
            ASSERT_EQ(DeflatePieces(deflater, reader, buffers.read.data(), buffers.output.data(),
                                    out.Sink(), stored, Z_DEFAULT_COMPRESSION, failing),
                      PieceResult::DeflateFailed);
        }
        Collected fresh, reused;
        MemoryFile a(files[i]), b(files[i]);
        PieceReader readerA(a, files[i].size()), readerB(b, files[i].size());
        ASSERT_EQ(DeflatePieces(readerA, buffers.read.data(), buffers.output.data(), fresh.Sink(),
                                stored),
                  PieceResult::Stored);
        ASSERT_EQ(DeflatePieces(deflater, readerB, buffers.read.data(), buffers.output.data(),
                                reused.Sink(), stored),
                  PieceResult::Stored);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings in full.
        EXPECT_TRUE(reused.bytes == fresh.bytes);
        EXPECT_EQ(reused.pieces, fresh.pieces);
    }
}

namespace {

// Words with noise among them: compressible, not trivially.
std::string TextBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        // About one draw in forty adds a single random byte; the others add a word with a number
        // from 0 to 2999.
        if (random() % 40 == 0) text.push_back(static_cast<char>(random()));
        else text += "word" + std::to_string(random() % 3000) + ' ';
    }
    // The last word can run past `size`, so the text is cut to the exact length that callers count
    // on.
    text.resize(size);
    return text;
}

// What one `Store` call gave back. `result` tells whether the writing worked and `outcome` which
// form the file took, so a test has to look at both: a file that came up short is still Stored.
struct ZstdStored {
    PieceResult result = PieceResult::Stored;
    ZstdOutcome outcome = ZstdOutcome::Frame;
    Collected sink;
    uint64_t storedBytes = 0;
};

// `listed` stands for the size the walk listed, the reader's limit;
// `peak` gets the most the stream's compressor held.
ZstdStored StoreLarge(const std::string& bytes, size_t threads, uint64_t listed, int level = 3,
                      size_t* peak = nullptr) {
    ZstdStored stored;
    MemoryFile file(bytes);
    PieceReader reader(file, listed);
    BlockDeflater deflater;
    BufferCodec codec;
    ZstdStream stream(threads);
    stored.result = stream.Store(deflater, codec, reader, level, stored.sink.Sink(), stored.storedBytes,
                                 stored.outcome);
    // The peak belongs to the stream, which is gone once this function returns, so it is read
    // here.
    if (peak) *peak = stream.PeakBytes();
    return stored;
}

}  // namespace

// One frame with the file's size in its header, the same bytes for any
// number of threads; a file whose start does not shrink is zlib blocks;
// one that reads shorter than listed is reported, not ended as a frame.
TEST(ZstdStream, ALargeFileIsOneFrameOfTheSameBytesOnAnyNumberOfThreads) {
    const std::string text = TextBytes(5 * kDeflateBlockSize + 12345, 1);
    const ZstdStored one = StoreLarge(text, 1, text.size());
    const ZstdStored many = StoreLarge(text, 6, text.size());
    ASSERT_EQ(one.result, PieceResult::Stored);
    EXPECT_EQ(one.outcome, ZstdOutcome::Frame);
    EXPECT_EQ(one.storedBytes, one.sink.bytes.size());
    EXPECT_LT(one.sink.bytes.size(), text.size() / 2);
    EXPECT_TRUE(many.sink.bytes == one.sink.bytes) << "the frame depends on the thread count";
    const std::string& frame = one.sink.bytes;
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size()) << "one frame, nothing after";
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), text.size());
    std::string back(text.size(), '\0');
    ASSERT_EQ(ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size()), text.size());
    EXPECT_TRUE(back == text);

    // One block of noise comes before two blocks of text. The choice between a frame and blocks
    // falls on the start of the file, so the noise decides it although two thirds of the file
    // would shrink.
    const std::string noiseThenText = RandomBytes(kDeflateBlockSize) + TextBytes(2 * kDeflateBlockSize, 2);
    const ZstdStored blocks = StoreLarge(noiseThenText, 4, noiseThenText.size());
    ASSERT_EQ(blocks.result, PieceResult::Stored);
    EXPECT_EQ(blocks.outcome, ZstdOutcome::Blocks);
    EXPECT_TRUE(Inflated(blocks.sink.bytes) == noiseThenText);
    // The file is three blocks long and the limit is two and a half. The noise still takes about
    // one block, so the two blocks of text must fit in less than one and a half.
    EXPECT_LT(blocks.sink.bytes.size(), noiseThenText.size() - kDeflateBlockSize / 2) << "its text compressed";

    // All are below the listed five blocks and 12345 bytes: nothing at all, an end exactly on a
    // block boundary, and an end one byte before a boundary.
    for (const size_t size : {size_t{0}, kDeflateBlockSize, 3 * kDeflateBlockSize - 1}) {
        SCOPED_TRACE(size);
        const ZstdStored shrank = StoreLarge(text.substr(0, size), 4, text.size());
        EXPECT_EQ(shrank.result, PieceResult::Stored);
        EXPECT_EQ(shrank.outcome, ZstdOutcome::Short);
    }
}

// The run counts a stream's memory by MemoryFor before it starts: it must
// cover what libzstd then holds, at every level and number of threads; and
// a high level's capped window keeps the frame the same on any of them.
TEST(ZstdStream, WhatAStreamHoldsStaysWithinItsReckoning) {
    // The 64 KiB piece is repeated until the file holds 9 MiB, which is 144 copies. That is more
    // than the larger window limit checked below, 8 MiB, so the file's size alone does not keep
    // the window within it.
    const std::string piece = TextBytes(1 << 16, 3);
    std::string bytes;
    while (bytes.size() < (9u << 20)) bytes += piece;
    for (const int level : {1, 3, 6, 9, 12, 19}) {
        // Starts empty for each level: the run on one thread fills it and the run on eight is
        // compared with it. Frames of different levels are not compared.
        std::string first;
        for (const size_t threads : {size_t{1}, size_t{8}}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << threads << " threads");
            size_t peak = 0;
            const ZstdStored stored = StoreLarge(bytes, threads, bytes.size(), level, &peak);
            ASSERT_EQ(stored.outcome, ZstdOutcome::Frame);
            EXPECT_GT(peak, 0u);
            EXPECT_LE(peak, ZstdStream::MemoryFor(level, bytes.size(), threads));
            ZSTD_frameHeader header{};
            const std::string& frame = stored.sink.bytes;
            ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
            // Levels 12 and 19 must stay within a 4 MiB window, the lower ones within 8 MiB.
            EXPECT_LE(header.windowSize, level > 9 ? 4u << 20 : 8u << 20);
            if (first.empty()) first = frame;
            else EXPECT_TRUE(frame == first) << "another frame on another number of threads";
        }
    }
}
