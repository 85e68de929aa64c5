/*
 * Turns stored Windows-form paths into native or share paths, and compares and trims them as text
 * without touching the files they name. Resolution tries the exact prefix, then UNC, then a drive
 * letter, and takes what is left as a native path. Drive letters other than C go through one
 * table, shared under a mutex and filled from the settings file on first use, unless a caller has
 * set it. Failures come back as an Invalid result with an errno value, not as exceptions.
 */
#include "platform/stored_path.h"

#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"

namespace platform {
namespace {

std::mutex g_lettersMutex;
// Unset means not read yet; an empty map counts as read, so settings without drive letters are not
// read again on every lookup.
std::optional<std::map<char, std::string>> g_letters;

std::map<char, std::string> ReadDriveLetters() {
    std::map<char, std::string> letters;
    const std::string path = SettingsPath();
    for (const std::string& key : GetProfileKeys(path, "DriveLetters")) {
        // The cast matters: isalpha is undefined for negative char values, which non-ASCII bytes
        // have where char is signed.
        if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0]))) continue;
        std::string directory = GetProfileString(path, "DriveLetters", key, "");
        if (directory.empty()) continue;
        while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        // Keys are folded to upper case, so "d" and "D" fill the same entry and the later one
        // wins.
        letters[static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))] = directory;
    }
    return letters;
}

std::optional<std::string> DriveLetterRoot(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // C is answered before the table is consulted, so an entry for C has no effect. An empty root
    // means the path below it is already the whole native path.
    if (letter == 'C') return std::string();
    std::lock_guard<std::mutex> lock(g_lettersMutex);
    if (!g_letters) g_letters = ReadDriveLetters();
    const auto it = g_letters->find(letter);
    if (it == g_letters->end()) return std::nullopt;
    // A letter mapped to "/" also gives an empty root; otherwise "D:\x" would become "//x".
    return it->second == "/" ? std::string() : it->second;
}

std::string SlashesFromBackslashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

bool IsDriveRoot(const std::string& stored) {
    // A colon must be followed by a separator or the end, so "C:notes" is not a drive path and
    // resolves as a native name.
    return stored.size() >= 2 && stored[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(stored[0])) &&
           (stored.size() == 2 || stored[2] == '\\' || stored[2] == '/');
}

bool IsUnc(const std::string& stored) {
    return stored.size() > 2 && stored[0] == '\\' && stored[1] == '\\';
}

}  // namespace

namespace {

constexpr char kExactPrefix[] = "\\\\?\\";
constexpr size_t kExactPrefixLength = sizeof kExactPrefix - 1;

}  // namespace

std::string ExactNativePath(const std::string& native) { return kExactPrefix + native; }

bool IsExactNativePath(const std::string& path) { return path.compare(0, kExactPrefixLength, kExactPrefix) == 0; }

ResolvedPath ResolveStoredPath(const std::string& stored) {
    ResolvedPath result;
    // Must come before the UNC test: the exact prefix also starts with two backslashes and would
    // be read as a server named "?".
    if (IsExactNativePath(stored)) {
        result.kind = stored.size() > kExactPrefixLength ? PathKind::Local : PathKind::Invalid;
        result.error = result.kind == PathKind::Local ? 0 : ENOENT;
        result.native = stored.substr(kExactPrefixLength);
        return result;
    }
    if (IsUnc(stored)) {
        const size_t serverEnd = stored.find('\\', 2);
        if (serverEnd == std::string::npos || serverEnd == 2) {
            result.error = ENOENT;
            return result;
        }
        // For "\\SRV\DATA\a\b" serverEnd is 5 and shareEnd is 10, giving server "SRV", share
        // "DATA" and native "/a/b".
        const size_t shareEnd = stored.find('\\', serverEnd + 1);
        result.server = stored.substr(2, serverEnd - 2);
        result.share = stored.substr(serverEnd + 1, shareEnd == std::string::npos
                                                        ? std::string::npos
                                                        : shareEnd - serverEnd - 1);
        if (result.share.empty()) {
            result.error = ENOENT;
            return result;
        }
        result.kind = PathKind::Share;
        result.native = shareEnd == std::string::npos
                            ? "/"
                            : SlashesFromBackslashes(stored.substr(shareEnd));
        return result;
    }
    if (IsDriveRoot(stored)) {
        const std::optional<std::string> root = DriveLetterRoot(stored[0]);
        if (!root) {
            result.error = ENOENT;
            return result;
        }
        std::string rest = SlashesFromBackslashes(stored.substr(2));
        // With D mapped to /media/data, "D:" and "D:\" both give "/media/data" without a trailing
        // slash, and "D:\x" gives "/media/data/x".
        if (rest.empty()) rest.push_back('/');
        result.kind = PathKind::Local;
        if (root->empty()) result.native = rest;
        else if (rest == "/") result.native = *root;
        else result.native = *root + rest;
        return result;
    }
    if (stored.empty()) {
        result.error = ENOENT;
        return result;
    }
    result.kind = PathKind::Local;
    result.native = SlashesFromBackslashes(stored);
    return result;
}

bool NormalizeRelativePath(const std::string& relative, std::string& normalized) {
    // Built apart from the output, so both arguments may be the same string and a refused path
    // leaves `normalized` unchanged.
    std::string result;
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('\\', start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        start = end + 1;
        if (component == "..") return false;
        if (component.empty() || component == ".") continue;
        if (!result.empty()) result.push_back('\\');
        result += component;
    }
    normalized = std::move(result);
    return true;
}

std::string ShareRootOf(const std::string& stored) {
    if (!IsUnc(stored)) return "";
    const size_t serverEnd = stored.find('\\', 2);
    if (serverEnd == std::string::npos) return "";
    const size_t shareEnd = stored.find('\\', serverEnd + 1);
    return stored.substr(0, shareEnd);
}

void SetDriveLetterMap(const std::map<char, std::string>& letters) {
    std::lock_guard<std::mutex> lock(g_lettersMutex);
    // Keys must be upper case, since lookups fold the letter first and would never find a
    // lower-case key.
    g_letters = letters;
}

std::map<char, std::string> DriveLetterMap() {
    std::lock_guard<std::mutex> lock(g_lettersMutex);
    if (!g_letters) g_letters = ReadDriveLetters();
    return *g_letters;
}

void ReloadDriveLetterMap() {
    std::lock_guard<std::mutex> lock(g_lettersMutex);
    g_letters.reset();
}

namespace {

// The length of the root of a stored path: "C:", "\\SERVER\SHARE", or 0.
size_t StoredRootLength(const std::string& stored) {
    // The root ends before the separator that follows it: 2 for "D:\x", 10 for "\\SRV\DATA\x".
    if (IsDriveRoot(stored)) return 2;
    if (!IsUnc(stored)) return 0;
    const size_t serverEnd = stored.find('\\', 2);
    if (serverEnd == std::string::npos) return stored.size();
    const size_t shareEnd = stored.find('\\', serverEnd + 1);
    return shareEnd == std::string::npos ? stored.size() : shareEnd;
}

}  // namespace

bool SameStoredPath(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    const size_t root = StoredRootLength(a);
    // Equal root lengths let one index walk both roots: "d:\a" matches "D:\a", but "D:\A" does
    // not.
    if (root != StoredRootLength(b)) return false;
    for (size_t i = 0; i < root; ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return a.compare(root, std::string::npos, b, root, std::string::npos) == 0;
}

}  // namespace platform
