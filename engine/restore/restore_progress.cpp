// What a restore tells its observer before the first file: how many files
// and bytes its selections cover, by the same choice of versions as the
// restore itself, so that "done of selected" ends at its total.
#include <algorithm>
#include <cstdlib>

#include "engine/restore/restore_run.h"
#include "engine/set/catalog_reader.h"
#include "platform/program_paths.h"

void RestoreRun::PlanRestore(CatalogReader& catalog, platform::FileTime cutOff) {
    int files = 0;
    uint64_t bytes = 0;
    ForEachChosenVersion(catalog, cutOff, [&](const CatalogRecord& row) {
        if (IsDirectoryRow(row)) return;
        ++files;
        bytes += row.fileSize;
    });
    restoreObserver_->Planned(files, bytes);
}

int RestoreRun::PausePerFileForTests() {
    // Read by every run: a test sets it for one restore of a long-lived process.
    return std::max(0, std::atoi(platform::EnvironmentValue("KELDRA_TEST_PAUSE_PER_FILE_MS").c_str()));
}
