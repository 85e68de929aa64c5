// The unchanged test made on the listing threads. The walk's one thread
// would otherwise look up every entry's rows itself (the catalog cursor's
// steps are most of an unchanged run's work); a listing thread goes through
// the rows below its directory once, in key order, and marks the entries a
// row shows unchanged, and whether any row there is of a path gone. It
// decides only what the listing, the catalog and the extra table's index
// read at open tell: an entry that would need a file or table read, or
// anything else out of the way, is left to the walk's own test, which gives
// the same answer. The rows and entries the run adds meanwhile are of paths
// the walk went past: the test reads only what the set held at open.
#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>

#include "engine/backup/backup_run.h"
#include "engine/backup/catalog_readers.h"
#include "engine/backup/rows_below.h"
#include "engine/set/backup_set_names.h"
#include "platform/stored_path.h"

namespace {

// A large directory's test is made in pieces on threads of their own (its
// listing thread makes the first), so that the walk, which waits for it,
// does not wait for one thread to go through every row: the 18,000 files of
// a manual page directory take one thread some 30 ms.
constexpr size_t kEntriesPerTestPiece = 2048;
constexpr size_t kMostTestPieces = 4;
// The pieces' threads of all listings at once, which bounds the catalog
// readers (up to some 10 MiB each) to those of the listing threads and
// three more.
constexpr size_t kMostTestPieceThreads = 3;

}  // namespace

bool BackupRun::UnchangedTestsHold() const { return catalogReaders_ && !catalogReaders_->Closed(); }

void BackupRun::EndListingTests() {
    listingTestsEnded_ = true;
    if (catalogReaders_) catalogReaders_->Close();
}

bool BackupRun::ShowsUnchanged(const CatalogEntry& row, const std::string& prefix,
                               const platform::FileInfo& entry, std::string& path) const {
    // The walk's path for the entry is prefix + name, as the scan matched
    // the row's (ChildPath, CatalogTextOf).
    if (entry.infoError != 0 || SkipsName(entry.name) || entry.name.find('\\') != std::string::npos ||
        prefix.size() + entry.name.size() > kMaxStoredPath || !SameVersion(row, entry))
        return false;
    if (!latestDeletions_.empty()) {
        path.assign(prefix).append(entry.name);
        const auto found = latestDeletions_.find(path);
        if (found != latestDeletions_.end() && found->second > row.backupDate) return false;
    }
    return MetadataFromListing(row, entry, false) == MetadataVerdict::Unchanged;
}

void BackupRun::TestListing(const std::string& directory, ListedDirectory& listing) const {
    if (!catalogReaders_ || listing.changed || listing.openError != 0 || listing.listError != 0 ||
        platform::IsExactNativePath(directory))
        return;
    // The walk's own join, whatever it makes of a root's trailing separator.
    std::string prefix = JoinStoredPath(directory, "x");
    prefix.pop_back();
    std::vector<char> unchanged(listing.entries.size(), 0);
    const RowsBelow rows(prefix, listing.entries);
    std::vector<std::string> bounds;
    if (const size_t pieces = std::min(kMostTestPieces, listing.entries.size() / kEntriesPerTestPiece); pieces > 1)
        catalogReaders_->With([&](CMyDB& catalog) {
            bounds = rows.Bounds(catalog, pieces);
            return true;
        });
    // Each piece marks its own entries (no two share one) and finds its own
    // rows of paths gone.
    std::vector<char> noneGone(bounds.size() + 1, 1);
    const auto testPiece = [&](size_t piece) {
        RowsBelowVisitor visitor;
        std::string path;  // reused for every row of the piece
        visitor.own = [&](const CatalogEntry& row, size_t index) {
            if (!unchanged[index]) unchanged[index] = ShowsUnchanged(row, prefix, listing.entries[index], path);
        };
        // A path whose rows are all older than its latest deletion was
        // recorded gone by an earlier run: the walk's scan would record
        // nothing for it.
        visitor.gone = [&, piece](const CatalogEntry& row, const std::string& file) {
            const auto found = latestDeletions_.find(file);
            if (found == latestDeletions_.end() || found->second <= row.backupDate) noneGone[piece] = 0;
        };
        return catalogReaders_->With([&](CMyDB& catalog) { return rows.Scan(catalog, visitor, bounds, piece); });
    };
    // A piece with no thread of its own is made here, after the first.
    std::vector<std::future<bool>> others;
    for (size_t piece = 1; piece <= bounds.size(); ++piece) {
        if (testPieceThreads_.fetch_add(1) < kMostTestPieceThreads) {
            try {
                others.push_back(std::async(std::launch::async, [&, piece] {
                    struct Leaves {
                        std::atomic<size_t>& threads;
                        ~Leaves() { threads.fetch_sub(1); }
                    } leaves{testPieceThreads_};
                    return testPiece(piece);
                }));
                continue;
            } catch (const std::system_error&) {
            }
        }
        testPieceThreads_.fetch_sub(1);
        others.push_back(std::async(std::launch::deferred, testPiece, piece));
    }
    bool tested = testPiece(0);
    for (std::future<bool>& other : others) tested = other.get() && tested;
    if (!tested) return;
    listing.unchanged = std::move(unchanged);
    listing.noneGone = std::find(noneGone.begin(), noneGone.end(), 0) == noneGone.end();
}
