// The text of a stored symbolic link, read from its blob rows (the row in
// its first blob file and the continuations in the next files when a tiny
// row limit split it).
#pragma once

#include <string>

#include "engine/set/catalog_record.h"

// Reads the text of link row `row` of the catalog at `catalogPath`. False
// with `error` saying why when a blob file or row is missing, the rows hold
// another number of bytes than the row says, or the text is implausibly long.
bool ReadLinkText(const std::string& catalogPath, const CatalogRecord& row, std::string& text,
                  std::string& error);
