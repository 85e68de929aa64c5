// CompactDB: a fresh copy of a table holding its live records only.
#include <vector>

#include "recordstore/cmydb.h"

namespace {

constexpr int kCopyPiece = 81920;

bool CopySchema(CMyDB& source, CMyDB& target) {
    for (int n = 0; n < source.GetFieldNum(); ++n) {
        const int type = source.GetFieldType(n);
        if (!target.CreateField(source.GetFieldName(n), type, type == DBTYPE_CHUNK ? 0 : source.GetFieldSize(n)))
            return false;
    }
    for (int k = 0; k < source.GetKeyNum(); ++k) {
        KEY_INFO info;
        // The autoinc field made its own key already; that call fails harmlessly.
        if (source.GetKeyInfo(k, info)) target.CreateKey(info);
    }
    return true;
}

bool CopyChunk(CMyDB& source, CMyDB& target, int n, std::vector<char>& buffer) {
    if (!source.GotoChunkPos(n)) return true;
    const int total = source.GetChunkSize(n);
    // The odd piece first, then whole ones; an empty value needs no append
    // (Insert stores an unset chunk field as empty).
    int piece = total % kCopyPiece;
    if (piece == 0) piece = kCopyPiece;
    for (int left = total; left > 0; left -= piece, piece = kCopyPiece) {
        if (!source.GetChunk(buffer.data(), piece, n)) return false;
        if (!target.AppendChunk(buffer.data(), piece, n)) return false;
    }
    return true;
}

// Fields are copied as their stored bytes, not through their text form: a
// catalog keeps 64-bit integers in its double fields, which "%.14f" would
// turn into 0, and real doubles would lose their digits past the 14th.
void CopyFieldBytes(CMyDB& source, CMyDB& target, int n, std::vector<char>& buffer) {
    if (source.GetField(buffer.data(), n)) target.SetField(buffer.data(), n);
}

bool CopyRecords(CMyDB& source, CMyDB& target) {
    if (source.GetRecordNum() <= 0 || source.GetKeyNum() <= 0) return true;
    std::vector<char> buffer(kCopyPiece);
    for (bool more = source.GetFirst(0); more; more = source.GetNext(0)) {
        for (int n = 0; n < source.GetFieldNum(); ++n) {
            if (source.GetFieldType(n) == DBTYPE_CHUNK) {
                if (!CopyChunk(source, target, n, buffer)) return false;
            } else if (source.GetFieldType(n) != DBTYPE_AUTOINC) {
                CopyFieldBytes(source, target, n, buffer);
            }
        }
        if (!target.Insert()) return false;
    }
    // A damaged source must not give a copy that silently lacks records.
    return !source.LastMoveDamaged();
}

}  // namespace

bool CompactDB(const char* sourcePath, const char* targetPath) {
    CMyDB source;
    if (!source.OpenDB(sourcePath, DB_MODE_READWRITE | DB_MODE_SHARED)) return false;
    CMyDB target;
    target.EnableTrimRecord(true);
    if (!CopySchema(source, target)) return false;
    if (!target.CreateDB(targetPath, source.GetDescription())) return false;
    const bool copied = CopyRecords(source, target);
    target.CloseDB();
    source.CloseDB();
    return copied;
}
