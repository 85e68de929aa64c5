// A file's bytes on their way into a blob record: read in pieces of 32768
// bytes and handed to a sink as they are or as one zlib stream (zlib header
// and Adler-32 trailer, default level). Memory use does not depend on the
// file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <zlib.h>

#include "engine/backup/buffer_codec.h"
#include "platform/file_system.h"

inline constexpr size_t kPieceSize = 32768;
inline constexpr size_t kReadBufferSize = 32868;
inline constexpr size_t kOutputBufferSize = 33768;

// Reads an open file piece by piece, never more than `limit` bytes in all,
// and remembers how the reading ended.
class PieceReader {
public:
    PieceReader(platform::File& file, uint64_t limit) : file_(file), left_(limit) {}

    // Fills `buffer` with up to `capacity` bytes; 0 at the end of the file,
    // at the limit, and after a read error (see ReadError).
    size_t Read(char* buffer, size_t capacity);
    uint64_t BytesRead() const { return bytesRead_; }
    // The bytes the limit still allows.
    uint64_t Left() const { return left_; }
    // 0, or the error code of the read that failed.
    int ReadError() const { return readError_; }

private:
    platform::File& file_;
    uint64_t left_;
    uint64_t bytesRead_ = 0;
    int readError_ = 0;
};

// Tells whether a file held still while it was read, by its status (size,
// last-write and change times, by fstat on the open file) before and after
// the read. Where the status cannot be read a file counts as still.
class ReadWatch {
public:
    explicit ReadWatch(platform::File& file) : file_(file), known_(file.State(before_)) {}
    // After a read of `bytesRead` bytes that ended with `readError`:
    //   Still      the status is as before and all of the file was read (a
    //              read that failed is no sign of change: its own log line
    //              tells of it);
    //   Moved      the status changed during the read: another read may
    //              find it still;
    //   Different  it held still but holds more or less than was read: it
    //              changed before the read began, and reading it again
    //              (up to its listed size) gives the same.
    enum class Outcome { Still, Moved, Different };
    Outcome After(uint64_t bytesRead, int readError);

private:
    platform::File& file_;
    platform::FileState before_;
    bool known_;
};

// Reads of a file that keeps changing, before it is stored as read.
inline constexpr int kReadAttempts = 3;

// Takes the stored bytes; false when they could not be stored.
using PieceSink = std::function<bool(const void* data, size_t length)>;

enum class PieceResult { Stored, SinkFailed, DeflateInitFailed, DeflateFailed };

// Hands every piece to `sink` unchanged; `storedBytes` gets their sum.
// `readBuffer` holds kReadBufferSize bytes.
PieceResult CopyPieces(PieceReader& reader, char* readBuffer, const PieceSink& sink,
                       uint64_t& storedBytes);

using DeflateFunction = int (*)(z_streamp stream, int flush);

// A zlib stream kept from one file to the next: reset per file rather than
// set up and freed, so its buffers are allocated once and not faulted in
// again for every file.
class ReusableDeflate {
public:
    ReusableDeflate() = default;
    ~ReusableDeflate();
    ReusableDeflate(const ReusableDeflate&) = delete;
    ReusableDeflate& operator=(const ReusableDeflate&) = delete;

    // The stream at the start of a new zlib stream at `level`, or null when
    // zlib cannot set it up. A change of level sets the stream up anew.
    z_stream* Begin(int level = Z_DEFAULT_COMPRESSION);

private:
    z_stream stream_{};
    bool ready_ = false;
    int level_ = Z_DEFAULT_COMPRESSION;
};

// Deflates the pieces into one zlib stream at `level` (Z_NO_COMPRESSION:
// stored blocks, the bytes as they are with a few bytes per 64 KiB and the
// stream's check), handing the output to `sink` in pieces of 32768 bytes
// (the last one shorter); `storedBytes` gets their sum. An empty file gives
// the 8 bytes of an empty stream at the default level. `readBuffer` holds
// kReadBufferSize bytes, `output` kOutputBufferSize. `deflateStep` is zlib's
// deflate except in tests that make it fail.
PieceResult DeflatePieces(PieceReader& reader, char* readBuffer, unsigned char* output,
                          const PieceSink& sink, uint64_t& storedBytes,
                          int level = Z_DEFAULT_COMPRESSION, DeflateFunction deflateStep = ::deflate);
// The same on a stream kept by the caller.
PieceResult DeflatePieces(ReusableDeflate& deflater, PieceReader& reader, char* readBuffer,
                          unsigned char* output, const PieceSink& sink, uint64_t& storedBytes,
                          int level = Z_DEFAULT_COMPRESSION, DeflateFunction deflateStep = ::deflate);

// The most bytes DeflatePieces can produce for `size` input bytes, at any level.
uint64_t DeflatedSizeBound(uint64_t size);

// Reads the rest of the file into `input` (resized to what was read) and
// encodes it whole by `compression` into `output` (BufferCodec::Encode);
// `compressed` gets the row's "Compressed" value. DeflateFailed when the
// codec fails. A read that fails part way keeps what was read.
PieceResult EncodeWholeFile(BufferCodec& codec, PieceReader& reader, const Compression& compression,
                            std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                            int32_t& compressed);

class BlockDeflater;
// Streams the file as one zlib stream of blocks (block_deflate.h), each
// compressed at `level` or stored, on the caller's thread: a large file when
// the run has one thread. Memory: one block and its output. `first`, when
// given, holds the first block's bytes, read from `reader` already.
PieceResult DeflateBlocks(BlockDeflater& deflater, BufferCodec& codec, PieceReader& reader, int level,
                          const PieceSink& sink, uint64_t& storedBytes,
                          std::vector<unsigned char>* first = nullptr);

// The zlib level of the blocks of a large file: zstd jobs store large files
// that do not shrink as zlib streams at the default level.
inline int BlockLevel(const Compression& compression) {
    return compression.codec == Codec::Zlib ? compression.level : Z_DEFAULT_COMPRESSION;
}
