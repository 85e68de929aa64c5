// Case folding of plain ASCII text: only a to z fold to A to Z, whatever the
// locale, so that names compare the same on every machine.
#pragma once

#include <string>

namespace platform {

// `c` with a to z made A to Z; every other byte as it is.
inline char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `a` and `b` are equal once a to z are folded.
bool EqualAsciiNoCase(const std::string& a, const std::string& b);

}  // namespace platform
