// Salvage of a damaged backup set: a new set in another directory that holds
// every row whose stored bytes can still be read whole, with the entries of
// its extra table that can still be read, so that a user can go on from the
// damage. The damaged set is only read: each table as its last
// checkpoint, as list, restore and verify read it, and only a table whose
// journal cannot be played back with the sound records that journal still
// holds. The catalog's rows are
// those its index reaches and those a scan of its records finds, so no row
// a reader can see is left out.
#pragma once

#include <string>
#include <vector>

struct SalvageResult {
    int copied = 0;                     // rows now in the new set
    std::vector<std::string> dropped;   // one line for each row left out, and why
    std::vector<std::string> problems;  // damage found in the set's tables
    std::string failure;                // set when no new set could be written
};

// Copies the set of `catalogPath` into `targetDirectory` under the same
// file names. The new set is written under temporary names (".salvage."
// before the catalog's) and moved into place only once it is whole; a
// failed salvage leaves nothing under the set's names, so it can be tried
// again: blob files of the set's names without their catalog are taken for
// what such a salvage left and replaced. Refuses a target directory that
// already holds the catalog (no set is overwritten).
SalvageResult SalvageBackupSet(const std::string& catalogPath, const std::string& targetDirectory);
