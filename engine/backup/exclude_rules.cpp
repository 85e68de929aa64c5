/*
 * Decides whether a job's exclude rules leave an entry out of a backup. Add strips the marks of a
 * rule into flags, and ExcludingRule then tests what is left with the glob matcher against one of
 * three texts: the whole native path, the path below the selection, or the last name.
 * ExcludingStoredPath first turns a stored path into these native forms. The rules stay in the
 * order they were added, since the last match decides. A separate check recognises the signature
 * of a cache directory tag.
 */
#include "engine/backup/exclude_rules.h"

#include <algorithm>
#include <cstring>

#include "platform/stored_path.h"

namespace {

// Matches the class at pattern[p] ("[...]", p at "[") against `c`; `end`
// gets the position after "]". False for an unclosed class (then `end` is
// npos).
bool ClassMatches(const std::string& pattern, size_t p, char c, size_t& end) {
    size_t i = p + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool matched = false;
    // A "]" right after "[" or after the negation sign is a member, not the end: "[]a]" holds "]"
    // and "a".
    for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
        char high = low;
        // A "-" just before "]" is a plain member. In "[a-c]" i moves from "a" to "c", so that the
        // step at the end of the loop lands on "]".
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            if (high == '\\' && i + 3 < pattern.size()) high = pattern[i + 3], ++i;
            i += 2;
        }
        const auto u = static_cast<unsigned char>(c);
        // Compared as unsigned bytes: where char is signed, bytes above 0x7F would otherwise sort
        // below ASCII.
        if (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high)) matched = true;
        ++i;
    }
    if (i >= pattern.size()) {
        end = std::string::npos;
        return false;
    }
    end = i + 1;
    return matched != negated;
}

// Whether "**" at p stands as a whole name of the pattern.
bool IsWholeDoubleStar(const std::string& pattern, size_t p) {
    return pattern.compare(p, 2, "**") == 0 && (p == 0 || pattern[p - 1] == '/') &&
           (p + 2 == pattern.size() || pattern[p + 2] == '/');
}

// Matches the pattern from p against the text from t. Only stars recurse, trying the shortest
// stretch first; everything else advances both positions in the loop.
bool Matches(const std::string& pattern, size_t p, const std::string& text, size_t t) {
    while (p < pattern.size()) {
        if (IsWholeDoubleStar(pattern, p)) {
            if (p + 2 == pattern.size()) return true;  // "x/**": everything below
            const size_t rest = p + 3;                  // after "**/"
            // Zero or more whole directories.
            for (size_t at = t;;) {
                if (Matches(pattern, rest, text, at)) return true;
                const size_t slash = text.find('/', at);
                if (slash == std::string::npos) return false;
                at = slash + 1;
            }
        }
        const char c = pattern[p];
        if (c == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            // Stars that are not a whole name act as one. The position of a "/" is still tried, as
            // the end of the name, but the star does not step over it.
            for (size_t at = t;; ++at) {
                if (Matches(pattern, p, text, at)) return true;
                if (at >= text.size() || text[at] == '/') return false;
            }
        }
        if (t >= text.size()) return false;
        if (c == '?') {
            if (text[t] == '/') return false;
        } else if (c == '[') {
            size_t end = 0;
            if (text[t] == '/' || !ClassMatches(pattern, p, text[t], end)) return false;
            p = end;
            ++t;
            continue;
        } else {
            // A backslash that ends the pattern has nothing to escape and stands for itself.
            const char literal = c == '\\' && p + 1 < pattern.size() ? pattern[++p] : c;
            if (text[t] != literal) return false;
        }
        ++p;
        ++t;
    }
    return t == text.size();
}

// Whether every "[" of `pattern` is closed.
bool ClassesClosed(const std::string& pattern) {
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '\\') {
            ++p;
        } else if (pattern[p] == '[') {
            size_t end = 0;
            // The character tested is arbitrary: only where the class ends matters here.
            ClassMatches(pattern, p, 'a', end);
            if (end == std::string::npos) return false;
            p = end - 1;
        }
    }
    return true;
}

std::string LastName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool GlobMatches(const std::string& pattern, const std::string& text) { return Matches(pattern, 0, text, 0); }

bool ExcludeRules::Add(const std::string& pattern, std::string& error) {
    Rule rule;
    rule.text = pattern;
    std::string body = pattern;
    if (!body.empty() && body[0] == '!') {
        rule.negated = true;
        body.erase(0, 1);
    }
    // An escaped trailing "/" stays in the pattern. A lone "/" is left for the next step, which
    // empties the body so that the rule is refused.
    if (body.size() > 1 && body.back() == '/' && body[body.size() - 2] != '\\') {
        rule.directoryOnly = true;
        body.pop_back();
    }
    if (!body.empty() && body[0] == '/') {
        rule.absolute = true;
        body.erase(0, 1);
    }
    if (body.empty()) return error = "the rule '" + pattern + "' names nothing", false;
    if (!ClassesClosed(body)) return error = "the rule '" + pattern + "' has an unclosed '['", false;
    // Tested after both outer slashes are gone: "build/" stays a rule for a name at any depth,
    // while "!build/out/" becomes the anchored pattern "build/out", negated and for directories
    // only.
    rule.anchored = !rule.absolute && body.find('/') != std::string::npos;
    rule.pattern = body;
    rules_.push_back(std::move(rule));
    return true;
}

// The result points into rules_, so a later Add may invalidate it.
const std::string* ExcludeRules::ExcludingRule(const std::string& absolute, const std::string& relative,
                                               bool isDirectory) const {
    const Rule* decided = nullptr;
    const std::string name = LastName(absolute);
    for (const Rule& rule : rules_) {
        if (rule.directoryOnly && !isDirectory) continue;
        bool matched = false;
        // The pattern lost its leading "/" in Add, so the path drops its own too.
        if (rule.absolute) matched = !absolute.empty() && GlobMatches(rule.pattern, absolute.substr(1));
        else if (rule.anchored) matched = !relative.empty() && GlobMatches(rule.pattern, relative);
        else matched = GlobMatches(rule.pattern, name);
        if (matched) decided = &rule;
    }
    // With "*.log" followed by "!keep.log", keep.log is decided by the negated rule and gives
    // null.
    return decided && !decided->negated ? &decided->text : nullptr;
}

const std::string* ExcludeRules::ExcludingStoredPath(const std::string& path, const std::string& selection,
                                                     bool isDirectory) const {
    if (rules_.empty()) return nullptr;
    // Rules speak of native paths: "/home/ann/x", or "/x" below a share.
    const std::string absolute = platform::ResolveStoredPath(path).native;
    std::string relative;
    // The selection itself leaves `relative` empty, so no anchored rule can match it. Below
    // "C:\home\app", the path "C:\home\app\build\out" gives "build/out".
    if (path.size() > selection.size() + 1 && path.compare(0, selection.size(), selection) == 0) {
        relative = path.substr(selection.size() + 1);
        std::replace(relative.begin(), relative.end(), '\\', '/');
    }
    return ExcludingRule(absolute, relative, isDirectory);
}

bool IsCacheDirectoryTag(const std::string& firstBytes) {
    static const char kSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";
    static_assert(sizeof kSignature - 1 == kCacheDirectoryTagLength);
    // The length is checked first, so that memcmp does not read past a shorter input. Bytes after
    // the signature are ignored.
    return firstBytes.size() >= kCacheDirectoryTagLength &&
           std::memcmp(firstBytes.data(), kSignature, kCacheDirectoryTagLength) == 0;
}
