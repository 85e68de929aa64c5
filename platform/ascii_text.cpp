/*
 * Compares lengths first, then the bytes pairwise after folding both sides with AsciiUpper.
 */
#include "platform/ascii_text.h"

namespace platform {

bool EqualAsciiNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

}  // namespace platform
