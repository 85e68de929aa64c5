// INI ("private profile") files with the semantics of the classic Windows
// profile functions: section and key names are case-insensitive, keys keep
// file order, a read finds the first matching section and key, numbers are
// read from the leading digits of a value.
//
// Every call is complete in itself: it reads the file, and a write replaces
// it atomically (a temporary file in the same directory, synced, renamed).
// New files are created with mode 0600 because they may hold passwords.
// Comments and lines that are not understood survive every write. A section,
// key or value containing a line break (or a key containing "=", or a
// section containing "]") is refused, so no text can add keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An INI text held in memory, line by line.
class IniDocument {
public:
    void Parse(const std::string& text);
    std::string Serialize() const;

    // The value of the first `key` in the first `section`; false when absent.
    bool Find(const std::string& section, const std::string& key, std::string& value) const;
    // The key names of the first `section`, in file order (duplicates too).
    std::vector<std::string> Keys(const std::string& section) const;
    bool HasSection(const std::string& section) const;

    void Set(const std::string& section, const std::string& key, const std::string& value);
    void RemoveKey(const std::string& section, const std::string& key);
    // Removes every section of that name with all its lines.
    void RemoveSection(const std::string& section);

private:
    enum class LineKind { Other, Section, Key };
    struct Line {
        LineKind kind = LineKind::Other;
        std::string name;   // section or key name, trimmed
        std::string value;  // key value, trimmed, outer quotes removed
        std::string raw;    // the text as read, without the line end
    };
    // Index of the first line of the first section `section` (its header),
    // or -1.
    long FindSection(const std::string& section) const;
    // One past the last line that belongs to the section starting at `header`.
    size_t SectionEnd(size_t header) const;

    std::vector<Line> lines_;
    bool crlf_ = false;
};

// True when `text` can be written as a section name, key or value.
bool IsValidProfileText(const std::string& text);

// The value of `key`, or `fallback` when the key (or the file) is absent.
// A non-zero `bufferSize` cuts the result to bufferSize - 1 characters, as a
// read into a buffer of that size does.
std::string GetProfileString(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& fallback,
                             size_t bufferSize = 0);

// The key names of `section` in file order. A non-zero `bufferSize` keeps only
// the names that fit, each with its terminating zero, in a buffer of that size.
std::vector<std::string> GetProfileKeys(const std::string& path, const std::string& section,
                                        size_t bufferSize = 0);

// The leading decimal number of the value (optional blanks and sign, then
// digits; 0 when there are none); `fallback` when the key is absent or empty.
int64_t GetProfileNumber(const std::string& path, const std::string& section,
                         const std::string& key, int64_t fallback);

// The document of `path` (an absent file reads as empty); 0 or an errno value.
int LoadProfileDocument(const std::string& path, IniDocument& document);
// Replaces `path` by the document atomically; 0 or an errno value.
int StoreProfileDocument(const std::string& path, const IniDocument& document);
// Sets a value in a document; false when the text is refused.
bool SetProfileValue(IniDocument& document, const std::string& section, const std::string& key,
                     const std::string& value);

// Creates or replaces a value, creating the section and the file as needed.
// False when the text is refused or the file cannot be written.
bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value);
bool DeleteProfileKey(const std::string& path, const std::string& section,
                      const std::string& key);
bool DeleteProfileSection(const std::string& path, const std::string& section);

}  // namespace platform
