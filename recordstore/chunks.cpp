// Chunk fields: values of any length kept in chains of segments.
#include <algorithm>
#include <cstring>

#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

// A segment is this header, the position of the next segment and then the capacity, followed by
// that many bytes of data. A chain's last segment has a next below 1.
void WriteSegmentHeader(CMyDB::State& s, int32_t at, int32_t next, int32_t capacity) {
    uint8_t header[kChunkHeaderSize];
    StoreI32(header, next);
    StoreI32(header + 4, capacity);
    s.WriteData(at, header, kChunkHeaderSize);
}

// False when `at` cannot hold a segment: before the end of the header, or
// with its capacity reaching past the end of the file.
bool ReadSegmentHeader(CMyDB::State& s, int32_t at, int32_t& next, int32_t& capacity) {
    uint8_t header[kChunkHeaderSize];
    if (at < kHeaderSize || s.file.ReadAt(at, header, kChunkHeaderSize) != kChunkHeaderSize) return false;
    // A negative capacity is read as 0: the segment then has no bytes to give, but its link can
    // still be followed.
    const int32_t stored = std::max<int32_t>(LoadI32(header + 4), 0);
    if (at + kChunkHeaderSize + static_cast<int64_t>(stored) > s.file.Length()) return false;
    next = LoadI32(header);
    capacity = stored;
    return true;
}

}  // namespace

bool CMyDB::State::ChunkFieldOk(int field) const {
    return open && FieldInRange(field) && FieldType(field) == DBTYPE_CHUNK;
}

// Pops the head of the free list and returns its position, with its size in `capacity`; -1 and a
// capacity of 0 mean that the caller must add a segment at the end of the file.
int32_t CMyDB::State::TakeFreeSegment(int32_t& capacity) {
    const int32_t head = H32(kOffChunkFree);
    int32_t next = -1;
    capacity = 0;
    if (head < 1) return -1;
    if (head < kHeaderSize || !ReadSegmentHeader(*this, head, next, capacity) || capacity < 1 ||
        head + kChunkHeaderSize + static_cast<int64_t>(capacity) > file.Length()) {
        // A head that cannot be a segment (or one without room, which would
        // let a looping list stall a write): the list is dropped, not followed.
        SetH32(kOffChunkFree, -1);
        capacity = 0;
        return -1;
    }
    SetH32(kOffChunkFree, next);
    // Cuts the segment from the free list. With its old link kept, a chain that ends here would
    // run on into the free segments.
    WriteSegmentHeader(*this, head, -1, capacity);
    return head;
}

// Writes on from the cursor (segment, consumed) in one of three ways: a new segment at the end of
// the file, growth of a segment that ends the file, or filling the room left and moving to a free
// segment. With capacity 100, consumed 80 and 50 bytes to write in mid-file, 20 go here and 30
// into the next segment.
void CMyDB::State::WriteChunkPiece(const uint8_t* data, int64_t len) {
    while (len > 0) {
        if (segment < 0) {
            // A new segment at the end of the file, sized to this piece.
            const int64_t end = file.Length();
            if (end + kChunkHeaderSize + len > platform::TableFile::kMaxLength)
                throw platform::TableFileError(EFBIG, "table file full");
            segment = static_cast<int32_t>(end);
            segmentNext = -1;
            segmentCapacity = static_cast<int32_t>(len);
            WriteSegmentHeader(*this, segment, -1, segmentCapacity);
            WriteChunkEnd(segment + kChunkHeaderSize, data, len);
            consumed = len;
            return;
        }
        const int64_t at = segment + kChunkHeaderSize + consumed;
        // True only once the segment is full and nothing follows it. A full segment of 100 bytes
        // that gets 50 more becomes one of 150, without a second header.
        if (at == file.Length()) {
            // The segment at hand ends the file: it grows in place.
            if (at + len > platform::TableFile::kMaxLength) throw platform::TableFileError(EFBIG, "table file full");
            segmentCapacity = static_cast<int32_t>(segmentCapacity + len);
            WriteSegmentHeader(*this, segment, segmentNext, segmentCapacity);
            WriteChunkEnd(at, data, len);
            consumed += len;
            return;
        }
        const int64_t room = segmentCapacity - consumed;
        // An exact fit is left to the code below, which fills the segment and returns before
        // linking another: the next segment is taken only when there are bytes for it.
        if (room > len) {
            WriteData(at, data, len);
            consumed += len;
            return;
        }
        if (room > 0) WriteData(at, data, room);
        data += room;
        len -= room;
        consumed = segmentCapacity;
        if (len == 0) return;
        int32_t capacity = 0;
        const int32_t next = TakeFreeSegment(capacity);
        // Without a free segment the link names the present end of the file. That is where the
        // next turn of the loop puts the new segment, since rewriting this header does not
        // lengthen the file.
        const int32_t nextPosition = next >= 0 ? next : static_cast<int32_t>(file.Length());
        WriteSegmentHeader(*this, segment, nextPosition, segmentCapacity);
        segment = next;  // -1: a new segment is due at the end
        segmentNext = -1;
        segmentCapacity = capacity;
        consumed = 0;
    }
}

void CMyDB::State::WriteChunkEnd(int64_t position, const uint8_t* data, int64_t n) {
    // The buffer is handed over only when it is to be written whole. If 300 of 1000 bytes went
    // into a free segment, `data` points 300 bytes in and the remaining 700 take the ordinary
    // path.
    if (!taking || taking->data() != data || static_cast<int64_t>(taking->size()) != n) {
        WriteData(position, data, n);
        return;
    }
    file.AppendTaking(position, *taking);
    nodes.Invalidate(position, n);
}

// Reads on from the cursor, so successive calls give successive bytes. On false the buffer may be
// partly filled and the cursor moved; GotoChunkPos starts over.
bool CMyDB::State::ReadChunkPiece(uint8_t* buf, int64_t len) {
    int64_t steps = 0;
    // Each segment takes up at least its header, so a chain without a loop cannot have more
    // segments than this.
    const int64_t limit = file.Length() / kChunkHeaderSize + 2;
    while (len > 0 && segment >= 0) {
        const int64_t left = std::max<int64_t>(segmentCapacity - consumed, 0);
        const int64_t piece = std::min(left, len);
        if (piece > 0 && file.ReadAt(segment + kChunkHeaderSize + consumed, buf, piece) != piece) return false;
        consumed += piece;
        if (left > len) return true;
        buf += piece;
        len -= piece;
        // The cursor may now stand at the end of a full segment; the next call takes 0 bytes from
        // it and then follows the link.
        if (len == 0) return true;
        // A chain that ends (or loops) before the bytes asked for is short.
        if (segmentNext < 1 || ++steps > limit) return false;
        int32_t next = -1, capacity = 0;
        if (!ReadSegmentHeader(*this, segmentNext, next, capacity)) return false;
        segment = segmentNext;
        segmentNext = next;
        segmentCapacity = capacity;
        consumed = 0;
    }
    return len == 0;
}

// Puts a whole chain in front of the free list with two writes, after walking to its last segment.
// With the list starting at 500 and a chain 2000, 3000, the head becomes 2000 and 3000 links to
// 500.
void CMyDB::State::FreeChunkChain(int32_t first) {
    const int32_t oldHead = H32(kOffChunkFree);
    int32_t at = first, next = -1, capacity = 0;
    for (int count = 1;; ++count) {
        // Unreadable or outside the file: left lost, and nothing is written.
        if (!ReadSegmentHeader(*this, at, next, capacity)) return;
        if (next < 1) break;
        if (count >= kChunkFreeChainLimit) return;  // too long (or a cycle): not freed
        at = next;
    }
    SetH32(kOffChunkFree, first);
    WriteSegmentHeader(*this, at, oldHead, capacity);
}

// ---------------------------------------------------------------------------

bool CMyDB::AppendChunk(const void* data, int len, int field) {
    State& s = *state_;
    if (!s.ChunkFieldOk(field) || s.writeBuf.empty() || len < 0 || (!data && len > 0)) return false;
    uint8_t* ref = s.writeBuf.data() + s.fieldOffsets[static_cast<size_t>(field)];
    // The pieces of one field must be appended in a row: a change of field resets the total, so
    // coming back to an earlier field begins a new chain for it.
    if (field != s.chunkField) {
        s.chunkTotal = 0;
        s.chunkMarks[field] = true;
        s.chunkField = field;
    }
    if (s.chunkTotal + len > platform::TableFile::kMaxLength) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Later pieces change only the length in the record: appends of 10 and 20 bytes leave the
    // first position as it was and a length of 30.
    if (s.chunkTotal != 0) {
        s.WriteChunkPiece(bytes, len);
        s.chunkTotal += len;
        StoreI32(ref + 4, static_cast<int32_t>(s.chunkTotal));
        return true;
    }
    // The reference stays zero until the first piece is written, so a write that throws leaves an
    // empty field in the buffer, not a position without its bytes.
    StoreI32(ref, 0);
    StoreI32(ref + 4, 0);
    if (len == 0) return true;
    int32_t capacity = 0;
    s.segment = s.TakeFreeSegment(capacity);
    s.segmentNext = -1;
    s.segmentCapacity = capacity;
    s.consumed = 0;
    const int32_t first = s.segment >= 0 ? s.segment : static_cast<int32_t>(s.file.Length());
    s.WriteChunkPiece(bytes, len);
    s.chunkTotal = len;
    StoreI32(ref, first);
    StoreI32(ref + 4, len);
    return true;
}

bool CMyDB::AppendChunk(std::vector<uint8_t>& bytes, int field) {
    // Checked here because the size is narrowed to int below.
    if (bytes.size() > static_cast<size_t>(platform::TableFile::kMaxLength)) return false;
    State& s = *state_;
    // Cleared however the append ends: a failed write throws.
    struct Taking {
        State& s;
        ~Taking() { s.taking = nullptr; }
    } scope{s};
    s.taking = &bytes;
    return AppendChunk(bytes.data(), static_cast<int>(bytes.size()), field);
}

bool CMyDB::TakeWrittenBuffer(std::vector<uint8_t>& into) { return state_->file.TakeWrittenBuffer(into); }

// Sets the cursor for GetChunk. AppendChunk uses the same cursor, so this must not come between
// two appends to a field.
bool CMyDB::GotoChunkPos(int field) {
    State& s = *state_;
    if (!s.ChunkFieldOk(field) || s.readBuf.empty() || !s.HasCurrentRecord() || !s.LoadIfStale()) return false;
    const int32_t first = LoadI32(s.readBuf.data() + s.fieldOffsets[static_cast<size_t>(field)]);
    // An empty field has no chain: the cursor stays where it was, and a GetChunk after this would
    // not read this field.
    if (first <= 0) return false;
    int32_t next = -1, capacity = 0;
    if (!ReadSegmentHeader(s, first, next, capacity)) return false;
    s.segment = first;
    s.segmentNext = next;
    s.segmentCapacity = capacity;
    s.consumed = 0;
    return true;
}

bool CMyDB::GetChunk(void* buf, int len, int field) {
    State& s = *state_;
    if (!s.ChunkFieldOk(field) || s.readBuf.empty() || !buf || !s.HasCurrentRecord()) return false;
    // `field` is only checked; the bytes come from wherever the cursor stands.
    return len <= 0 || s.ReadChunkPiece(static_cast<uint8_t*>(buf), len);
}

int CMyDB::GetChunkSize(int field) {
    State& s = *state_;
    if (!s.ChunkFieldOk(field) || s.readBuf.empty()) return -1;
    // Without a current record, the size is taken from the read buffer as it is.
    if (s.HasCurrentRecord() && !s.LoadIfStale()) return -1;
    const int32_t size = LoadI32(s.readBuf.data() + s.fieldOffsets[static_cast<size_t>(field)] + 4);
    return size < 0 ? 0 : size;
}

bool CMyDB::AppendChunk(const void* data, int len, const char* fieldName) {
    return AppendChunk(data, len, GetFieldNo(fieldName));
}
bool CMyDB::GotoChunkPos(const char* fieldName) { return GotoChunkPos(GetFieldNo(fieldName)); }
bool CMyDB::GetChunk(void* buf, int len, const char* fieldName) { return GetChunk(buf, len, GetFieldNo(fieldName)); }
int CMyDB::GetChunkSize(const char* fieldName) { return GetChunkSize(GetFieldNo(fieldName)); }
