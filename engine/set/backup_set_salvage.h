// Salvage of a damaged backup set: a new set in another directory that holds
// every row whose stored bytes can still be read whole, so that a user can go
// on from the damage. The damaged set is only read, as its files stand (a
// damaged journal cannot bring them back, and is not honoured).
#pragma once

#include <string>
#include <vector>

struct SalvageResult {
    int copied = 0;                     // rows now in the new set
    std::vector<std::string> dropped;   // one line for each row left out, and why
    std::string failure;                // set when no new set could be written
};

// Copies the set of `catalogPath` into `targetDirectory` under the same
// file names. Refuses a target directory that already holds a catalog of
// that name (nothing is overwritten).
SalvageResult SalvageBackupSet(const std::string& catalogPath, const std::string& targetDirectory);
