// The catalog workload against the record store and against SQLite: insert N
// rows of the catalog schema (paths of the files under a directory tree),
// look every path up, then scan the whole table in key order.
//
// Usage: keldra_catalog_bench [rows=200000] [tree=/usr] [work directory=/tmp]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recordstore/cmydb.h"

namespace {

using Clock = std::chrono::steady_clock;

// One catalog row, built once and handed to both stores so that they work on identical input.
// After the path, `ints` and `longs` hold the columns in the order in which RunStore creates its
// fields and RunSqlite lists its columns; a new column has to be added in all three places and in
// the loops of six.
struct Row {
    std::string file;
    int32_t ints[6];
    uint64_t longs[6];
};

// Stored paths of the files below `tree`, in walk order, as "C:\usr\...".
std::vector<Row> CollectRows(size_t wanted, const std::string& tree) {
    std::vector<std::string> paths;
    std::error_code error;
    namespace fs = std::filesystem;
    // The error-code overloads keep an unreadable or missing tree from throwing: the walk then
    // ends early, possibly with no path at all.
    for (fs::recursive_directory_iterator it(tree, fs::directory_options::skip_permission_denied, error), end;
         it != end && paths.size() < wanted; it.increment(error)) {
        if (error) break;
        // is_regular_file follows links, so links are ruled out first.
        if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
        std::string path = "C:" + it->path().string();
        for (char& c : path)
            if (c == '/') c = '\\';
        // Leaves room for the terminating zero in the 260-character File field.
        if (path.size() < 260) paths.push_back(path);
    }
    // Keeps the modulo below from dividing by zero.
    if (paths.empty()) paths.push_back("C:\\missing");
    std::vector<Row> rows;
    rows.reserve(wanted);
    for (size_t i = 0; i < wanted; ++i) {
        Row row;
        row.file = paths[i % paths.size()];
        if (i >= paths.size()) row.file = "C:\\copy" + std::to_string(i / paths.size()) + row.file.substr(2);
        // The prefix can push a path past the limit that the walk kept, so it is cut again.
        if (row.file.size() > 259) row.file.resize(259);
        const int32_t ints[6] = {static_cast<int32_t>(i + 1), 2, 3, 1, 32, 1};
        std::memcpy(row.ints, ints, sizeof ints);
        // Rows lie 977 apart and the columns of a row 1 apart, so the values do not repeat from
        // row to row.
        for (int j = 0; j < 6; ++j) row.longs[j] = 0x01DB000000000000ull + i * 977 + static_cast<uint64_t>(j);
        rows.push_back(std::move(row));
    }
    return rows;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The order of the members matters: main fills a Figures by position when SQLite is skipped.
struct Figures {
    double insert = 0, lookup = 0, scan = 0;  // rows per second
    size_t found = 0, scanned = 0;
    long residentGrowth = 0;  // KiB resident at the end over the start
};

// The second number in statm is the resident size in pages; with pages of 4096 bytes, 500 pages
// give 2000 KiB. Gives 0 when the file cannot be read.
long ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Times the three phases on a fresh table and ends the process if creating it or inserting fails.
// The file stays behind, closed, for main to measure.
Figures RunStore(const std::vector<Row>& rows, const std::string& path) {
    Figures f;
    const long residentBefore = ResidentKilobytes();
    CMyDB db;
    // The order of creation gives the field numbers used below: File is 0, the ints are 1 to 6,
    // the longs 7 to 12.
    db.CreateField("File", DBTYPE_CHAR, 260);
    const char* ints[] = {"RecId", "JobId", "BlobTableId", "DriveId", "Attributes", "Compressed"};
    for (const char* name : ints) db.CreateField(name, DBTYPE_INT, -1);
    const char* longs[] = {"BackupDate", "FileSize", "CreateDate", "ModifyDate", "AccessDate", "CompressedSize"};
    for (const char* name : longs) db.CreateField(name, DBTYPE_DOUBLE, -1);
    // Paths that differ only in case, or were cut to the same 259 characters, are equal under this
    // key, so it has to take duplicates.
    db.CreateKey("Key", KEY_DUPLICATE, 0, KEY_CASE_INSENSITIVE, 0, -1);
    if (!db.CreateDB(path.c_str(), nullptr)) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), db.GetErrMsg());
        std::exit(1);
    }
    auto start = Clock::now();
    for (const Row& row : rows) {
        db.SetFieldStr(row.file.c_str(), 0);
        for (int j = 0; j < 6; ++j) db.SetField(&row.ints[j], 1 + j);
        for (int j = 0; j < 6; ++j) db.SetField(&row.longs[j], 7 + j);
        if (!db.Insert()) {
            std::fprintf(stderr, "insert failed: %s\n", db.GetErrMsg());
            std::exit(1);
        }
    }
    // Inside the timed span, as the COMMIT is in RunSqlite.
    db.Flush();
    f.insert = rows.size() / Seconds(start);

    char file[260];
    int32_t recId = 0;
    start = Clock::now();
    for (const Row& row : rows) {
        // The key holds the first 128 characters: a longer path is found
        // among the rows that share them, as the engine does it.
        const bool positioned = row.file.size() <= 128 ? db.GetEqual(0, row.file.c_str())
                                                       : db.GetGreaterEqual(0, row.file.c_str());
        // A path of up to 128 characters is settled by the first row. A longer one steps on
        // through the key until the full text matches, so it may read several rows for one hit.
        for (bool more = positioned; more; more = db.GetNext(0)) {
            db.GetField(file, 0);
            if (row.file.size() > 128 && std::strncmp(file, row.file.c_str(), sizeof file) != 0) continue;
            db.GetField(&recId, 1);
            ++f.found;
            break;
        }
    }
    f.lookup = rows.size() / Seconds(start);

    start = Clock::now();
    for (bool more = db.GetFirst(0); more; more = db.GetNext(0)) {
        db.GetField(file, 0);
        db.GetField(&recId, 1);
        ++f.scanned;
    }
    f.scan = f.scanned / Seconds(start);
    // Read before CloseDB, while the table still holds its memory.
    f.residentGrowth = ResidentKilobytes() - residentBefore;
    db.CloseDB();
    return f;
}

// sqlite3_step reports success as SQLITE_ROW or SQLITE_DONE, the other calls as SQLITE_OK, so one
// check serves them all.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The same phases over the same rows as RunStore, with residentGrowth left at 0.
Figures RunSqlite(const std::vector<Row>& rows, const std::string& path) {
    Figures f;
    // CREATE TABLE would fail on a leftover file that already has the table.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    Check(sqlite3_exec(db,
                       "CREATE TABLE catalog(File TEXT, RecId INTEGER, JobId INTEGER, BlobTableId INTEGER,"
                       " DriveId INTEGER, Attributes INTEGER, Compressed INTEGER, BackupDate INTEGER,"
                       " FileSize INTEGER, CreateDate INTEGER, ModifyDate INTEGER, AccessDate INTEGER,"
                       " CompressedSize INTEGER);"
                       "CREATE INDEX catalog_file ON catalog(File COLLATE NOCASE);",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO catalog VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr), db,
          "prepare");
    auto start = Clock::now();
    // One transaction for all rows; without it each insert would be committed on its own, and the
    // figure would mostly measure commits.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (const Row& row : rows) {
        // SQLITE_STATIC makes no copy of the text, which holds because `rows` outlives the
        // statement. Parameters count from 1: File is 1, the ints 2 to 7, the longs 8 to 13.
        sqlite3_bind_text(insert, 1, row.file.c_str(), static_cast<int>(row.file.size()), SQLITE_STATIC);
        for (int j = 0; j < 6; ++j) sqlite3_bind_int(insert, 2 + j, row.ints[j]);
        for (int j = 0; j < 6; ++j) sqlite3_bind_int64(insert, 8 + j, static_cast<sqlite3_int64>(row.longs[j]));
        Check(sqlite3_step(insert), db, "insert");
        // A statement has to be reset before it can be bound and run again.
        sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    f.insert = rows.size() / Seconds(start);
    sqlite3_finalize(insert);

    sqlite3_stmt* lookup = nullptr;
    // The collation has to match that of the index, or SQLite could not use the index for the
    // search.
    Check(sqlite3_prepare_v2(db, "SELECT File, RecId FROM catalog WHERE File = ? COLLATE NOCASE", -1, &lookup, nullptr),
          db, "prepare");
    start = Clock::now();
    for (const Row& row : rows) {
        sqlite3_bind_text(lookup, 1, row.file.c_str(), static_cast<int>(row.file.size()), SQLITE_STATIC);
        // One step takes just the first match, as the store's loop does.
        if (sqlite3_step(lookup) == SQLITE_ROW) {
            sqlite3_column_text(lookup, 0);
            sqlite3_column_int(lookup, 1);
            ++f.found;
        }
        sqlite3_reset(lookup);
    }
    f.lookup = rows.size() / Seconds(start);
    sqlite3_finalize(lookup);

    sqlite3_stmt* scan = nullptr;
    // The index already has this order, so the rows can be read along it without a sort.
    Check(sqlite3_prepare_v2(db, "SELECT File, RecId FROM catalog ORDER BY File COLLATE NOCASE", -1, &scan, nullptr),
          db, "prepare");
    start = Clock::now();
    while (sqlite3_step(scan) == SQLITE_ROW) {
        sqlite3_column_text(scan, 0);
        sqlite3_column_int(scan, 1);
        ++f.scanned;
    }
    f.scan = f.scanned / Seconds(start);
    sqlite3_finalize(scan);
    sqlite3_close(db);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const std::string tree = argc > 2 ? argv[2] : "/usr";
    const std::string work = argc > 3 ? argv[3] : "/tmp";
    // Collected before either run, so that walking the tree is not part of the timings.
    const std::vector<Row> rows = CollectRows(wanted, tree);
    // The process id keeps benches running at the same time in one directory apart.
    const std::string storePath = work + "/keldra_bench_" + std::to_string(getpid()) + ".kdb";
    const std::string sqlitePath = work + "/keldra_bench_" + std::to_string(getpid()) + ".sqlite";

    const Figures store = RunStore(rows, storePath);
    // "store" as a fourth argument skips SQLite (for profiling the store alone).
    const bool storeOnly = argc > 4 && std::strcmp(argv[4], "store") == 0;
    // Rates of 1 make the ratio line repeat the store's own rates instead of dividing by zero.
    const Figures lite = storeOnly ? Figures{1, 1, 1, 0, 0} : RunSqlite(rows, sqlitePath);
    // Stands in for the database, since file_size throws when the file does not exist.
    if (storeOnly) std::ofstream(sqlitePath).put('\n');
    const auto storeBytes = std::filesystem::file_size(storePath);
    const auto liteBytes = std::filesystem::file_size(sqlitePath);
    std::filesystem::remove(storePath);
    std::filesystem::remove(sqlitePath);

    std::printf("catalog workload: %zu rows from %s\n", rows.size(), tree.c_str());
    std::printf("%-8s %14s %14s %14s %12s\n", "", "insert rows/s", "lookup rows/s", "scan rows/s", "file bytes");
    std::printf("%-8s %14.0f %14.0f %14.0f %12ju\n", "store", store.insert, store.lookup, store.scan,
                static_cast<uintmax_t>(storeBytes));
    std::printf("%-8s %14.0f %14.0f %14.0f %12ju\n", "sqlite", lite.insert, lite.lookup, lite.scan,
                static_cast<uintmax_t>(liteBytes));
    // Above 1 the store is faster: 300000 rows/s against 150000 prints 2.00.
    std::printf("%-8s %14.2f %14.2f %14.2f\n", "ratio", store.insert / lite.insert, store.lookup / lite.lookup,
                store.scan / lite.scan);
    std::printf("found %zu/%zu (store) %zu/%zu (sqlite); scanned %zu (store) %zu (sqlite)\n", store.found,
                rows.size(), lite.found, rows.size(), store.scanned, lite.scanned);
    std::printf("the store's table held %ld KiB more resident memory after the scan than before it was created\n",
                store.residentGrowth);
    return 0;
}
