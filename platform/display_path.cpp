/*
 * Translates between stored paths and the form people see, in both directions. DisplayPathOf tells
 * the form by the root and leaves alone what it cannot map; StoredPathOf picks the drive letter
 * from DriveLetterMap.
 */
#include "platform/display_path.h"

#include <cctype>

#include "platform/stored_path.h"

namespace platform {
namespace {

// "C:" and "C:\a" match; "C:a" does not.
bool IsLetterRoot(const std::string& text) {
    return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) &&
           (text.size() == 2 || text[2] == '\\');
}

bool IsUncRoot(const std::string& text) {
    return text.size() > 2 && text[0] == '\\' && text[1] == '\\';
}

std::string Replace(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

const char kSmbScheme[] = "smb://";

}  // namespace

bool IsStoredForm(const std::string& text) { return IsLetterRoot(text) || IsUncRoot(text); }

std::string DisplayPathOf(const std::string& stored) {
    if (IsUncRoot(stored)) return kSmbScheme + Replace(stored.substr(2), '\\', '/');
    if (!IsLetterRoot(stored)) return stored;
    const ResolvedPath resolved = ResolveStoredPath(stored);
    // An unmapped letter has no native path here, so the stored text is shown unchanged.
    if (resolved.kind != PathKind::Local) return stored;
    return resolved.native;
}

std::string StoredPathOf(const std::string& typed) {
    std::string text = typed;
    if (IsStoredForm(text)) {
        while (text.size() > 2 && text.back() == '\\') text.pop_back();
        return text;
    }
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty()) return text;
    if (text.compare(0, sizeof kSmbScheme - 1, kSmbScheme) == 0)
        return "\\\\" + Replace(text.substr(sizeof kSmbScheme - 1), '/', '\\');
    if (text[0] != '/') return text;
    char letter = 'C';
    size_t rootLength = 0;
    // The longest mapped directory holding the path; C: (the root) otherwise.
    for (const auto& [mapped, directory] : DriveLetterMap()) {
        // "/" is passed over because C: already stands for the root.
        if (directory == "/" || directory.size() <= rootLength) continue;
        // The character after the match must be "/" or the end, so /media/data does not claim
        // /media/database.
        if (text.compare(0, directory.size(), directory) == 0 &&
            (text.size() == directory.size() || text[directory.size()] == '/')) {
            letter = mapped;
            rootLength = directory.size();
        }
    }
    // With D mapped to /media/data, "/media/data/photos" leaves "/photos" and gives "D:\photos";
    // "/" alone gives "C:".
    const std::string rest = text.substr(rootLength);
    return std::string(1, letter) + ":" + (rest == "/" ? "" : Replace(rest, '/', '\\'));
}

}  // namespace platform
