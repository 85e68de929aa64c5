// The two record buffers: typed field access, the trimmed record form, and
// loading the current record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

// Rows up to this size are read with their length in one read.
constexpr int kOneReadBytes = 2048;

// The size of a field in the trimmed form, with -1 for text, whose size depends on its content.
// TrimRecord deals with text before it calls this, so the -1 does not reach its memcpy.
int PackedSize(int type, int size) { return type == DBTYPE_CHAR ? -1 : TypeSize(type, size); }

// "%f" of a large number needs up to 330 characters: size the text to fit.
std::string PrintNumber(const char* format, double value) {
    // The first call has no buffer and just counts characters: 1.5 with "%.6f" gives 8. The text
    // is made one longer for the terminator that snprintf writes, and the last resize drops that
    // byte again.
    const int needed = std::snprintf(nullptr, 0, format, value);
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.resize(static_cast<size_t>(needed));
    return text;
}

}  // namespace

// Writes a length prefix, then the fields in order: text as a 2-byte length and its bytes up to
// the first zero, other types whole. A 4-byte integer and a 20-byte text holding "abc" take 2 + 4
// + 2 + 3 = 11 bytes instead of 24. RestoreRecord reads the same layout, so the two must change
// together.
int CMyDB::State::TrimRecord(const uint8_t* image, std::vector<uint8_t>& out) const {
    // At most every field whole plus a 2-byte length per field and the prefix.
    out.resize(static_cast<size_t>(recordSize + 2 * FieldCount() + 2));
    uint8_t* at = out.data() + 2;
    for (int n = 0; n < FieldCount(); ++n) {
        const uint8_t* field = image + fieldOffsets[static_cast<size_t>(n)];
        const int size = FieldSize(n);
        if (FieldType(n) == DBTYPE_CHAR) {
            const int16_t t = static_cast<int16_t>(strnlen(reinterpret_cast<const char*>(field), static_cast<size_t>(size)));
            StoreI16(at, t);
            std::memcpy(at + 2, field, static_cast<size_t>(t));
            at += 2 + t;
        } else {
            const int bytes = PackedSize(FieldType(n), size);
            std::memcpy(at, field, static_cast<size_t>(bytes));
            at += bytes;
        }
    }
    const int length = static_cast<int>(at - out.data());
    out.resize(static_cast<size_t>(length));
    // The prefix counts itself and is a signed 16-bit number. A longer record gets 0 there, while
    // the true length is returned so that InsertRecord can refuse it.
    StoreI16(out.data(), static_cast<int16_t>(length > 32767 ? 0 : length));
    return length;
}

bool CMyDB::State::RestoreRecord(const uint8_t* in, int n, uint8_t* image) const {
    // Every byte of the image is written: a text's bytes past its length are
    // zero, as the record was before it was trimmed.
    int at = 0;
    // `in` starts after the prefix, and n does not count it. Neighbouring fields that are not text
    // lie back to back in both forms, so a run copies them in one go.
    for (const FieldRun& run : fieldRuns) {
        uint8_t* field = image + run.offset;
        if (run.text) {
            if (at + 2 > n) return false;
            const int t = LoadI16(in + at);
            at += 2;
            // The length comes from the file, so it is tested before the copy: against the field's
            // size to stay inside the image, and against n to stay inside the input. After a false
            // return the image may be partly filled.
            if (t < 0 || t > run.size || at + t > n) return false;
            std::memcpy(field, in + at, static_cast<size_t>(t));
            std::memset(field + t, 0, static_cast<size_t>(run.size - t));
            at += t;
        } else {
            if (at + run.size > n) return false;
            std::memcpy(field, in + at, static_cast<size_t>(run.size));
            at += run.size;
        }
    }
    return true;
}

bool CMyDB::State::ReadRecordImage(int32_t position, std::vector<uint8_t>& image) {
    if (position < 0) return false;
    image.resize(static_cast<size_t>(recordSize));
    if (!Trimmed()) return file.ReadAt(position, image.data(), recordSize) == recordSize;
    // A small row's length and bytes in one read: a row of this schema holds
    // at most every field whole and a length for each. A read short of that
    // (the file's end) or a longer length is read again as the length says.
    const int most = recordSize + 2 * FieldCount() + 2;
    int length = 0;
    if (most <= kOneReadBytes) {
        // With a 100-byte record of 5 fields, up to 112 bytes are read. A row whose prefix says 60
        // is restored from that one read, and the bytes behind it are ignored.
        packed.resize(static_cast<size_t>(most));
        const int64_t got = file.ReadAt(position, packed.data(), most);
        if (got < 2) return false;
        length = LoadI16(packed.data());
        if (length < 2) return false;
        if (length <= got) return RestoreRecord(packed.data() + 2, length - 2, image.data());
    } else {
        uint8_t prefix[2];
        if (file.ReadAt(position, prefix, 2) != 2) return false;
        length = LoadI16(prefix);
        if (length < 2) return false;
    }
    packed.resize(static_cast<size_t>(length - 2));
    if (file.ReadAt(position + 2, packed.data(), length - 2) != length - 2) return false;
    return RestoreRecord(packed.data(), length - 2, image.data());
}

bool CMyDB::State::LoadRecord(int32_t position, void* value, int len, bool directly) {
    if (!open) return false;
    // Reading into `loaded` and swapping after success means a failed read leaves readBuf,
    // writeBuf and the stale mark as they were.
    if (!ReadRecordImage(position, loaded)) return false;
    file.Seek(position, platform::SeekOrigin::Begin);
    readBuf.swap(loaded);
    // writeBuf starts as a copy of the loaded record, so SetField can change single fields of it.
    // While the updating mark is set it holds the pending image, which a load must not overwrite.
    if (!updating) writeBuf = readBuf;
    if (value) {
        if (len <= 0 || len > recordSize) len = recordSize;
        std::memcpy(value, readBuf.data(), static_cast<size_t>(len));
    }
    stale = false;
    direct = directly;
    return true;
}

// False while no key is current, and after DeleteRecord, which sets the position's record to -1.
// curKey is range-tested first because it indexes pos.
bool CMyDB::State::HasCurrentRecord() const {
    return open && curKey >= 0 && curKey < kMaxKeys && pos[curKey].record >= 0;
}

// A stale mark means readBuf does not yet hold the record at the current position. pos is indexed
// with curKey untested here, so the callers in these files ask HasCurrentRecord first.
bool CMyDB::State::LoadIfStale() {
    if (!stale) return true;
    return LoadRecord(pos[curKey].record, nullptr, 0, false);
}

// ---------------------------------------------------------------------------

bool CMyDB::SetField(const void* value, int n) {
    // Changes writeBuf alone; the table sees the value at the next Insert or Update. The caller's
    // value must have FieldSize(n) readable bytes, even for a short text.
    State& s = *state_;
    if (!s.open || !s.FieldInRange(n) || s.writeBuf.empty() || !value) return false;
    const int type = s.FieldType(n);
    if (type == DBTYPE_CHUNK || type == DBTYPE_AUTOINC) return s.SetError("field invalidation"), false;
    std::memcpy(s.writeBuf.data() + s.fieldOffsets[static_cast<size_t>(n)], value,
                static_cast<size_t>(s.FieldSize(n)));
    return true;
}

bool CMyDB::SetField(const void* value, const char* name) { return SetField(value, GetFieldNo(name)); }

bool CMyDB::GetField(void* value, int n) {
    State& s = *state_;
    if (!s.open || !s.FieldInRange(n) || s.readBuf.empty() || !value || !s.HasCurrentRecord()) return false;
    if (s.FieldType(n) == DBTYPE_CHUNK) return s.SetError("field invalidation"), false;
    if (!s.LoadIfStale()) return false;
    // The bytes are copied as stored, so a text that fills its whole field arrives without a
    // terminator.
    std::memcpy(value, s.readBuf.data() + s.fieldOffsets[static_cast<size_t>(n)],
                static_cast<size_t>(s.FieldSize(n)));
    return true;
}

bool CMyDB::GetField(void* value, const char* name) { return GetField(value, GetFieldNo(name)); }

// The result points into scratch, which the name and description getters also use, so it must be
// copied before the next such call. A field that cannot be read gives an empty text, the same as
// an empty text field.
const char* CMyDB::GetFieldStr(int n) {
    State& s = *state_;
    s.scratch.clear();
    if (!s.FieldInRange(n) || !s.HasCurrentRecord() || s.FieldType(n) == DBTYPE_CHUNK) return s.scratch.c_str();
    if (s.readBuf.empty() || !s.LoadIfStale()) return s.scratch.c_str();
    const uint8_t* field = s.readBuf.data() + s.fieldOffsets[static_cast<size_t>(n)];
    switch (s.FieldType(n)) {
        case DBTYPE_SHORT: s.scratch = std::to_string(LoadI16(field)); break;
        case DBTYPE_INT:
        case DBTYPE_AUTOINC: s.scratch = std::to_string(LoadI32(field)); break;
        case DBTYPE_BOOL: s.scratch = std::to_string(field[0]); break;
        case DBTYPE_FLOAT: {
            float f;
            std::memcpy(&f, field, 4);
            s.scratch = PrintNumber("%.6f", f);
            break;
        }
        case DBTYPE_DOUBLE: {
            double d;
            std::memcpy(&d, field, 8);
            s.scratch = PrintNumber("%.14f", d);
            break;
        }
        case DBTYPE_CHAR:
            s.scratch.assign(reinterpret_cast<const char*>(field),
                             strnlen(reinterpret_cast<const char*>(field), static_cast<size_t>(s.FieldSize(n))));
            break;
    }
    return s.scratch.c_str();
}

const char* CMyDB::GetFieldStr(const char* name) { return GetFieldStr(GetFieldNo(name)); }

// Converts into a zeroed local buffer and hands it to SetField, which tests that the table is
// open. Schema checks hold text fields to kMaxTextField, so the buffer is large enough.
bool CMyDB::SetFieldStr(const char* text, int n) {
    State& s = *state_;
    if (!s.FieldInRange(n) || !text) return false;
    const int type = s.FieldType(n);
    if (type == DBTYPE_CHUNK || type == DBTYPE_AUTOINC) return false;
    uint8_t value[kMaxTextField] = {};
    // Text without a leading number parses as 0, so "true" stores 0 in a bool field while "2"
    // stores 1.
    const long long number = std::strtoll(text, nullptr, 10);
    switch (type) {
        // Numbers outside the range keep their low 16 bits: "40000" is stored as -25536.
        case DBTYPE_SHORT: StoreI16(value, static_cast<int16_t>(static_cast<uint16_t>(number))); break;
        case DBTYPE_INT: StoreI32(value, static_cast<int32_t>(static_cast<uint32_t>(number))); break;
        case DBTYPE_BOOL: value[0] = number != 0 ? 1 : 0; break;
        case DBTYPE_FLOAT: {
            const float f = std::strtof(text, nullptr);
            std::memcpy(value, &f, 4);
            break;
        }
        case DBTYPE_DOUBLE: {
            const double d = std::strtod(text, nullptr);
            std::memcpy(value, &d, 8);
            break;
        }
        case DBTYPE_CHAR:
            // Only the caller's text is read; the rest of the field is zero.
            std::memcpy(value, text, strnlen(text, static_cast<size_t>(s.FieldSize(n))));
            break;
    }
    return SetField(value, n);
}

bool CMyDB::SetFieldStr(const char* text, const char* name) { return SetFieldStr(text, GetFieldNo(name)); }
