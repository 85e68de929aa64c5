// The consistency check of a backup set: the table check (recordstore/
// table_check.h) of the catalog and of every blob file it refers to (and of
// blob files a broken run left behind it), and every catalog row's stored
// bytes present: its blob row in its blob file and, for a version continued
// across blob files, the rows with its RecId in the next files, their chunk
// lengths adding up to "CompressedSize". Directory rows have no blob row
// and must have no sizes; link rows hold their text as it is. The extra table,
// when there is one, gets the table check too. Blob rows that no catalog row names are no fault: a run that was
// stopped between the two insertions leaves one, and the next run skips its
// record id.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every problem found, one line each, naming the file it was found in; empty
// when the set is sound. A catalog that cannot be opened gives one line.
// Opens the files read only; may run while a backup writes the set (it then
// sees the set as the last checkpoint left it).
std::vector<std::string> CheckBackupSet(const std::string& catalogPath);

// The check of every stored byte: each catalog row's stored bytes are read
// (across continuation rows), inflated and checked as a restore would (the
// zlib stream's Adler-32 and end, "CompressedSize", "FileSize"; see
// stored_data_copy.h), the extra table read whole and a sparse file's bytes
// by its map. Rows are read on the calling thread and checked on
// "[Options] Threads=" workers; the problems come in catalog order.
// `progress`, when given, is called (on the calling thread) with each row's path.
struct DataCheckResult {
    int64_t checked = 0;  // rows with stored bytes that were read
    int64_t damaged = 0;  // of those, the ones that failed
    std::vector<std::string> problems;  // one line per damaged row, and catalog read failures
};
DataCheckResult CheckBackupSetData(const std::string& catalogPath,
                                   const std::function<void(const std::string& file)>& progress = {});
