// How a row's stored bytes make up its file: the codec of "Compressed" and
// the layout flag (docs/format.md, "Compressed"). A row stored as its data
// ranges only is read by the stored-data copy as a row of its codec whose
// file is the ranges' bytes one after the other; the reader puts each range
// in its place.
#pragma once

#include <cstdint>
#include <string>

#include "engine/set/catalog_record.h"
#include "engine/set/extra_table.h"

// Whether the row's stored bytes are its data ranges only.
bool StoresDataRanges(const CatalogRecord& row);

// The row as the stored-data copy reads it: the row itself, or for a row of
// data ranges its codec and the ranges' total as its "FileSize". False with
// `why` when the row has the flag and `entry` (null: none) no sparse map, or
// ranges that pass the file's end.
bool StoredDataRowOf(const CatalogRecord& row, const ExtraEntry* entry, CatalogRecord& data, std::string& why);
