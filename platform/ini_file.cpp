/*
 * Keeps INI text in memory as a list of lines and builds one-call reads and writes of single
 * values on top of it. Parse gives each line a kind, a name and a value but also keeps its raw
 * text, and Serialize joins the raw texts again, so lines that an edit does not touch survive it.
 * Reads load a document, look something up and drop it; writes load, edit and store the whole file
 * through WriteFileAtomically. Text has to pass the checks in SetProfileValue before it reaches
 * Set, which makes none itself.
 */
#include "platform/ini_file.h"

#include <cctype>
#include <cerrno>
#include <limits>

#include "platform/ascii_text.h"
#include "platform/file_system.h"

namespace platform {
namespace {

// A fixed ASCII set rather than isspace, so the result does not depend on the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Removes one outer pair of equal quotes and leaves inner ones alone: 'a' gives a. A lone quote
// character stays as it is, because the size must be at least 2 for the two ends to be different
// characters.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// 0 when read (or absent, which reads as empty), else the errno value.
int LoadDocument(const std::string& path, IniDocument& document) {
    std::string text;
    const int error = ReadWholeFile(path, text);
    // Parse is not run for an absent file, so the document stays as it was passed in; the
    // functions here that load one of their own start with a new one.
    if (error == ENOENT) return 0;
    if (error != 0) return error;
    document.Parse(text);
    return 0;
}

bool StoreDocument(const std::string& path, const IniDocument& document) {
    return WriteFileAtomically(path, document.Serialize(), 0600) == 0;
}

bool IsValidKey(const std::string& key) {
    // Each test keeps the key readable by Parse: an "=" would end the name early, and a leading
    // "[", ";" or "#" would turn the line into a header or a comment. A blank may not come first
    // but may stand inside.
    return IsValidProfileText(key) && key.find('=') == std::string::npos && !key.empty() &&
           key.find_first_not_of(" \t") == 0 && key[0] != '[' && key[0] != ';' && key[0] != '#';
}

}  // namespace

bool IsValidProfileText(const std::string& text) {
    // The zero byte is searched as a char, because a string literal holding only it would count as
    // empty and match at once.
    return text.find_first_of("\r\n") == std::string::npos && text.find('\0') == std::string::npos;
}

void IniDocument::Parse(const std::string& input) {
    lines_.clear();
    std::string text = input;
    // A byte order mark would hide a "[" at the start of the first line, so it goes before the
    // lines are split. It is not remembered, so Serialize does not write it back.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const size_t firstBreak = text.find('\n');
    // The first line break decides for the whole document, so mixed line ends become uniform once
    // it is stored. The test for firstBreak > 0 keeps the index valid when the text starts with a
    // line break.
    crlf_ = firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    bool inSection = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a break runs to the end of the text. When the text does end in a
        // break, start becomes exactly the size, so no extra empty line is added.
        if (end == std::string::npos) end = text.size();
        Line line;
        line.raw = text.substr(start, end - start);
        if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
        start = end + 1;

        const std::string trimmed = Trim(line.raw);
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') {
            // blank or comment
        } else if (trimmed[0] == '[') {
            // Text after the first "]" does not count: "[ a ] x" has close at 4 and gives the name
            // "a". A header without "]" stays Other and does not end the section before it.
            const size_t close = trimmed.find(']');
            if (close != std::string::npos) {
                line.kind = LineKind::Section;
                line.name = Trim(trimmed.substr(1, close - 1));
                inSection = true;
            }
        } else if (inSection) {
            // A line without "=" is a key without a value, as the classic
            // functions treat it.
            line.kind = LineKind::Key;
            // Keys above the first header do not get here; they stay Other, so they cannot be
            // found but are still written back. Only the first "=" splits: "a=b=c" is key "a" with
            // value "b=c".
            const size_t equals = trimmed.find('=');
            line.name = Trim(trimmed.substr(0, equals));
            if (equals != std::string::npos) line.value = Unquote(Trim(trimmed.substr(equals + 1)));
        }
        lines_.push_back(std::move(line));
    }
}

std::string IniDocument::Serialize() const {
    const char* lineEnd = crlf_ ? "\r\n" : "\n";
    std::string text;
    for (const Line& line : lines_) {
        text += line.raw;
        // The last line gets a line end too, even if the text that was read had none.
        text += lineEnd;
    }
    return text;
}

long IniDocument::FindSection(const std::string& section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == LineKind::Section && EqualAsciiNoCase(lines_[i].name, section))
            return static_cast<long>(i);
    return -1;
}

// Blank and comment lines above the next header count as part of this section, so RemoveSection
// takes them along.
size_t IniDocument::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != LineKind::Section) ++i;
    return i;
}

bool IniDocument::HasSection(const std::string& section) const { return FindSection(section) >= 0; }

bool IniDocument::Find(const std::string& section, const std::string& key,
                       std::string& value) const {
    const long header = FindSection(section);
    if (header < 0) return false;
    const size_t end = SectionEnd(static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
        if (lines_[i].kind == LineKind::Key && EqualAsciiNoCase(lines_[i].name, key)) {
            // Written only on a match; on false the caller's value is untouched.
            value = lines_[i].value;
            return true;
        }
    return false;
}

// Leaves out keys with an empty name, which a line such as "=x" produces.
std::vector<std::string> IniDocument::Keys(const std::string& section) const {
    std::vector<std::string> keys;
    const long header = FindSection(section);
    if (header < 0) return keys;
    const size_t end = SectionEnd(static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
        if (lines_[i].kind == LineKind::Key && !lines_[i].name.empty())
            keys.push_back(lines_[i].name);
    return keys;
}

void IniDocument::Set(const std::string& section, const std::string& key,
                      const std::string& value) {
    Line keyLine;
    keyLine.kind = LineKind::Key;
    keyLine.name = Trim(key);
    keyLine.value = value;
    // Values are read back trimmed and without outer quotes; one that would
    // change on the way is written in quotes, so it comes back as it was.
    const bool needsQuotes = Unquote(Trim(value)) != value;
    // The value " a " would be read back as "a", so it is written between double quotes. A value
    // that has single quotes around it gets a double pair outside them, and Unquote removes just
    // that pair.
    keyLine.raw = keyLine.name + "=" + (needsQuotes ? "\"" + value + "\"" : value);

    long header = FindSection(section);
    if (header < 0) {
        Line sectionLine;
        sectionLine.kind = LineKind::Section;
        sectionLine.name = Trim(section);
        sectionLine.raw = "[" + sectionLine.name + "]";
        lines_.push_back(std::move(sectionLine));
        lines_.push_back(std::move(keyLine));
        return;
    }
    const size_t end = SectionEnd(static_cast<size_t>(header));
    size_t insertAt = static_cast<size_t>(header) + 1;
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
        if (lines_[i].kind != LineKind::Key) continue;
        if (EqualAsciiNoCase(lines_[i].name, key)) {
            // Replaces the first match, the one Find returns. The whole line is new, so the old
            // spacing around "=" and the old spelling of the name are gone.
            lines_[i] = std::move(keyLine);
            return;
        }
        // Moves past the last key seen, so a new key lands above the blank lines and comments that
        // close the section. With the lines [a], x=1, an empty one and [b], insertAt is 2 and the
        // empty line still separates the sections.
        insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<long>(insertAt), std::move(keyLine));
}

// Looks only at the first section of that name but removes every matching key in it, so no
// duplicate there takes the place of the removed one.
void IniDocument::RemoveKey(const std::string& section, const std::string& key) {
    const long header = FindSection(section);
    if (header < 0) return;
    size_t end = SectionEnd(static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end;) {
        if (lines_[i].kind == LineKind::Key && EqualAsciiNoCase(lines_[i].name, key)) {
            lines_.erase(lines_.begin() + static_cast<long>(i));
            // The erase moved the next line to index i, so i stays and the end comes down by one.
            --end;
        } else {
            ++i;
        }
    }
}

void IniDocument::RemoveSection(const std::string& section) {
    // Searches anew after each erase, because the old indexes no longer hold. Each pass removes
    // one header, so the loop ends.
    for (long header = FindSection(section); header >= 0; header = FindSection(section)) {
        const size_t end = SectionEnd(static_cast<size_t>(header));
        lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<long>(end));
    }
}

std::string GetProfileString(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& fallback,
                             size_t bufferSize) {
    IniDocument document;
    std::string value;
    // A file that cannot be read gives the fallback just as a missing key does.
    if (LoadDocument(path, document) != 0 || !document.Find(section, key, value)) value = fallback;
    // The fallback is cut as well. A bufferSize of 1 leaves room for the terminating zero alone,
    // so the result is empty.
    if (bufferSize > 0 && value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    return value;
}

std::vector<std::string> GetProfileKeys(const std::string& path, const std::string& section,
                                        size_t bufferSize) {
    IniDocument document;
    if (LoadDocument(path, document) != 0) return {};
    std::vector<std::string> keys = document.Keys(section);
    if (bufferSize == 0) return keys;
    // Each name takes its length plus a zero; the list ends with one more zero.
    size_t used = 1;
    size_t fitting = 0;
    // With the names "ab" and "cde" and a bufferSize of 7, used goes from 1 to 4, and the second
    // name would need 8, so only "ab" is returned. The first name that does not fit ends the list,
    // even if a later one would.
    while (fitting < keys.size() && used + keys[fitting].size() + 1 <= bufferSize) {
        used += keys[fitting].size() + 1;
        ++fitting;
    }
    keys.resize(fitting);
    return keys;
}

int64_t GetProfileNumber(const std::string& path, const std::string& section,
                         const std::string& key, int64_t fallback) {
    const std::string text = Trim(GetProfileString(path, section, key, ""));
    if (text.empty()) return fallback;
    size_t i = 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    int64_t number = 0;
    const int64_t largest = std::numeric_limits<int64_t>::max();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. At 922337203685477580 a
        // next digit 7 still fits and gives the largest value, while an 8 makes the bound one
        // smaller and saturates.
        if (number > (largest - digit) / 10) {
            number = largest;  // saturate: a huge value stays out of every range
            break;
        }
        number = number * 10 + digit;
    }
    // The number lies between 0 and the largest value, so the negation cannot overflow.
    return negative ? -number : number;
}

bool WriteProfileString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
    IniDocument document;
    // An unreadable file is never replaced: that would lose what it holds.
    if (LoadDocument(path, document) != 0) return false;
    // Compared with a second Serialize rather than with the file's own text, so a difference in
    // line ends alone does not cause a write.
    const std::string before = document.Serialize();
    if (!SetProfileValue(document, section, key, value)) return false;
    // The same value again (the program's path at every start) costs no sync.
    if (document.Serialize() == before) return true;
    return StoreDocument(path, document);
}

int LoadProfileDocument(const std::string& path, IniDocument& document) {
    return LoadDocument(path, document);
}

int StoreProfileDocument(const std::string& path, const IniDocument& document) {
    return WriteFileAtomically(path, document.Serialize(), 0600);
}

bool SetProfileValue(IniDocument& document, const std::string& section, const std::string& key,
                     const std::string& value) {
    // A "]" in a section name would end the header early when it is read back, so the section
    // could not be found under its full name.
    if (!IsValidProfileText(section) || section.find(']') != std::string::npos ||
        !IsValidKey(key) || !IsValidProfileText(value))
        return false;
    document.Set(section, key, value);
    return true;
}

bool DeleteProfileKey(const std::string& path, const std::string& section,
                      const std::string& key) {
    IniDocument document;
    if (LoadDocument(path, document) != 0) return false;
    // Nothing to delete counts as success, and an absent file is not created for it.
    if (!document.HasSection(section)) return true;
    document.RemoveKey(section, key);
    return StoreDocument(path, document);
}

bool DeleteProfileSection(const std::string& path, const std::string& section) {
    IniDocument document;
    if (LoadDocument(path, document) != 0) return false;
    if (!document.HasSection(section)) return true;
    document.RemoveSection(section);
    return StoreDocument(path, document);
}

}  // namespace platform
