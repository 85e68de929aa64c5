// The extra table's part of a salvage (backup_set_salvage.h): its entries
// that can still be read, copied beside the new catalog, so that the new set
// keeps its deletions, runs and metadata.
#pragma once

#include <string>
#include <vector>

// Copies the extra table beside `catalogPath`, read as its last checkpoint
// (with what a journal that cannot be played back still holds), into a new
// one beside `newCatalogPath`; nothing when there is none. Damage, and an
// entry that cannot be read (which ends the copy), go to `problems`;
// `failure` is set when the new table cannot be written.
void SalvageExtraTable(const std::string& catalogPath, const std::string& newCatalogPath,
                       std::vector<std::string>& problems, std::string& failure);
