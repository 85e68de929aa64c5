#include "engine/stored_data_copy.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "recordstore/cmydb.h"

namespace {

constexpr int kDataField = 1;

// Reads the chunk field piece by piece; false once the store fails.
class ChunkSource {
public:
    ChunkSource(CMyDB& blobs, int64_t length) : blobs_(blobs), left_(length) {}
    int64_t Left() const { return left_; }
    // Reads the next piece (at most kRestorePieceSize bytes) into `buffer`.
    bool Read(std::vector<unsigned char>& buffer, int& length) {
        length = static_cast<int>(std::min<int64_t>(kRestorePieceSize, left_));
        if (!blobs_.GetChunk(buffer.data(), length, kDataField)) return false;
        left_ -= length;
        return true;
    }

private:
    CMyDB& blobs_;
    int64_t left_;
};

CopyResult CopyRaw(ChunkSource& source, platform::File& out, std::string& detail) {
    std::vector<unsigned char> buffer(kRestorePieceSize);
    while (source.Left() > 0) {
        int length = 0;
        if (!source.Read(buffer, length)) {
            detail = "cannot read the stored data";
            return CopyResult::ReadFailed;
        }
        if (!out.Write(buffer.data(), static_cast<size_t>(length))) return CopyResult::WriteFailed;
    }
    return CopyResult::Done;
}

CopyResult Inflate(ChunkSource& source, platform::File& out, std::string& detail) {
    std::vector<unsigned char> input(kRestorePieceSize);
    std::vector<unsigned char> output(kRestorePieceSize);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        detail = "cannot start inflating";
        return CopyResult::DamagedData;
    }
    CopyResult result = CopyResult::Done;
    stream.next_out = output.data();
    stream.avail_out = kRestorePieceSize;
    for (;;) {
        if (stream.avail_in == 0 && source.Left() > 0) {
            int length = 0;
            if (!source.Read(input, length)) {
                detail = "cannot read the stored data";
                result = CopyResult::ReadFailed;
                break;
            }
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(length);
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = kRestorePieceSize - stream.avail_out;
        if (status != Z_OK && status != Z_STREAM_END) {
            detail = stream.msg ? stream.msg : "the compressed data ends early";
            result = CopyResult::DamagedData;
            break;
        }
        if (status == Z_STREAM_END || stream.avail_out == 0) {
            if (produced > 0 && !out.Write(output.data(), produced)) {
                result = CopyResult::WriteFailed;
                break;
            }
            stream.next_out = output.data();
            stream.avail_out = kRestorePieceSize;
        }
        if (status == Z_STREAM_END) break;
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace

CopyResult CopyStoredData(CMyDB& blobs, const CatalogRecord& row, platform::File& out,
                          std::string& detail) {
    try {
        const int size = blobs.GetChunkSize(kDataField);
        if (size < 0) {
            detail = blobs.GetErrMsg();
            return CopyResult::ReadFailed;
        }
        if (static_cast<uint64_t>(size) < row.compressedSize) {
            detail = std::to_string(size) + " of " + std::to_string(row.compressedSize) + " bytes";
            return CopyResult::ShortData;
        }
        if (size > 0 && !blobs.GotoChunkPos(kDataField)) {
            detail = blobs.GetErrMsg();
            return CopyResult::ReadFailed;
        }
        ChunkSource source(blobs, size);
        if (row.compressed == 1) return Inflate(source, out, detail);
        return CopyRaw(source, out, detail);
    } catch (const std::exception& e) {
        detail = e.what();
        return CopyResult::ReadFailed;
    }
}
