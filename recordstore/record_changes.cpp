// Insert, update and delete, with the free list of record slots.
#include <cstring>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

// Keeps records and their index entries in step. An insert completes writeBuf, searches each key
// before it takes a slot, then stores the record and adds index entries from the saved search
// results. A delete goes the other way, from index entries to slot, for the record the current key
// stands on. An update is a delete and an insert under one mark, with the old image put back if
// the new one is refused. Record count and free-list head change in the header in memory, which
// Flush or CloseDB writes out.
constexpr int kMaxTrimmedLength = 32767;
constexpr int kTrimmedLink = 6;   // a trimmed slot needs 2 + 4 bytes to carry the link
constexpr int kFixedLink = 4;

// Sets the updating mark for the length of an Update and clears it on every
// way out, an exception included.
struct UpdatingMark {
    // While the mark is set, LoadRecord leaves writeBuf alone and InsertRecord keeps the autoinc
    // number the record already has. The destructor sets false rather than an earlier value, so
    // marks must not be nested.
    CMyDB::State& s;
    explicit UpdatingMark(CMyDB::State& state) : s(state) { s.updating = true; }
    ~UpdatingMark() { s.updating = false; }
};

// A marked chunk field keeps its 8 bytes through InsertRecord, which zeroes unmarked ones.
// InsertRecord also clears the marks, so Update sets them again before a second insert.
void SetAllChunkMarks(CMyDB::State& s) {
    for (int n = 0; n < s.FieldCount(); ++n) s.chunkMarks[n] = true;
}

int32_t ChunkStart(const CMyDB::State& s, const uint8_t* image, int n) {
    return LoadI32(image + s.fieldOffsets[static_cast<size_t>(n)]);
}

}  // namespace

// Takes the record that stands last in key 0 and adds one to its field, so 41 gives 42. An empty
// table starts at 1. The sum is unsigned because overflow of a signed number is undefined.
int32_t CMyDB::State::NextAutoinc(int field) {
    if (RecordCount() <= 0 || KeyCount() <= 0 || !keys[0].valid || LastLeaf(0) < 0) return 1;
    KeyPosition last;
    std::vector<uint8_t> image;
    if (!MoveLast(0, last) || !ReadRecordImage(last.record, image)) return 1;
    const uint32_t value = static_cast<uint32_t>(LoadI32(image.data() + fieldOffsets[static_cast<size_t>(field)]));
    return static_cast<int32_t>(value + 1u);
}

// Returns where `size` bytes may be written: a slot taken off the free list, or the end of the
// file. The slot is already unlinked on return, so the caller has to write the record there.
// Throws if an appended record would pass kMaxLength.
int32_t CMyDB::State::PlaceRecordSlot(int size) {
    const int64_t length = file.Length();
    const int32_t end = static_cast<int32_t>(length);
    if (length + size > platform::TableFile::kMaxLength) throw platform::TableFileError(EFBIG, "table file full");
    // Links are read from the file, so they are tested before use; a bad one could otherwise send
    // a write into the header or past the end.
    const auto usable = [&](int32_t at, int bytes) { return at >= kHeaderSize && at + bytes <= length; };
    int32_t head = H32(kOffRecordFree);
    if (!Trimmed()) {
        // Untrimmed slots are all recordSize bytes, so the head fits without a search. Its first 4
        // bytes name the next free slot, and an unusable link ends the list with -1.
        if (!usable(head, recordSize)) return end;
        uint8_t link[4];
        file.ReadAt(head, link, 4);
        const int32_t next = LoadI32(link);
        SetH32(kOffRecordFree, usable(next, recordSize) ? next : -1);
        return head;
    }
    if (head < 1) return end;
    int32_t previous = -1;
    int32_t entry = head;
    // Looking at three entries at most bounds the reads an insert spends here; after that the file
    // grows. With capacities 40, 60 and 80 and a size of 50, the second is taken and the first is
    // linked to the third.
    for (int examined = 0; examined < 3; ++examined) {
        uint8_t slot[kTrimmedLink];
        if (!usable(entry, kTrimmedLink) || file.ReadAt(entry, slot, kTrimmedLink) != kTrimmedLink) return end;
        const int capacity = LoadI16(slot);
        const int32_t link = LoadI32(slot + 2);
        if (capacity >= size && usable(entry, capacity)) {
            if (previous < 0) {
                SetH32(kOffRecordFree, link);
            } else {
                uint8_t bytes[4];
                StoreI32(bytes, link);
                // The link lies behind the 2-byte length, which must stay intact because it is the
                // slot's capacity.
                WriteData(previous + 2, bytes, 4);
            }
            return entry;
        }
        if (link < 1) return end;
        previous = entry;
        entry = link;
    }
    return end;
}

// Pushes the slot on the front of the free list. The link to the old head is written before the
// header names this slot, so a throwing write leaves the list as it was. A slot too small for the
// link is not listed and its space stays unused.
void CMyDB::State::FreeRecordSlot(int32_t position) {
    const int32_t oldHead = H32(kOffRecordFree);
    uint8_t link[4];
    StoreI32(link, oldHead);
    if (Trimmed()) {
        uint8_t prefix[2];
        if (file.ReadAt(position, prefix, 2) != 2 || LoadI16(prefix) < kTrimmedLink) return;
        WriteData(position + 2, link, 4);
    } else {
        if (recordSize < kFixedLink) return;
        WriteData(position, link, 4);
    }
    SetH32(kOffRecordFree, position);
}

// Writes nothing to the table, so a refusal costs nothing. The search results and key values stay
// in `searches` and `keyValues`, with key k at k * kKeyBufferSize, and InsertRecord uses them
// straight afterwards.
bool CMyDB::State::UniquenessPass(const uint8_t* image) {
    searches.assign(static_cast<size_t>(KeyCount()), SearchResult{});
    keyValues.resize(static_cast<size_t>(kMaxKeys * kKeyBufferSize));
    for (int k = 0; k < KeyCount(); ++k) {
        uint8_t* value = keyValues.data() + k * kKeyBufferSize;
        ExtractKey(keys[k], image, value);
        SearchResult r;
        if (!SearchAboveLast(k, value, r)) r = SearchIndex(k, value, false);
        // A tree that exists but cannot be searched is damaged: starting a new
        // one would drop every entry of the old.
        if (r.leaf < 0 && Root(k) != -1) return SetError("index damaged"), false;
        // In an update the old record's entries are gone by now, so a record does not collide with
        // its own unchanged key.
        if (r.found && r.record >= 0 && keys[k].keyType == KEY_UNIQUE)
            return SetError("the key is unduplicated"), false;
        searches[static_cast<size_t>(k)] = r;
    }
    return true;
}

// `record` overlays the first len bytes of writeBuf, and 0 means a whole record. With a null
// record writeBuf is stored as it stands. `stored`, if given, receives the image as written.
bool CMyDB::State::InsertRecord(const void* record, int len, std::vector<uint8_t>* stored) {
    if (!open) return false;
    ++changes;
    if (len == 0 && record) len = recordSize;
    if (len < 0 || len > recordSize) return false;
    for (int n = 0; n < FieldCount(); ++n) {
        uint8_t* field = writeBuf.data() + fieldOffsets[static_cast<size_t>(n)];
        // writeBuf may be a copy of a loaded record. Without this, a new record would point at
        // that record's chunk chain, and deleting one would free the data of both.
        if (FieldType(n) == DBTYPE_CHUNK && !chunkMarks[n]) std::memset(field, 0, 8);
    }
    if (record) std::memcpy(writeBuf.data(), record, static_cast<size_t>(len));
    if (!updating && KeyCount() > 0) {
        for (int n = 0; n < FieldCount(); ++n)
            if (FieldType(n) == DBTYPE_AUTOINC)
                StoreI32(writeBuf.data() + fieldOffsets[static_cast<size_t>(n)], NextAutoinc(n));
    }
    // Cleared before the tests below, so a refused insert has used up the chunk marks too.
    chunkTotal = 0;
    chunkField = -1;
    std::fill(std::begin(chunkMarks), std::end(chunkMarks), false);
    if (KeyCount() == 0 || !ready) return SetError("key not found"), false;

    if (!UniquenessPass(writeBuf.data())) return false;

    int32_t slot;
    if (Trimmed()) {
        const int length = TrimRecord(writeBuf.data(), packed);
        // Refused before a slot is taken, because the signed 16-bit prefix could not hold the
        // length.
        if (length > kMaxTrimmedLength) return SetError("record too long to store trimmed"), false;
        slot = PlaceRecordSlot(length);
        WriteData(slot, packed.data(), length);
    } else {
        slot = PlaceRecordSlot(recordSize);
        WriteData(slot, writeBuf.data(), recordSize);
    }

    bool indexed = true;
    for (int k = 0; k < KeyCount(); ++k) {
        SearchResult& r = searches[static_cast<size_t>(k)];
        const uint8_t* value = keyValues.data() + k * kKeyBufferSize;
        if (r.found) {
            // The call stands left of && so that it still runs after an earlier key has failed.
            indexed = InsertDupIndex(k, r.leaf, r.index, slot) && indexed;
            continue;
        }
        // The first search kept the spine to raise: no second descent.
        if (r.appended && !RaiseSpine(k, r, value)) r = SearchIndex(k, value, true);
        indexed = InsertIndex(k, value, slot, r.leaf, r.index) && indexed;
    }
    SetH32(kOffRecordCount, RecordCount() + 1);
    headerChanged = true;
    // Copied before writeBuf is zeroed, since Update compares the chunk fields of the stored image
    // with the old one.
    if (stored) *stored = writeBuf;
    std::fill(writeBuf.begin(), writeBuf.end(), 0);
    if (!indexed) SetError("index damaged");
    return indexed;
}

// The index entries are found by key values taken from readBuf, so the record has to be loaded
// first. Update passes false and frees replaced chains itself later.
bool CMyDB::State::DeleteRecord(bool freeChunks) {
    ++changes;
    if (!open || RecordCount() <= 0) return false;
    if (curKey < 0) return SetError("Can't locate a record  "), false;
    if (KeyCount() == 0) return SetError("key not found"), false;
    if (!HasCurrentRecord() || !LoadIfStale()) return false;
    for (int k = 0; k < KeyCount(); ++k) {
        uint8_t value[kKeyBufferSize];
        ExtractKey(keys[k], readBuf.data(), value);
        if (!DeleteIndex(k, value)) return false;
    }
    SetH32(kOffRecordCount, RecordCount() - 1);
    headerChanged = true;
    if (freeChunks) {
        for (int n = 0; n < FieldCount(); ++n) {
            if (FieldType(n) != DBTYPE_CHUNK) continue;
            const size_t at = static_cast<size_t>(fieldOffsets[static_cast<size_t>(n)]);
            const int32_t first = LoadI32(readBuf.data() + at);
            // A chain is kept when its field is marked and both buffers hold the same 8 bytes,
            // because writeBuf still refers to it.
            const bool replaced = !chunkMarks[n] || std::memcmp(writeBuf.data() + at, readBuf.data() + at, 8) != 0;
            if (first > 0 && replaced) FreeChunkChain(first);
        }
    }
    FreeRecordSlot(pos[curKey].record);
    // The slot now belongs to the free list, so HasCurrentRecord must answer false until a move
    // finds another record.
    pos[curKey].record = -1;
    return true;
}

// ---------------------------------------------------------------------------

bool CMyDB::Insert(const void* record, int len) { return state_->InsertRecord(record, len, nullptr); }

// Runs the key tests of InsertRecord on writeBuf without storing it. InsertRecord repeats the
// searches, so nothing depends on this having been called.
bool CMyDB::CanInsert() {
    State& s = *state_;
    if (!s.open) return false;
    if (s.KeyCount() == 0 || !s.ready) return s.SetError("key not found"), false;
    return s.UniquenessPass(s.writeBuf.data());
}

bool CMyDB::Delete() { return state_->DeleteRecord(true); }

bool CMyDB::Update(const void* record, int len) {
    State& s = *state_;
    if (!s.open || s.RecordCount() <= 0) return false;
    if (s.KeyCount() == 0) return s.SetError("key not found"), false;
    if (s.curKey < 0) return s.SetError("current key invalid"), false;
    if (!s.HasCurrentRecord() || !s.LoadIfStale()) return false;
    if (len == 0 && record) len = s.recordSize;
    if (len < 0 || len > s.recordSize) return false;
    UpdatingMark mark(s);
    SetAllChunkMarks(s);
    const std::vector<uint8_t> old = s.readBuf;
    const std::vector<uint8_t> pending = s.writeBuf;
    // Chains are freed only once the new image is stored, so a refused
    // update leaves the old record with its chunk data.
    if (!s.DeleteRecord(false)) return false;
    std::vector<uint8_t> stored;
    s.writeBuf = pending;
    SetAllChunkMarks(s);
    if (!s.InsertRecord(record, len, &stored)) {
        // Kept aside because putting the old record back can set an error text of its own, and the
        // caller needs the reason for the refusal.
        const std::string reason = s.error;
        s.writeBuf = old;
        SetAllChunkMarks(s);
        s.InsertRecord(nullptr, 0, nullptr);
        s.SetError(reason);
        return false;
    }
    for (int n = 0; n < s.FieldCount(); ++n) {
        if (s.FieldType(n) != DBTYPE_CHUNK) continue;
        const int32_t first = ChunkStart(s, old.data(), n);
        const size_t at = static_cast<size_t>(s.fieldOffsets[static_cast<size_t>(n)]);
        // A chain that both images name stays. If the old field starts at 5000 and the stored one
        // at 9000, the chain at 5000 is freed.
        if (first > 0 && std::memcmp(stored.data() + at, old.data() + at, 8) != 0) s.FreeChunkChain(first);
    }
    return true;
}
