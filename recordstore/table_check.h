// The consistency check of one table file: the structural rules of the
// format, checked on the bytes alone (the store's own navigation is not used,
// so a fault in it cannot hide a fault in the file).
//
// Checked: header fields in range; every position inside the file; node
// entry counts 1..200; own, parent, previous and next links agreeing; keys
// ascending within nodes and across leaves, each leaf key equal to its
// record's key; the leaf chain from the first to the last leaf; duplicate
// chains linked both ways; live entries of every key equal to the record
// count; chunk chains inside the file and long enough for their lengths;
// the three free lists inside the file and without cycles. Every walk is
// bounded by the file length, so a damaged file ends the check.
//
// The file is opened read only and shared, so a hot journal beside it is
// honoured: the check sees the table as its last checkpoint left it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace recordstore {

// Every problem found, one line of text each (empty: the table is sound).
// A file that cannot be opened gives one line saying so.
std::vector<std::string> CheckTable(const char* path);

// The same, calling `visit` with each live record's image (record-size
// bytes) in key-0 order, so that a caller who knows the schema can check the
// rows too.
using RecordVisitor = std::function<void(const unsigned char* image, int size)>;
std::vector<std::string> CheckTable(const char* path, const RecordVisitor& visit);
// The same with the open mode of the table file (platform/table_file.h),
// read only; kTableModeIgnoreJournal checks the bytes as they stand.
std::vector<std::string> CheckTable(const char* path, const RecordVisitor& visit, int mode);

// The checks that need no walk of the keys: header, schema and the three
// free lists. For a writer about to change the table, cheaply.
std::vector<std::string> CheckTableHeader(const char* path);

}  // namespace recordstore
