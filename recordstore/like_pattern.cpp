/*
 * Matches a key text against a pattern in which '%' stands for any run of bytes and '_' for
 * exactly one. LikeMatch folds case if asked, squeezes runs of '%', and walks the pattern from
 * left to right. Text before the first '%' must match at the start, text between two '%' is
 * located by FindSegment, and text after the last '%' is compared with the key's end.
 */
#include "recordstore/like_pattern.h"

#include <string>
#include <vector>

namespace recordstore {
namespace {

void FoldCase(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
}

// The order of arguments matters: '_' is a wildcard in the pattern but an ordinary character in
// the key.
bool Same(char patternChar, char keyChar) { return patternChar == '_' || patternChar == keyChar; }

// Knuth-Morris-Pratt search of `segment` ('_' as a wildcard) in `key` from
// `from`; the end of the match, or npos.
size_t FindSegment(const std::string& key, size_t from, const std::string& segment) {
    const int m = static_cast<int>(segment.size());
    std::vector<int> fail(static_cast<size_t>(m));
    // The segment must not be empty, or this write would fall outside the table. For "abab" the
    // finished table is -1, 0, 0, 1.
    fail[0] = -1;
    for (int i = -1, j = 0; j < m - 1;) {
        if (i == -1 || segment[static_cast<size_t>(i)] == '_' || segment[static_cast<size_t>(i)] == segment[static_cast<size_t>(j)]) {
            ++i;
            ++j;
            fail[static_cast<size_t>(j)] = i;
        } else {
            i = fail[static_cast<size_t>(i)];
        }
    }
    size_t k = from;
    int s = 0;
    while (k < key.size() && s < m) {
        // An s of -1 means no shorter prefix is left to try, so the search moves on one key byte
        // and restarts at segment byte 0.
        if (s == -1 || Same(segment[static_cast<size_t>(s)], key[k])) {
            ++k;
            ++s;
        } else {
            s = fail[static_cast<size_t>(s)];
        }
    }
    return s == m ? k : std::string::npos;
}

}  // namespace

bool LikeMatch(const char* keyText, const char* patternText, bool caseMatters) {
    if (!keyText || !patternText) return false;
    std::string key(keyText), raw(patternText), pattern;
    if (!caseMatters) {
        FoldCase(key);
        FoldCase(raw);
    }
    // Squeezing "a%%b" to "a%b" ensures that no segment between two '%' is empty, as FindSegment
    // requires.
    for (char c : raw)
        if (c != '%' || pattern.empty() || pattern.back() != '%') pattern += c;
    if (pattern.empty()) return key.empty();

    size_t p = 0, s = 0;
    while (p < pattern.size()) {
        if (pattern[p] != '%') {
            if (s >= key.size() || !Same(pattern[p], key[s])) return false;
            ++p;
            ++s;
            if (p == pattern.size()) return s == key.size();
            continue;
        }
        if (p + 1 == pattern.size()) return true;
        const size_t next = pattern.find('%', p + 1);
        const std::string segment = pattern.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
        // Also keeps the final comparison from reusing matched bytes: for "a%a" and key "a",
        // nothing remains after the first 'a', so the match fails.
        if (key.size() - s < segment.size()) return false;
        if (next != std::string::npos) {
            const size_t end = FindSegment(key, s, segment);
            if (end == std::string::npos) return false;
            s = end;
            // Stops on the next '%' rather than after it, so the loop handles the following
            // segment in the same way.
            p = next;
            continue;
        }
        const size_t tail = key.size() - segment.size();
        for (size_t i = 0; i < segment.size(); ++i)
            if (!Same(segment[i], key[tail + i])) return false;
        return true;
    }
    return true;
}

}  // namespace recordstore
