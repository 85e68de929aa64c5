// CMyDB: one table file of the record store. A table has up to 128 typed
// fields and up to 10 keys, each a B+-tree in the same file; records are read
// by positioning a key and loading the record into the read buffer, and
// written from the write buffer. The file format is fixed to the byte.
//
// Results are booleans (or -1, or "" for texts); the reason for a failure is
// kept in GetErrMsg(). Failures of the file layer below (read, write, seek)
// are thrown as platform::TableFileError (platform/table_file.h) and not
// caught here; after one, the header in memory may disagree with the file.
// A table opened without DB_MODE_SHARED is locked against other openers; a
// table opened read only is never written (changes throw). Memory per open
// table is bounded (about 10 MiB of caches) whatever the table's size.
// One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

// Field type codes.
inline constexpr int DBTYPE_SHORT = 1;
inline constexpr int DBTYPE_INT = 2;
inline constexpr int DBTYPE_FLOAT = 3;
inline constexpr int DBTYPE_DOUBLE = 4;
inline constexpr int DBTYPE_CHAR = 5;
inline constexpr int DBTYPE_BOOL = 6;
inline constexpr int DBTYPE_CHUNK = 7;
inline constexpr int DBTYPE_AUTOINC = 8;

// Key type codes.
inline constexpr int KEY_DUPLICATE = 1;
inline constexpr int KEY_UNIQUE = 2;

// Text comparison modes of a key part.
inline constexpr int KEY_CASE_SENSITIVE = 1;
inline constexpr int KEY_CASE_INSENSITIVE = 2;

// Open mode bits.
inline constexpr int DB_MODE_READ = 0x0000;
inline constexpr int DB_MODE_READWRITE = 0x0002;
inline constexpr int DB_MODE_SHARED = 0x0040;
inline constexpr int DB_MODE_CREATE = 0x1000;
// Read only, ignoring the table's journal (platform/table_file.h).
inline constexpr int DB_MODE_IGNORE_JOURNAL = 0x8000;
// Read only, with what a damaged journal still holds (platform/table_file.h).
inline constexpr int DB_MODE_SALVAGE_JOURNAL = 0x4000;

#pragma pack(push, 1)
struct KEY_INFO {
    char KeyName[32];
    int16_t FieldNo[128];
    int16_t CaseMode[128];
    int16_t Start[128];
    int16_t Length[128];
    int16_t FieldNum;
    int16_t KeyType;
};
#pragma pack(pop)
static_assert(sizeof(KEY_INFO) == 1060);

class CMyDB {
public:
    CMyDB();
    CMyDB(const char* path, int mode);
    virtual ~CMyDB();
    CMyDB(const CMyDB&) = delete;
    CMyDB& operator=(const CMyDB&) = delete;

    bool IsDBOpen() const;
    // The table file's length in bytes, -1 when no file is open.
    int64_t FileLength() const;
    const char* GetErrMsg() const;
    // The errno value of the last OpenDB's file open, 0 when it opened;
    // EBADMSG: the table's journal is damaged (platform/table_journal.h).
    int GetOpenError() const;

    // Schema, only while no file is open.
    bool CreateField(const char* name, int type, int size);
    bool CreateKey(const char* name, int keyType, int fieldNo, int caseMode, int start, int length);
    bool CreateKey(const KEY_INFO& info);
    bool CreateDB(const char* path, const char* description);
    void EnableTrimRecord(bool enable);

    bool OpenDB(const char* path, int mode);
    void CloseDB();

    // Metadata.
    int GetFieldNum();
    int GetRecordNum();
    int GetKeyNum();
    const char* GetDescription();
    const char* GetVersion();
    int GetFieldNo(const char* name);
    const char* GetFieldName(int n);
    int GetFieldType(int n);
    int GetFieldType(const char* name);
    int GetFieldSize(int n);
    int GetFieldSize(const char* name);
    int GetKeyNo(const char* name);
    const char* GetKeyName(int k);
    int GetKeyType(int k);
    int GetKeyType(const char* name);
    bool GetKeyInfo(int k, KEY_INFO& info);
    int GetKeyFieldNum(int k);
    int GetKeyFieldNo(int k, int j);
    int GetKeyLen(int k);
    int GetCurKeyNo();
    int GetCurRec(int k);

    // Field access.
    bool SetField(const void* value, int n);
    bool SetField(const void* value, const char* name);
    bool GetField(void* value, int n);
    bool GetField(void* value, const char* name);
    const char* GetFieldStr(int n);
    const char* GetFieldStr(const char* name);
    bool SetFieldStr(const char* text, int n);
    bool SetFieldStr(const char* text, const char* name);

    // Record navigation: on success the record is loaded, and `buf` (when
    // given) receives its first `len` bytes, or the whole image when len is 0.
    bool GetFirst(int k, void* buf = nullptr, int len = 0);
    bool GetLast(int k, void* buf = nullptr, int len = 0);
    bool GetNext(int k, void* buf = nullptr, int len = 0);
    bool GetPrev(int k, void* buf = nullptr, int len = 0);
    bool GetFirst(const char* keyName, void* buf = nullptr, int len = 0);
    bool GetLast(const char* keyName, void* buf = nullptr, int len = 0);
    bool GetNext(const char* keyName, void* buf = nullptr, int len = 0);
    bool GetPrev(const char* keyName, void* buf = nullptr, int len = 0);

    // Lookup by value, in the key's representation.
    bool GetEqual(int k, const void* value, void* buf = nullptr, int len = 0);
    bool GetGreaterEqual(int k, const void* value, void* buf = nullptr, int len = 0);
    bool GetGreater(int k, const void* value, void* buf = nullptr, int len = 0);
    bool GetLessEqual(int k, const void* value, void* buf = nullptr, int len = 0);
    bool GetLess(int k, const void* value, void* buf = nullptr, int len = 0);
    bool GetEqual(const char* keyName, const void* value, void* buf = nullptr, int len = 0);
    bool GetGreaterEqual(const char* keyName, const void* value, void* buf = nullptr, int len = 0);
    bool GetGreater(const char* keyName, const void* value, void* buf = nullptr, int len = 0);
    bool GetLessEqual(const char* keyName, const void* value, void* buf = nullptr, int len = 0);
    bool GetLess(const char* keyName, const void* value, void* buf = nullptr, int len = 0);
    // Negative, 0 or positive as value `a` sorts before, with or after value
    // `b` in key k's order (values as the lookups above take them); 0 for a
    // key that is not there.
    int CompareKeyValues(int k, const void* a, const void* b) const;

    // Key-only navigation: `key` receives the key value; the record is
    // loaded when a field is first read.
    bool GetKeyFirst(int k, void* key);
    bool GetKeyLast(int k, void* key);
    bool GetKeyNext(int k, void* key);
    bool GetKeyPrev(int k, void* key);
    bool GetKeyFirst(const char* keyName, void* key);
    bool GetKeyLast(const char* keyName, void* key);
    bool GetKeyNext(const char* keyName, void* key);
    bool GetKeyPrev(const char* keyName, void* key);
    bool CompareKeyNext(int k, void* value, const int16_t* expected);
    bool CompareKeyPrev(int k, void* value, const int16_t* expected);
    bool CompareKeyNext(const char* keyName, void* value, const int16_t* expected);
    bool CompareKeyPrev(const char* keyName, void* value, const int16_t* expected);

    // Pattern search over one-field text keys.
    bool GetLike(int k, const char* pattern, int mode);
    bool GetNotLike(int k, const char* pattern, int mode);
    bool GetLikeNext(int k);
    bool GetNotLikeNext(int k);
    bool GetLike(const char* keyName, const char* pattern, int mode);
    bool GetNotLike(const char* keyName, const char* pattern, int mode);
    bool GetLikeNext(const char* keyName);
    bool GetNotLikeNext(const char* keyName);

    // Whether the last positioning call above (record, value, key-only or
    // pattern) failed because a node, duplicate block or record could not be
    // read, rather than because the key's order ran out; GetErrMsg() then
    // says what was found. A caller that reads a table to its end must ask,
    // or a damaged table looks like a smaller one.
    bool LastMoveDamaged() const;

    bool SavePosition(int k);
    bool RestorePosition(int k);
    void SetCurRec(int pos);

    // Changes.
    bool Insert(const void* record = nullptr, int len = 0);
    bool CanInsert();
    bool Delete();
    bool Update(const void* record = nullptr, int len = 0);
    // Writes the header back and makes the table a checkpoint: its bytes are
    // synced and its journal emptied, so that a crash returns to this state
    // (platform/table_journal.h). Throws TableFileError when the file layer
    // fails, or failed earlier in this session.
    void Flush();
    // Drops every change since the last checkpoint (Flush, or the open):
    // the table is closed without its header, and its journal is left for
    // the next open for writing to play back. For a caller that must keep
    // two tables in step after one of them failed. Never throws.
    void DiscardChanges();

    // Chunk fields. Write: SetField for the other fields, AppendChunk in
    // pieces (all pieces of one field together), then Insert() without a
    // record. Read: position, GetChunkSize, GotoChunkPos, then GetChunk until
    // the total length has been read. No other call on the table between
    // the pieces. GetChunkSize is -1 for a field that is no chunk field.
    bool AppendChunk(const void* data, int len, int field);
    // The same for a large piece whose bytes the table may take (`bytes`
    // left empty) and write on another thread
    // (platform::TableFile::AppendTaking); they are in the file by the next
    // Flush or close. TakeWrittenBuffer hands back one such buffer written,
    // to be filled again.
    bool AppendChunk(std::vector<uint8_t>& bytes, int field);
    bool TakeWrittenBuffer(std::vector<uint8_t>& into);
    bool GotoChunkPos(int field);
    bool GetChunk(void* buf, int len, int field);
    int GetChunkSize(int field);
    bool AppendChunk(const void* data, int len, const char* fieldName);
    bool GotoChunkPos(const char* fieldName);
    bool GetChunk(void* buf, int len, const char* fieldName);
    int GetChunkSize(const char* fieldName);

    // The implementation's state (recordstore/table_state.h); named here so
    // that the implementation files can share their helpers.
    struct State;

private:
    State* state_;
};

// Copies the live records of `sourcePath` into a fresh table at `targetPath`.
bool CompactDB(const char* sourcePath, const char* targetPath);
