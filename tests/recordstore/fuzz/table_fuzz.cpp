// libFuzzer target: the input is a table file. It is opened and walked by a
// bounded script of navigation, lookups, key-only steps, pattern searches and
// chunk reads, then changed by an insert, an update and a delete. Any failure
// must be a false result or a TableFileError, never a crash or a hang.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/table_file.h"
#include "recordstore/cmydb.h"

namespace {

constexpr int kSteps = 300;

std::string ScratchPath() {
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/keldra-fuzz-" + std::to_string(getpid()) + ".kdb";
}

void ReadChunks(CMyDB& db) {
    std::vector<char> buffer(4096);
    for (int n = 0; n < db.GetFieldNum(); ++n) {
        if (db.GetFieldType(n) != DBTYPE_CHUNK) continue;
        const int size = db.GetChunkSize(n);
        if (!db.GotoChunkPos(n)) continue;
        int left = size < 1 << 20 ? size : 1 << 20;
        while (left > 0) {
            const int piece = left < 4096 ? left : 4096;
            db.GetChunk(buffer.data(), piece, n);
            left -= piece;
        }
    }
}

void ReadFields(CMyDB& db) {
    char value[1100];
    for (int n = 0; n < db.GetFieldNum(); ++n) {
        db.GetField(value, n);
        db.GetFieldStr(n);
    }
}

void WalkKey(CMyDB& db, int k) {
    char key[200] = {};
    int steps = 0;
    for (bool more = db.GetFirst(k); more && steps < kSteps; more = db.GetNext(k), ++steps) {
        ReadFields(db);
        if (steps % 7 == 0) ReadChunks(db);
        if (steps == 3) db.SavePosition(k);
    }
    db.RestorePosition(k);
    db.GetNext(k);
    steps = 0;
    for (bool more = db.GetLast(k); more && steps < kSteps; more = db.GetPrev(k), ++steps) ReadFields(db);
    steps = 0;
    for (bool more = db.GetKeyFirst(k, key); more && steps < kSteps; more = db.GetKeyNext(k, key), ++steps) {
        if (steps % 5 == 0) {
            char probe[200];
            std::memcpy(probe, key, sizeof probe);
            db.GetEqual(k, probe);
            db.GetLessEqual(k, probe);
            db.GetGreater(k, probe);
            db.GetLess(k, probe);
        }
    }
    for (bool more = db.GetKeyLast(k, key); more && steps < 2 * kSteps; more = db.GetKeyPrev(k, key), ++steps) {
        const int16_t zero = 0;
        db.CompareKeyPrev(k, key, &zero);
    }
    steps = 0;
    for (bool more = db.GetLike(k, "%a%_", 2); more && steps < kSteps; more = db.GetLikeNext(k), ++steps) ReadFields(db);
}

void Change(CMyDB& db) {
    char record[140000] = {};
    if (db.GetFirst(0)) {
        db.SetCurRec(db.GetCurRec(0));
        for (int n = 0; n < db.GetFieldNum(); ++n)
            if (db.GetFieldType(n) == DBTYPE_CHUNK) db.AppendChunk("fuzz data", 9, n);
        db.Update();
    }
    db.Insert(record, 0);
    if (db.GetLast(0)) db.Delete();
    db.CanInsert();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    try {
        CMyDB db;
        if (db.OpenDB(path.c_str(), DB_MODE_READWRITE | DB_MODE_SHARED)) {
            for (int k = 0; k < db.GetKeyNum(); ++k) WalkKey(db, k);
            Change(db);
            for (int k = 0; k < db.GetKeyNum(); ++k) WalkKey(db, k);
        }
    } catch (const platform::TableFileError&) {
        // A damaged file may make the file layer fail: that is a clean end.
    }
    return 0;
}
