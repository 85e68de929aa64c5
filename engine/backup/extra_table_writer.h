// Opening the set's extra table (engine/set/extra_table.h) for a backup run.
// The table is made only when a run first has an entry for it, so a set
// that needs none stays a set of the plain format.
#pragma once

#include <string>

class CMyDB;

// Opens the extra table beside `catalogPath` for writing, creating it
// (under a temporary name, then renamed into place) when it is missing.
// False with `error` saying why: no "catalog." in the name, a damaged
// journal, a table that cannot be opened or is laid out otherwise. The run
// checkpoints it between the blob file and the catalog, and rolls it back
// with them.
bool OpenExtraTableForWriting(CMyDB& extra, const std::string& catalogPath, std::string& error);
