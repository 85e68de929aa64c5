// What the Log page shows of a log file: the lines of its last 32,000 bytes,
// without blank lines, and without the first line when the tail starts
// inside it. No Qt here.
#pragma once

#include <string>
#include <vector>

inline constexpr long kLogViewLimit = 32000;

// The lines to show; empty when the file cannot be read. The file is closed
// again before this returns.
std::vector<std::string> LogViewLines(const std::string& path);
