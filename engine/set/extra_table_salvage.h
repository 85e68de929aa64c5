// The extra table's part of a salvage (backup_set_salvage.h): its entries
// that can still be read, copied beside the new catalog, so that the new set
// keeps its deletions, runs and metadata.
#pragma once

#include <string>
#include <vector>

// Copies the extra table beside `catalogPath`, read as its file stands, into
// a new one beside `newCatalogPath`; nothing when there is none. An entry
// that cannot be read ends the copy with a line in `dropped`; `failure` is
// set when the new table cannot be written.
void SalvageExtraTable(const std::string& catalogPath, const std::string& newCatalogPath,
                       std::vector<std::string>& dropped, std::string& failure);
