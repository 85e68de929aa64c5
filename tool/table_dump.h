// A description of a table file read straight from its bytes: the header,
// the schema, the counts and the three free lists. Nothing in the file is
// trusted: every count is checked against its bounds, every position against
// the file, and every walk is bounded, so a damaged file gives a report with
// its problems marked, never a crash.
#pragma once

#include <string>

// Appends the description of the table file at `path` to `out`. False with
// `error` set when the file cannot be opened or read.
bool DumpTableFile(const std::string& path, std::string& out, std::string& error);
