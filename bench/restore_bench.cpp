// Restores everything below a selection of a backup set into a directory,
// for bench/restore-bench: restore-bench-run CATALOG TARGET SELECTION...
#include <cstdio>

#include "engine/backup_engine.h"
#include "platform/local_time.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    platform::ReturnLargeBlocksPromptly();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CATALOG TARGET SELECTION...\n", argv[0]);
        return 2;
    }
    BackupEngine engine(WriteLog);
    engine.SetCatalogPath(argv[1]);
    engine.SetRestoreParameters(false, false, argv[2], platform::GetLocalTime());
    for (int i = 3; i < argc; ++i) engine.RestoreSelections().Add(argv[i]);
    if (!engine.RestoreRun()) return 1;
    const BackupEngine::RestoreCounts& counts = engine.LastRestoreCounts();
    std::printf("%d restored, %d skipped, %d failed\n", counts.restored, counts.skipped,
                counts.failed);
    return counts.failed == 0 ? 0 : 1;
}
