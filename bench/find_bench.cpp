// Finding things in a big catalog, as the Restore tab does: the first level
// of the tree, expanding a folder, a search's first and last results and a
// file's versions, on a catalog of N rows (1,000,000 by default) made here.
//
// Usage: keldra_find_bench [rows=1000000] [work directory=/tmp]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/set/catalog_browsing.h"
#include "engine/set/catalog_schema.h"
#include "engine/set/catalog_search.h"
#include "engine/set/memory_tree.h"
#include "engine/set/path_history.h"
#include "recordstore/cmydb.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// On Linux ru_maxrss is in kilobytes, which is why main divides it by 1024 for megabytes. It is
// the peak of the whole process, so making the catalog counts towards it too.
long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 1000 files a folder, ten folders a parent, every tenth file in two versions.
std::string PathOf(size_t i) {
    // Index 423017 gives C:\home\ann\projects\p42\d3\file17.odt: 423017 / 10000 is 42, 423017 /
    // 1000 % 10 is 3, the remainder by 1000 is 17, and 7 divides the index.
    return "C:\\home\\ann\\projects\\p" + std::to_string(i / 10000) + "\\d" + std::to_string(i / 1000 % 10) +
           "\\file" + std::to_string(i % 1000) + (i % 7 == 0 ? ".odt" : ".txt");
}

bool MakeCatalog(const std::string& path, size_t rows) {
    CMyDB db;
    // The schema has to be defined before the database is created, and the order of the ||
    // operands ensures it.
    if (!DefineCatalogSchema(db) || !db.CreateDB(path.c_str(), nullptr)) return false;
    size_t written = 0;
    // i counts paths and written counts rows. Ten paths take eleven rows, so both loops test
    // written, and the catalog ends at exactly the requested number even between two versions of
    // one file.
    for (size_t i = 0; written < rows; ++i) {
        for (int version = 0; version < (i % 10 == 0 ? 2 : 1) && written < rows; ++version, ++written) {
            // Zeroing the row also terminates the path, since the memcpy below copies no zero
            // byte.
            CatalogEntry row{};
            const std::string file = PathOf(i);
            std::memcpy(row.file, file.data(), file.size());
            row.recId = static_cast<int32_t>(written + 1);
            row.jobId = kCatalogJobId;
            row.blobTableId = kCatalogBlobTableId;
            row.blobNumber = 1;
            row.attributes = 0x20;
            row.compressed = 1;
            row.backupDate = 0x01DC000000000000ull + written * 10000;
            row.fileSize = 1000 + i % 5000;
            // Adding the version gives the two rows of one path different modification dates;
            // their backup dates differ through written.
            row.modifyDate = row.createDate = row.accessDate = 0x01DB000000000000ull + i + version;
            row.compressedSize = row.fileSize / 2;
            if (!db.Insert(&row, sizeof row)) return false;
        }
    }
    db.CloseDB();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const std::string work = argc > 2 ? argv[2] : "/tmp";
    const std::string directory = work + "/keldra-find-bench";
    // Clears whatever a run that stopped early left behind, so that the catalog is created in an
    // empty directory.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::string catalog = directory + "/Bench_catalog.kdb";
    auto start = Clock::now();
    if (!MakeCatalog(catalog, rows)) return std::fprintf(stderr, "cannot make the catalog\n"), 1;
    std::printf("catalog of %zu rows made in %.1f s (%.0f MB)\n", rows, Seconds(start),
                std::filesystem::file_size(catalog) / 1e6);

    MemoryTree tree;
    start = Clock::now();
    if (!FillCatalogTree(nullptr, catalog, tree, nullptr, kTreeRoot, true)) return 1;
    std::printf("first level of the tree:   %.3f s (%d items)\n", Seconds(start), tree.ItemCount());

    TreeItem folder = tree.Find(kTreeRoot, "C:");
    // Folder p42\d3 holds paths 423000 to 423999. The paths before them take 465300 rows, so a
    // catalog with no more rows than that lacks this folder.
    for (const char* name : {"home", "ann", "projects", "p42", "d3"}) folder = tree.Find(folder, name);
    if (folder == kTreeRoot) return std::fprintf(stderr, "no folder to expand\n"), 1;
    // Done before the clock starts, so that removing it is not part of the measured time.
    tree.Delete(tree.FirstChild(folder));  // the placeholder
    start = Clock::now();
    FillCatalogTree(nullptr, catalog, tree, nullptr, folder, false);
    std::printf("expanding a folder:        %.3f s (%zu files)\n", Seconds(start), tree.Children(folder).size());

    start = Clock::now();
    double first = -1;
    size_t found = 0;
    std::string error;
    // Hits arrive in batches. The first call fixes the time to the first result, and first stays
    // -1 when nothing is found. The pattern is in upper case while the stored names end in .odt,
    // so the search has to ignore case to find them.
    SearchCatalog(catalog, "*.ODT", true, [&](std::vector<SearchHit>&& hits) {
        if (first < 0) first = Seconds(start);
        found += hits.size();
    }, nullptr, error);
    std::printf("search *.odt, first hits:  %.3f s\n", first);
    std::printf("search *.odt, all hits:    %.3f s (%zu paths)\n", Seconds(start), found);

    start = Clock::now();
    std::vector<HistoryEntry> history;
    // Index 420000 is divisible by 10, so this path was written twice, as
    // C:\home\ann\projects\p42\d0\file0.odt. It needs a catalog of at least 462002 rows to have
    // both versions.
    HistoryOf(catalog, PathOf(420000), history, error);
    std::printf("versions of a file:        %.3f s (%zu versions)\n", Seconds(start), history.size());
    std::printf("peak memory:               %.0f MB\n", PeakKilobytes() / 1024.0);
    std::filesystem::remove_all(directory);
    return 0;
}
