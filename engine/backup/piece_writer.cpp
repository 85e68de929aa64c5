/*
 * Pulls a file's bytes through a PieceReader and passes them on raw, as one zlib stream, as a
 * whole encoded buffer or as a zlib stream joined from blocks. The reader carries the state: how
 * much the limit still allows, how much was read and the first read error. A read error looks like
 * the end of the file to the functions that store, and they still return Stored, so the caller has
 * to ask ReadError afterwards. A ReadWatch made before the first read then tells whether the file
 * changed meanwhile.
 */
#include "engine/backup/piece_writer.h"

#include <algorithm>

#include "engine/backup/block_deflate.h"

ReadWatch::Outcome ReadWatch::After(uint64_t bytesRead, int readError) {
    platform::FileState after;
    if (!known_ || readError != 0 || !file_.State(after)) return Outcome::Still;
    // The status is compared before the size, so a file that changed during the read is Moved even
    // if the byte count happens to fit. With a limit of 100 on a file that already held 120 bytes,
    // the status matches but 120 is not 100: Different.
    if (!(after == before_)) return Outcome::Moved;
    return after.size == bytesRead ? Outcome::Still : Outcome::Different;
}

size_t PieceReader::Read(char* buffer, size_t capacity) {
    if (readError_ != 0 || left_ == 0) return 0;
    // The minimum is taken in 64 bits and only then narrowed, so a large remainder is not cut off
    // where size_t is smaller.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    const int64_t n = file_.Read(buffer, wanted);
    if (n < 0) {
        // A failure without an error code is kept as -1, because 0 would mean no error and let the
        // next call read on.
        readError_ = file_.Error() != 0 ? file_.Error() : -1;
        return 0;
    }
    const size_t got = static_cast<size_t>(n);
    // A read that fails part way gives the bytes it got and sets the error.
    if (got < wanted && file_.Error() != 0) readError_ = file_.Error();
    left_ -= got;
    bytesRead_ += got;
    return got;
}

PieceResult CopyPieces(PieceReader& reader, char* readBuffer, const PieceSink& sink,
                       uint64_t& storedBytes) {
    storedBytes = 0;
    for (;;) {
        const size_t got = reader.Read(readBuffer, kPieceSize);
        // Zero also means a read error or a used-up limit; what was stored until then stands.
        if (got == 0) return PieceResult::Stored;
        if (!sink(readBuffer, got)) return PieceResult::SinkFailed;
        storedBytes += got;
    }
}

namespace {

// The steps after the stream was initialised; the caller ends the stream.
PieceResult DeflateStream(z_stream& stream, PieceReader& reader, char* readBuffer,
                          unsigned char* output, const PieceSink& sink, uint64_t& storedBytes,
                          DeflateFunction deflateStep) {
    // Once this becomes Z_FINISH it stays so: zlib takes no new input after a finish has begun.
    int flush = Z_NO_FLUSH;
    for (;;) {
        stream.next_out = output;
        stream.avail_out = kPieceSize;
        for (;;) {
            // Input left over when the output filled up is used first; reading earlier would
            // overwrite bytes that next_in still points to. A file of 70000 bytes is read as
            // 32768, 32768 and 4464, and the third read sets Z_FINISH. With 65536 bytes the third
            // read gives 0 and does the same.
            if (stream.avail_in == 0 && flush != Z_FINISH) {
                const size_t got = reader.Read(readBuffer, kPieceSize);
                stream.next_in = reinterpret_cast<Bytef*>(readBuffer);
                stream.avail_in = static_cast<uInt>(got);
                // A short piece is the last one: the file ended, shrank or
                // failed, and what was read is stored.
                if (got < kPieceSize) flush = Z_FINISH;
            }
            const int result = deflateStep(&stream, flush);
            if (result == Z_STREAM_END) {
                const size_t produced = kPieceSize - stream.avail_out;
                if (produced > 0 && !sink(output, produced)) return PieceResult::SinkFailed;
                storedBytes += produced;
                return PieceResult::Stored;
            }
            // Each call has output room and either input or Z_FINISH, so Z_BUF_ERROR is not
            // expected here and counts as a failure too.
            if (result != Z_OK) return PieceResult::DeflateFailed;
            // The buffer is full and zlib may hold more output, so the outer loop hands it over
            // and goes on with the same stream.
            if (stream.avail_out == 0) break;
        }
        if (!sink(output, kPieceSize)) return PieceResult::SinkFailed;
        storedBytes += kPieceSize;
    }
}

}  // namespace

ReusableDeflate::~ReusableDeflate() {
    if (ready_) deflateEnd(&stream_);
}

// The stream stays owned by this object, and the next call resets or replaces it, so one file must
// be finished with before the next begins.
z_stream* ReusableDeflate::Begin(int level) {
    if (ready_ && level != level_) {
        deflateEnd(&stream_);
        ready_ = false;
    }
    if (ready_) {
        // A reset keeps the input pointers: a file that failed part way
        // would hand its unread bytes to the next one.
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        if (deflateReset(&stream_) == Z_OK) return &stream_;
        // A stream that cannot be reset is freed and set up from scratch below.
        deflateEnd(&stream_);
        ready_ = false;
    }
    // Zeroed allocator fields make zlib use its own allocation functions.
    stream_ = z_stream{};
    if (deflateInit_(&stream_, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
        return nullptr;
    // Set only after a successful setup, so that deflateEnd is never called on a stream that was
    // not initialised.
    ready_ = true;
    level_ = level;
    return &stream_;
}

PieceResult DeflatePieces(ReusableDeflate& deflater, PieceReader& reader, char* readBuffer,
                          unsigned char* output, const PieceSink& sink, uint64_t& storedBytes,
                          int level, DeflateFunction deflateStep) {
    storedBytes = 0;
    z_stream* stream = deflater.Begin(level);
    if (!stream) return PieceResult::DeflateInitFailed;
    return DeflateStream(*stream, reader, readBuffer, output, sink, storedBytes, deflateStep);
}

PieceResult DeflatePieces(PieceReader& reader, char* readBuffer, unsigned char* output,
                          const PieceSink& sink, uint64_t& storedBytes, int level,
                          DeflateFunction deflateStep) {
    ReusableDeflate deflater;
    return DeflatePieces(deflater, reader, readBuffer, output, sink, storedBytes, level, deflateStep);
}

// For 65536 bytes this gives 65536 + 16 + 4 + 0 + 13 + 25 = 65594, and for an empty file 18.
uint64_t DeflatedSizeBound(uint64_t size) {
    // zlib's compressBound for the default window and memory level, in 64
    // bits, plus the room of one stored block header per 16 KiB.
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + 5 * (size / 16384 + 1);
}

PieceResult EncodeWholeFile(BufferCodec& codec, PieceReader& reader, const Compression& compression,
                            std::vector<unsigned char>& input, std::vector<unsigned char>& output,
                            int32_t& compressed) {
    // One read of the listed size: a file that grew meanwhile stores its
    // listed size, as when it is streamed.
    const size_t listed = static_cast<size_t>(reader.Left());
    // The buffer only grows, so it can serve many files. Its end may hold bytes of an earlier one,
    // which is why the count read, not the vector's size, goes to the codec.
    if (input.size() < listed) input.resize(listed);
    const size_t filled = reader.Read(reinterpret_cast<char*>(input.data()), listed);
    const Encoded result = codec.Encode(input.data(), filled, compression, output, compressed);
    return result == Encoded::Failed ? PieceResult::DeflateFailed : PieceResult::Stored;
}

PieceResult DeflateBlocks(BlockDeflater& deflater, BufferCodec& codec, PieceReader& reader, int level,
                          const PieceSink& sink, uint64_t& storedBytes, std::vector<unsigned char>* first) {
    storedBytes = 0;
    // Cuts a buffer into pieces of at most kPieceSize and stops at the first one refused;
    // storedBytes counts just the accepted ones. An empty buffer never reaches the sink.
    const auto put = [&](const std::vector<unsigned char>& bytes) {
        for (size_t at = 0; at < bytes.size(); at += kPieceSize) {
            const size_t length = std::min(kPieceSize, bytes.size() - at);
            if (!sink(bytes.data() + at, length)) return false;
            storedBytes += length;
        }
        return true;
    };
    if (!put(BlockStreamJoin::Header())) return PieceResult::SinkFailed;
    BlockStreamJoin join;
    DeflateBlock block;
    while (!block.last) {
        // This has to come before the input is replaced: the dictionary is taken from the end of
        // the block before. On the first pass the input is still empty.
        KeepDictionary(block.input, block.dictionary);
        size_t got = 0;
        if (first) {
            // The swap leaves the caller's vector empty. Clearing the pointer below sends later
            // passes to the reader, which already stands behind these bytes.
            block.input.swap(*first);
            got = block.input.size();
            first = nullptr;
        } else {
            block.input.resize(kDeflateBlockSize);
            got = reader.Read(reinterpret_cast<char*>(block.input.data()), kDeflateBlockSize);
            block.input.resize(got);
        }
        // A short block is the last: the file ended, shrank or failed.
        block.last = got < kDeflateBlockSize;
        if (!EncodeBlock(deflater, codec, block, level)) return PieceResult::DeflateFailed;
        if (!put(block.output)) return PieceResult::SinkFailed;
        // Blocks are added in stream order, since the trailer is made from what the join gathered.
        join.Add(block);
    }
    return put(join.Trailer()) ? PieceResult::Stored : PieceResult::SinkFailed;
}
