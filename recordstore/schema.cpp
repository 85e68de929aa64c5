// Life cycle, schema definition and metadata of CMyDB.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

// Defines, creates, opens and closes tables and answers questions about their schema. Until a
// table is open, field and key definitions are written straight into the header image in memory;
// creating the table completes that image and writes it, and opening one reads it back. Both then
// derive field offsets, copy runs and key descriptions from the header, fields before keys because
// keys use the offsets. Closing writes a changed header and resets the whole state, so definitions
// must come after a close and before the create.
constexpr char kBanner[] = " Keldra record store";

// Null gives an empty text. The cast to unsigned char is needed because isspace is undefined for
// negative values, which plain char can hold for bytes above 127.
std::string Strip(const char* text) {
    if (!text) return {};
    std::string s(text);
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Patterns with one number ignore the extra argument, which printf permits. Results over 127
// characters are cut.
std::string Format(const char* pattern, int a, int b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// A slot read from a file may be full and lack a terminator, so the scan stops at the slot's size.
std::string SlotText(const uint8_t* slot, size_t size) {
    return std::string(reinterpret_cast<const char*>(slot), strnlen(reinterpret_cast<const char*>(slot), size));
}

// Copies at most size - 1 bytes into a zeroed slot, which leaves a terminator. The 10-byte version
// slot thus holds 9 characters, and longer text is cut.
void PutSlotText(uint8_t* slot, size_t size, const std::string& text) {
    std::memset(slot, 0, size);
    std::memcpy(slot, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

CMyDB::State::State() { Init(); }

// Serves as constructor and as reset after a close or a failed open. Roots and leaves become -1,
// which UniquenessPass takes as "no tree yet", while a zero would read as a damaged one. The error
// text is cleared as well, so a message must be set after this call. openError is left alone.
void CMyDB::State::Init() {
    open = ready = headerChanged = false;
    trim = true;
    version.clear();
    error.clear();
    scratch.clear();
    header.assign(kHeaderSize, 0);
    headerInFile.clear();
    for (int k = 0; k < kMaxKeys; ++k) {
        SetH32(kOffRoots + k * 4, -1);
        SetH32(kOffFirstLeaves + k * 4, -1);
        SetH32(kOffLastLeaves + k * 4, -1);
        keys[k] = KeyDesc{};
        pos[k] = KeyPosition{};
        saved[k] = SavedPosition{};
    }
    recordSize = 0;
    readBuf.clear();
    writeBuf.clear();
    fieldOffsets.clear();
    fieldRuns.clear();
    curKey = -1;
    stale = direct = updating = false;
    segment = segmentNext = -1;
    segmentCapacity = 0;
    consumed = 0;
    chunkField = -1;
    chunkTotal = 0;
    std::fill(std::begin(chunkMarks), std::end(chunkMarks), false);
    pattern.clear();
    likeMode = 2;
    nodes.Clear();
}

std::string CMyDB::State::FieldName(int n) const {
    return SlotText(header.data() + kOffFieldNames + n * kNameSlot, kNameSlot);
}

std::string CMyDB::State::KeyName(int k) const {
    return SlotText(header.data() + kOffKeyNames + k * kNameSlot, kNameSlot);
}

// Tests the header's field table before anything uses it as a size or offset. Fields of 4 bytes, 8
// bytes, text of 20 and 2 bytes get offsets 0, 4, 12 and 32, and the record size must be 34. Both
// record buffers come out zeroed.
bool CMyDB::State::PrepareSchema() {
    const int count = FieldCount();
    if (count < 0 || count > kMaxFields) return false;
    fieldOffsets.assign(static_cast<size_t>(count), 0);
    fieldRuns.clear();
    int offset = 0;
    for (int n = 0; n < count; ++n) {
        const int type = FieldType(n);
        const int size = FieldSize(n);
        if (type < DBTYPE_SHORT || type > DBTYPE_AUTOINC) return false;
        // SetFieldStr relies on this limit for its fixed buffer. Other types must have exactly the
        // size their type implies.
        if (type == DBTYPE_CHAR ? (size < 1 || size > kMaxTextField) : size != TypeSize(type, size))
            return false;
        fieldOffsets[static_cast<size_t>(n)] = offset;
        const bool text = type == DBTYPE_CHAR;
        // A field that is not text extends the run before it if that is not text either. In the
        // example above the runs are 12 bytes, the text of 20, and 2 bytes.
        if (!text && !fieldRuns.empty() && !fieldRuns.back().text) fieldRuns.back().size += size;
        else fieldRuns.push_back(FieldRun{text, offset, size});
        offset += size;
    }
    // A stored size that differs from the sum of the fields means the header contradicts itself,
    // so it is rejected.
    if (H32(kOffRecordSize) != offset) return false;
    recordSize = offset;
    readBuf.assign(static_cast<size_t>(recordSize), 0);
    writeBuf.assign(static_cast<size_t>(recordSize), 0);
    return true;
}

// Needs the offsets and record size from PrepareSchema, so it must run second. Stops at the first
// key that DescribeKey finds invalid.
bool CMyDB::State::PrepareKeys() {
    const int count = KeyCount();
    if (count < 0 || count > kMaxKeys) return false;
    for (int k = 0; k < count; ++k) {
        keys[k] = DescribeKey(header.data(), fieldOffsets, recordSize, k);
        if (!keys[k].valid) return false;
    }
    return true;
}

// headerInFile remembers what was written, so Flush can tell by comparison whether another write
// is needed.
void CMyDB::State::WriteHeader() {
    WriteData(0, header.data(), kHeaderSize);
    headerInFile = header;
}

// The number of objects of this size that fit in the file, plus two: 10000 bytes and a size of 512
// give 19 + 2 = 21. Raising the size to at least 1 avoids a division by zero.
int64_t CMyDB::State::StepLimit(int64_t objectSize) const {
    return file.Length() / std::max<int64_t>(objectSize, 1) + 2;
}

// Unlike GetKeyNo this also strips the name it is given, so " id " finds the key "ID".
int CMyDB::State::FindKeyLoose(const char* name) const {
    if (!open || !name) return -1;
    const std::string wanted = Lower(Strip(name));
    for (int k = 0; k < KeyCount() && k < kMaxKeys; ++k) {
        const std::string stored = KeyName(k);
        if (Lower(Strip(stored.c_str())) == wanted) return k;
    }
    return -1;
}

// ---------------------------------------------------------------------------

CMyDB::CMyDB() : state_(new State) {}

CMyDB::CMyDB(const char* path, int mode) : state_(new State) {
    try {
        OpenDB(path, mode);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the state is
        // deleted here. An open that fails without throwing leaves a usable object, with the
        // reason in GetOpenError or GetErrMsg.
        delete state_;
        throw;
    }
}

CMyDB::~CMyDB() {
    try {
        CloseDB();
    } catch (const platform::TableFileError&) {
        // A destructor cannot report it; the file is closed either way.
    }
    delete state_;
}

bool CMyDB::IsDBOpen() const { return state_->open; }

int64_t CMyDB::FileLength() const { return state_->open ? state_->file.Length() : -1; }

const char* CMyDB::GetErrMsg() const { return state_->error.c_str(); }
int CMyDB::GetOpenError() const { return state_->openError; }

// Adds the field to the header in memory, which is why it is refused once a table is open. Names
// are stripped and compared without regard to case, as GetFieldNo compares them.
bool CMyDB::CreateField(const char* name, int type, int size) {
    State& s = *state_;
    if (s.open) return s.SetError("must do before create db"), false;
    const int n = s.FieldCount();
    if (n >= kMaxFields) {
        s.SetError(Format("Field count must less than %d  ", kMaxFields));
        s.SetH16(kOffFieldCount, 0);
        return false;
    }
    const std::string stripped = Strip(name);
    if (stripped.size() > static_cast<size_t>(kMaxNameLength))
        return s.SetError(Format("name must have at most %d characters", kMaxNameLength)), false;
    for (int i = 0; i < n; ++i)
        if (Lower(s.FieldName(i)) == Lower(stripped)) return s.SetError("The FieldName exist already!"), false;
    if (type < DBTYPE_SHORT || type > DBTYPE_AUTOINC) return s.SetError("field type invalid"), false;
    if (type == DBTYPE_CHAR && (size < 1 || size > kMaxTextField))
        return s.SetError(Format("field length must between %d and %d", 1, kMaxTextField)), false;
    if (type == DBTYPE_AUTOINC)
        for (int i = 0; i < n; ++i)
            if (s.FieldType(i) == DBTYPE_AUTOINC) return s.SetError("Too many AutoInc fields"), false;
    PutSlotText(s.header.data() + kOffFieldNames + n * kNameSlot, kNameSlot, stripped);
    s.SetH16(kOffFieldTypes + n * 2, static_cast<int16_t>(type));
    // The size is stored as passed, even where the type ignores it; CreateDB replaces it with the
    // real one.
    s.SetH16(kOffFieldSizes + n * 2, static_cast<int16_t>(size));
    // The count must go up before CreateKey runs, because CheckPartField accepts field numbers
    // below the count: the first field, 0, passes only once the count is 1.
    s.SetH16(kOffFieldCount, static_cast<int16_t>(n + 1));
    if (type == DBTYPE_AUTOINC) CreateKey(stripped.c_str(), KEY_UNIQUE, n, 0, 0, -1);
    return true;
}

namespace {

// Checks shared by both CreateKey forms; false with the error text set.
bool CheckKeySlot(CMyDB::State& s, const std::string& name, int keyType) {
    if (s.KeyCount() >= kMaxKeys) return s.SetError(Format("key count must less than %d  ", kMaxKeys)), false;
    if (name.size() > static_cast<size_t>(kMaxNameLength))
        return s.SetError(Format("name must have at most %d characters", kMaxNameLength)), false;
    // Names that differ only in case are duplicates, since key lookup ignores case and would find
    // just the first.
    for (int k = 0; k < s.KeyCount(); ++k)
        if (Lower(s.KeyName(k)) == Lower(name)) return s.SetError("The KeyName exist already!"), false;
    if (keyType != KEY_DUPLICATE && keyType != KEY_UNIQUE) return s.SetError("key type invalid"), false;
    return true;
}

bool CheckPartField(CMyDB::State& s, int fieldNo) {
    if (fieldNo >= s.FieldCount()) return s.SetError(Format("FieldNo must less than %d", s.FieldCount())), false;
    if (fieldNo < 0) return s.SetError("FieldNo must not be negative"), false;
    return true;
}

// One key part as it goes into the header. start and length are bytes within the record, counted
// from the beginning of the part's field.
struct PartLayout {
    int mode, start, length;
};

// Unusable settings are replaced by defaults, not refused. Types other than text take part whole.
// A default text length is the full field size even when start is above 0: start 5 in a field of
// 10 gives length 10, if kMaxKeyLength allows it, and reaches 5 bytes past the field.
// TextPartsFitTheRecord tests the result.
PartLayout SlicePart(const CMyDB::State& s, int fieldNo, int caseMode, int start, int length) {
    const int type = s.FieldType(fieldNo);
    if (type != DBTYPE_CHAR) return {0, 0, TypeSize(type, 0)};
    const int size = s.FieldSize(fieldNo);
    PartLayout part;
    part.start = (start >= 0 && start < size) ? start : 0;
    part.length = (length >= 1 && length <= kMaxKeyLength) ? length : std::min(size, kMaxKeyLength);
    part.mode = (caseMode == KEY_CASE_SENSITIVE || caseMode == KEY_CASE_INSENSITIVE) ? caseMode : 1;
    return part;
}

void StorePart(CMyDB::State& s, int k, int j, int fieldNo, const PartLayout& part) {
    // The part tables have kMaxFields 2-byte entries per key, so part 3 of key 2 is entry 2 *
    // kMaxFields + 3.
    const int at = (k * kMaxFields + j) * 2;
    s.SetH16(kOffPartFields + at, static_cast<int16_t>(fieldNo));
    s.SetH16(kOffPartModes + at, static_cast<int16_t>(part.mode));
    s.SetH16(kOffPartStarts + at, static_cast<int16_t>(part.start));
    s.SetH16(kOffPartLengths + at, static_cast<int16_t>(part.length));
}

// Raises the key count, which makes the key exist. StorePart writes to the slot numbered by the
// old count, so the parts must be stored before this. A single part is recorded as -1, and readers
// of the count have to turn that back into 1.
void StoreKey(CMyDB::State& s, const std::string& name, int keyType, int partCount) {
    const int k = s.KeyCount();
    PutSlotText(s.header.data() + kOffKeyNames + k * kNameSlot, kNameSlot, name);
    s.SetH16(kOffKeyTypes + k * 2, static_cast<int16_t>(keyType));
    s.SetH16(kOffPartCounts + k * 2, static_cast<int16_t>(partCount == 1 ? -1 : partCount));
    s.SetH16(kOffKeyCount, static_cast<int16_t>(k + 1));
}

// A text part may reach into the following fields, but not past the record.
bool TextPartsFitTheRecord(const CMyDB::State& s) {
    // The offsets are added up here because fieldOffsets is not filled until PrepareSchema, which
    // runs after the file has been created.
    std::vector<int> offsets;
    int size = 0;
    for (int n = 0; n < s.FieldCount(); ++n) {
        offsets.push_back(size);
        size += TypeSize(s.FieldType(n), s.FieldSize(n));
    }
    for (int k = 0; k < s.KeyCount(); ++k) {
        const int stored = s.H16(kOffPartCounts + k * 2);
        for (int j = 0; j < (stored == -1 ? 1 : stored); ++j) {
            const int at = (k * kMaxFields + j) * 2;
            const int field = s.H16(kOffPartFields + at);
            if (s.FieldType(field) != DBTYPE_CHAR) continue;
            // With text fields of 10 and 20 bytes, a part with start 5 and length 20 fits in the
            // first field (0 + 5 + 20 = 25 of 30) but not in the second (10 + 5 + 20 = 35).
            if (offsets[static_cast<size_t>(field)] + s.H16(kOffPartStarts + at) + s.H16(kOffPartLengths + at) > size)
                return false;
        }
    }
    return true;
}

}  // namespace

// The tests come before the first store, so a refused key leaves the header unchanged. No total is
// needed for one part, because SlicePart holds text to kMaxKeyLength.
bool CMyDB::CreateKey(const char* name, int keyType, int fieldNo, int caseMode, int start, int length) {
    State& s = *state_;
    if (s.open) return s.SetError("must do before create db"), false;
    if (s.FieldCount() == 0) return s.SetError("must create field first"), false;
    if (!CheckPartField(s, fieldNo)) return false;
    const std::string stripped = Strip(name);
    if (!CheckKeySlot(s, stripped, keyType)) return false;
    if (s.FieldType(fieldNo) == DBTYPE_CHUNK) return s.SetError("This field can't be key!"), false;
    StorePart(s, s.KeyCount(), 0, fieldNo, SlicePart(s, fieldNo, caseMode, start, length));
    StoreKey(s, stripped, keyType, 1);
    return true;
}

bool CMyDB::CreateKey(const KEY_INFO& info) {
    State& s = *state_;
    if (s.open) return s.SetError("must do before create db"), false;
    if (s.FieldCount() == 0) return s.SetError("must create field first"), false;
    if (info.FieldNum < 1 || info.FieldNum > kMaxFields) return false;
    // Field numbers are tested up front because FieldType is later asked with them.
    for (int j = 0; j < info.FieldNum; ++j)
        if (!CheckPartField(s, info.FieldNo[j])) return false;
    // KeyName is a fixed array that may lack a terminator, so it is copied by bounded length. The
    // next test refuses a name that fills the array.
    const std::string stripped = Strip(std::string(info.KeyName, strnlen(info.KeyName, sizeof info.KeyName)).c_str());
    if (strnlen(info.KeyName, sizeof info.KeyName) == sizeof info.KeyName)
        return s.SetError(Format("name must have at most %d characters", kMaxNameLength)), false;
    if (!CheckKeySlot(s, stripped, info.KeyType)) return false;
    // Parts are collected first and stored after the total has passed, so a refusal halfway leaves
    // no part behind.
    std::vector<PartLayout> parts;
    int total = 0;
    for (int j = 0; j < info.FieldNum; ++j) {
        if (s.FieldType(info.FieldNo[j]) == DBTYPE_CHUNK) return s.SetError("This field can't be key!"), false;
        parts.push_back(SlicePart(s, info.FieldNo[j], info.CaseMode[j], info.Start[j], info.Length[j]));
        total += parts.back().length;
    }
    if (total > kMaxKeyLength) return s.SetError(Format("multikey length must <=%d", kMaxKeyLength)), false;
    for (int j = 0; j < info.FieldNum; ++j) StorePart(s, s.KeyCount(), j, info.FieldNo[j], parts[static_cast<size_t>(j)]);
    StoreKey(s, stripped, info.KeyType, info.FieldNum);
    return true;
}

// CreateDB reads this setting, so it has no effect on a table that is already open. Init turns it
// back on, which means it must be called after a CloseDB and before the create.
void CMyDB::EnableTrimRecord(bool enable) { state_->trim = enable; }

// Turns the definitions collected in memory into a table. The key parts are tested before the file
// is opened, since opening in create mode already acts on the disk.
bool CMyDB::CreateDB(const char* path, const char* description) {
    State& s = *state_;
    if (s.open || !path) return s.SetError("can't create file "), false;
    if (!TextPartsFitTheRecord(s)) return s.SetError("key part reaches beyond the record"), false;
    if (s.file.Open(path, DB_MODE_CREATE | DB_MODE_READWRITE) != 0) return s.SetError("can't create file "), false;
    s.open = true;
    if (s.KeyCount() == 0) return s.SetError("Create Index error,please CreateKey first!"), false;
    s.ready = true;
    if (!s.trim) s.SetH16(kOffTrimFlag, -1);
    std::memcpy(s.header.data() + kOffSignature, kSignature, sizeof kSignature);
    PutSlotText(s.header.data() + kOffDescription, kMaxDescription + 1, description ? description : "");
    int32_t size = 0;
    for (int n = 0; n < s.FieldCount(); ++n) {
        const int fieldSize = TypeSize(s.FieldType(n), s.FieldSize(n));
        // PrepareSchema demands the exact size for a type, so whatever the caller passed for a
        // number is corrected here, and the record size is summed from the same values.
        s.SetH16(kOffFieldSizes + n * 2, static_cast<int16_t>(fieldSize));
        size += fieldSize;
    }
    s.SetH32(kOffRecordSize, size);
    s.SetH32(kOffRecordCount, 0);
    s.SetH32(kOffRecordFree, -1);
    s.SetH32(kOffDupFree, -1);
    PutSlotText(s.header.data() + kOffVersion, 10, kFormatVersion);
    s.SetH32(kOffChunkFree, -1);
    // Both read the finished header, so they follow the field sizes and record size set above.
    s.PrepareSchema();
    s.PrepareKeys();
    s.WriteHeader();
    s.file.Commit();  // crash safety: the new table is the first state to return to
    s.version = std::string(kFormatVersion) + kBanner;
    return true;
}

// Closes the current table first, which also drops unsaved definitions and the old error text. A
// null path is reported as ENOENT.
bool CMyDB::OpenDB(const char* path, int mode) {
    State& s = *state_;
    CloseDB();
    s.openError = path ? s.file.Open(path, mode) : ENOENT;
    if (s.openError == EBADMSG) return s.SetError("its journal is damaged; the table was not changed"), false;
    if (s.openError != 0) return s.SetError("file can't be  opened!"), false;
    s.open = true;
    const int64_t got = s.file.ReadAt(0, s.header.data(), kHeaderSize);
    // A file shorter than the header is treated as if zeros followed. An empty file therefore has
    // 0 fields and 0 keys: it passes PrepareSchema and ends at "key not found".
    std::fill(s.header.begin() + got, s.header.end(), 0);
    s.headerInFile = s.header;
    if (!s.PrepareSchema()) {
        s.file.Close();
        // Must come before SetError, because Init clears the error text.
        s.Init();
        return s.SetError("the file is not a valid table"), false;
    }
    // The table stays open here, so its metadata can be read, but `ready` stays false and inserts
    // are refused.
    if (s.KeyCount() < 1) return s.SetError("key not found"), false;
    if (!s.PrepareKeys()) {
        s.file.Close();
        s.Init();
        return s.SetError("the file is not a valid table"), false;
    }
    s.ready = true;
    s.version = SlotText(s.header.data() + kOffVersion, 10) + kBanner;
    return true;
}

void CMyDB::CloseDB() {
    State& s = *state_;
    // Declared first so that its destructor runs on each way out: no open table, a normal close,
    // or an exception. The state is reset after the file work is done.
    struct Reset {
        State& s;
        ~Reset() { s.Init(); }
    } reset{s};
    if (!s.open) return;
    s.open = false;
    if (s.headerChanged && s.file.IsWritable()) {
        s.headerChanged = false;
        try {
            s.WriteHeader();
        } catch (...) {
            // A second failure while closing is swallowed so that the caller gets the first one,
            // from writing the header.
            try { s.file.Close(); } catch (...) {}
            throw;
        }
    }
    s.file.Close();
}

// The header goes out before the commit, so the checkpoint holds a record count and free list that
// match the records. The file position is put back for code that was reading.
void CMyDB::Flush() {
    State& s = *state_;
    if (!s.open || !s.file.IsWritable()) return;
    const int32_t position = s.file.Position();
    // An unchanged header is not written again: a table nothing was written
    // to then needs no sync.
    if (s.header != s.headerInFile) s.WriteHeader();
    s.file.Commit();  // crash safety: a checkpoint (platform/table_journal.h)
    s.file.Seek(position, platform::SeekOrigin::Begin);
    s.headerChanged = false;
}

// ---- metadata --------------------------------------------------------------

int CMyDB::GetFieldNum() { return state_->open ? state_->FieldCount() : -1; }
int CMyDB::GetRecordNum() { return state_->open ? state_->RecordCount() : -1; }
int CMyDB::GetKeyNum() { return state_->open ? state_->KeyCount() : 0; }
const char* CMyDB::GetDescription() {
    // Uses scratch, so this call replaces the text an earlier GetFieldStr, GetFieldName or
    // GetKeyName returned.
    state_->scratch = SlotText(state_->header.data() + kOffDescription, kMaxDescription + 1);
    return state_->scratch.c_str();
}
const char* CMyDB::GetVersion() { return state_->version.c_str(); }

// Works on the header alone, so it also finds fields before the table is created. Case is ignored,
// but blanks around the given name are not stripped.
int CMyDB::GetFieldNo(const char* name) {
    State& s = *state_;
    if (!name) return -1;
    const std::string wanted = Lower(name);
    for (int n = 0; n < s.FieldCount() && n < kMaxFields; ++n)
        if (Lower(Strip(s.FieldName(n).c_str())) == wanted) return n;
    return -1;
}

const char* CMyDB::GetFieldName(int n) {
    State& s = *state_;
    s.scratch = s.FieldInRange(n) ? s.FieldName(n) : std::string();
    return s.scratch.c_str();
}

int CMyDB::GetFieldType(int n) { return state_->FieldInRange(n) ? state_->FieldType(n) : -1; }
int CMyDB::GetFieldType(const char* name) { return GetFieldType(GetFieldNo(name)); }

int CMyDB::GetFieldSize(int n) {
    State& s = *state_;
    if (!s.FieldInRange(n)) return -1;
    // A chunk field reports 0, although it takes up 8 bytes in the record for its reference.
    return s.FieldType(n) == DBTYPE_CHUNK ? 0 : s.FieldSize(n);
}
int CMyDB::GetFieldSize(const char* name) { return GetFieldSize(GetFieldNo(name)); }

// Needs an open table, unlike GetFieldNo. The result is -1 for an unknown name, and the overloads
// taking a key name pass that on as the key number.
int CMyDB::GetKeyNo(const char* name) {
    State& s = *state_;
    if (!s.open || !name) return -1;
    const std::string wanted = Lower(name);
    for (int k = 0; k < s.KeyCount() && k < kMaxKeys; ++k)
        if (Lower(Strip(s.KeyName(k).c_str())) == wanted) return k;
    return -1;
}

const char* CMyDB::GetKeyName(int k) {
    State& s = *state_;
    s.scratch = (k >= 0 && k < s.KeyCount() && k < kMaxKeys) ? s.KeyName(k) : std::string();
    return s.scratch.c_str();
}

int CMyDB::GetKeyType(int k) {
    State& s = *state_;
    if (!s.open || k < 0 || k >= kMaxKeys) return -1;
    return s.H16(kOffKeyTypes + k * 2);
}
int CMyDB::GetKeyType(const char* name) {
    const int k = GetKeyNo(name);
    return k < 0 ? -1 : GetKeyType(k);
}

// Fills the same structure CreateKey accepts. info is zeroed first, so a cut name still ends in a
// zero and unused parts read as 0.
bool CMyDB::GetKeyInfo(int k, KEY_INFO& info) {
    State& s = *state_;
    if (!s.open || k < 0 || k >= s.KeyCount() || k >= kMaxKeys) return false;
    std::memset(&info, 0, sizeof info);
    const std::string name = s.KeyName(k);
    std::memcpy(info.KeyName, name.data(), std::min(name.size(), sizeof info.KeyName - 1));
    info.KeyType = static_cast<int16_t>(s.H16(kOffKeyTypes + k * 2));
    const int stored = s.H16(kOffPartCounts + k * 2);
    // A stored -1 means one part. The clamp keeps a bad count from a file within the arrays of
    // info.
    info.FieldNum = static_cast<int16_t>(stored == -1 ? 1 : std::clamp(stored, 0, kMaxFields));
    for (int j = 0; j < info.FieldNum; ++j) {
        const int at = (k * kMaxFields + j) * 2;
        info.FieldNo[j] = s.H16(kOffPartFields + at);
        info.CaseMode[j] = s.H16(kOffPartModes + at);
        info.Start[j] = s.H16(kOffPartStarts + at);
        info.Length[j] = s.H16(kOffPartLengths + at);
    }
    return true;
}

// Returns the stored form, so a key with one field gives -1 here and not 1 as in GetKeyInfo.
int CMyDB::GetKeyFieldNum(int k) {
    if (k < 0 || k >= kMaxKeys) return 0;
    return state_->H16(kOffPartCounts + k * 2);
}

// j is tested against the table's width, not the key's part count, so callers should stay below
// that count themselves.
int CMyDB::GetKeyFieldNo(int k, int j) {
    if (k < 0 || k >= kMaxKeys || j < 0 || j >= kMaxFields) return -1;
    return state_->H16(kOffPartFields + (k * kMaxFields + j) * 2);
}

// Adds up the part lengths: parts of 10 and 4 bytes give 14. The clamp keeps a bad count from
// reading into the next key's row.
int CMyDB::GetKeyLen(int k) {
    State& s = *state_;
    if (k < 0 || k >= kMaxKeys) return 0;
    const int stored = s.H16(kOffPartCounts + k * 2);
    const int parts = stored == -1 ? 1 : std::clamp(stored, 0, kMaxFields);
    int total = 0;
    for (int j = 0; j < parts; ++j) total += s.H16(kOffPartLengths + (k * kMaxFields + j) * 2);
    return total;
}

int CMyDB::GetCurKeyNo() { return state_->curKey; }

// The result is a byte position in the file, not a running number. It is -1 when the key has no
// position, and for the current key after a delete.
int CMyDB::GetCurRec(int k) {
    if (k < 0 || k >= kMaxKeys) return -1;
    return state_->pos[k].record;
}
