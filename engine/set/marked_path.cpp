/*
 * Turns a root and names into the text for the catalog's "File" field, replacing the tail by a
 * hash mark when the plain text cannot stand there. The hash covers the slash-joined names, the
 * same text that FullPathComponents splits again. IsMarkedFile judges a text by the shape of its
 * last name alone.
 */
#include "engine/set/marked_path.h"

#include <algorithm>
#include <cstdio>

#include "engine/set/catalog_schema.h"

namespace {

constexpr char kMarkPrefix[] = "~KX";
constexpr size_t kMarkLength = 3 + 16;

std::string MarkName(uint64_t hash) {
    char text[kMarkLength + 1];
    // Zero padding keeps each mark at 19 characters, the length IsMarkedFile expects.
    std::snprintf(text, sizeof text, "%s%016llX", kMarkPrefix, static_cast<unsigned long long>(hash));
    return text;
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

uint64_t Fnv1a64(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // Without the cast, a byte above 127 could be sign-extended where char is signed and
        // change the upper hash bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string FullPathText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += '/';
        text += name;
    }
    return text;
}

std::string CatalogFileFor(const std::string& root, const std::vector<std::string>& names, bool& marked) {
    std::string plain = root;
    bool fits = true;
    for (const std::string& name : names) {
        fits = fits && name.find('\\') == std::string::npos;
        plain += '\\';
        plain += name;
    }
    marked = !fits || plain.size() > kMaxStoredPath;
    if (!marked) return plain;
    // Whole names that fit, leaving room for "\" and the mark.
    std::string prefix = root;
    for (const std::string& name : names) {
        // Stopping here, not skipping the name, keeps the prefix a real leading part of the path.
        if (name.find('\\') != std::string::npos) break;
        // With a limit of 259 and root "C:", a first name of 236 characters just fits: 2 + 1 + 236
        // + 1 + 19 = 259.
        if (prefix.size() + 1 + name.size() + 1 + kMarkLength > kMaxStoredPath) break;
        prefix += '\\';
        prefix += name;
    }
    return prefix + '\\' + MarkName(Fnv1a64(FullPathText(names)));
}

bool FullPathComponents(const std::string& fullPath, std::vector<std::string>& names, std::string& reason) {
    names.clear();
    // The "<=" gives a trailing slash its empty last name, so "a/" is refused, as is an empty
    // path. Without a further slash, at becomes size + 1 and the loop ends.
    for (size_t at = 0; at <= fullPath.size();) {
        const size_t slash = std::min(fullPath.find('/', at), fullPath.size());
        std::string name = fullPath.substr(at, slash - at);
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
            reason = "its full path holds an empty name, \".\", \"..\" or a NUL byte";
            return false;
        }
        names.push_back(std::move(name));
        at = slash + 1;
    }
    return true;
}

bool IsMarkedFile(const std::string& file) {
    const size_t slash = file.find_last_of('\\');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.size() != kMarkLength || name.compare(0, 3, kMarkPrefix) != 0) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (!IsUpperHexDigit(name[i])) return false;
    return true;
}
