/*
 * Walks the catalog in the order of its key 0 from a directory's prefix onward and matches each
 * row to that directory's listing. The constructor indexes the listing by name, Bounds picks some
 * listed names as split points, and Scan goes through one range between two of them, handing rows
 * to the visitor. ScanRowsBelow is the same walk without bounds. Where a range starts and ends is
 * judged by the catalog's own key comparison, while a row's name is looked up in the listing byte
 * for byte.
 */
#include "engine/backup/rows_below.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/set/marked_path.h"
#include "frame/text_utils.h"
#include "platform/stored_path.h"
#include "recordstore/cmydb.h"

namespace {

// The catalog key's order of two "File" texts.
int KeyOrder(CMyDB& catalog, const std::string& a, const std::string& b) {
    // Zero-filled and one byte longer than what is copied, so both texts end in a zero even when
    // cut at kMaxStoredPath. Two texts that differ only past that length compare as equal.
    char left[kMaxStoredPath + 1] = {}, right[kMaxStoredPath + 1] = {};
    std::memcpy(left, a.data(), std::min(a.size(), kMaxStoredPath));
    std::memcpy(right, b.data(), std::min(b.size(), kMaxStoredPath));
    return catalog.CompareKeyValues(0, left, right);
}

// Moves to the first row whose key is at or after `key`, which need not lie below the prefix: the
// caller has to test the row it gets.
bool Seek(CMyDB& catalog, const std::string& key, CatalogEntry& row) {
    char text[kMaxStoredPath + 1] = {};
    std::memcpy(text, key.data(), std::min(key.size(), kMaxStoredPath));
    return catalog.GetGreaterEqual(0, text, &row, sizeof row);
}

// A key value of `text`, as the lookups and comparisons take it.
struct KeyText {
    char text[kMaxStoredPath + 1] = {};
    explicit KeyText(std::string_view from) { std::memcpy(text, from.data(), std::min(from.size(), kMaxStoredPath)); }
};

}  // namespace

// The contents are not read: a file rewritten with the same size, times and attributes counts as
// the same version.
bool SameVersion(const CatalogEntry& row, const platform::FileInfo& entry) {
    return static_cast<uint32_t>(row.attributes) == entry.attributes && row.createDate == entry.creationTime &&
           row.modifyDate == entry.lastWriteTime && row.fileSize == entry.size;
}

bool ScanRowsBelow(CMyDB& catalog, const std::string& prefix, const std::vector<platform::FileInfo>& entries,
                   const RowsBelowVisitor& visitor) {
    return RowsBelow(prefix, entries).Scan(catalog, visitor);
}

RowsBelow::RowsBelow(const std::string& prefix, const std::vector<platform::FileInfo>& entries)
    : prefix_(prefix), entries_(entries) {
    // The map's keys point into the entries' names, so the vector must not be changed while this
    // object is in use.
    listed_.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const platform::FileInfo& entry = entries[i];
        // An entry whose information could not be read may be a directory, so it is taken as one:
        // otherwise the rows below it would be passed to `gone`.
        listed_[entry.name] = {entry.type == platform::EntryType::Directory || entry.infoError != 0, i};
    }
}

std::vector<std::string> RowsBelow::Bounds(CMyDB& catalog, size_t pieces) const {
    // A length of zero or less becomes 1, as a negative one would turn into a huge size_t. With 1,
    // no name passes the test below and there are no bounds.
    const size_t keyLength = static_cast<size_t>(std::max(1, catalog.GetKeyLen(0)));
    std::vector<std::string> bounds;
    // Ten entries in 4 pieces start the search at entries 2, 5 and 7. From an unfit name it goes
    // on to the next, so two pieces may settle on the same one; the duplicates go after the sort.
    for (size_t piece = 1; piece < pieces; ++piece) {
        // A name with a backslash, or one whose key the catalog cuts short,
        // could fall among the keys a seek past a directory's rows skips.
        for (size_t i = piece * entries_.size() / pieces; i < entries_.size(); ++i) {
            const std::string& name = entries_[i].name;
            if (name.find('\\') != std::string::npos || prefix_.size() + name.size() + 1 >= keyLength) continue;
            bounds.push_back(prefix_ + name);
            break;
        }
    }
    // The walk's order of names is not quite the key's.
    std::sort(bounds.begin(), bounds.end(),
              [&](const std::string& a, const std::string& b) { return KeyOrder(catalog, a, b) < 0; });
    // std::unique only removes neighbours, so this needs the sort above, made with the same
    // comparison.
    bounds.erase(std::unique(bounds.begin(), bounds.end(),
                             [&](const std::string& a, const std::string& b) { return KeyOrder(catalog, a, b) == 0; }),
                 bounds.end());
    return bounds;
}

bool RowsBelow::Scan(CMyDB& catalog, const RowsBelowVisitor& visitor, const std::vector<std::string>& bounds,
                     size_t piece) const {
    const std::string& prefix = prefix_;
    const size_t keyLength = static_cast<size_t>(std::max(1, catalog.GetKeyLen(0)));
    // The piece ends before the next one's first key.
    std::unique_ptr<KeyText> end;
    // Three bounds make pieces 0 to 3. The last has no end key and stops at the first row outside
    // the prefix.
    if (piece < bounds.size()) end = std::make_unique<KeyText>(bounds[piece]);
    // Refilled for each row with just the bytes needed and a closing zero, which spares clearing a
    // whole buffer every time.
    KeyText rowKey("");
    CatalogEntry row{};
    // Reused from row to row: the scan visits every row below the directory.
    std::string file, head;
    for (bool more = Seek(catalog, piece == 0 ? prefix : bounds[piece - 1], row); more;) {
        const size_t length = strnlen(row.file, sizeof row.file);
        if (end) {
            const size_t kept = std::min(length, kMaxStoredPath);
            std::memcpy(rowKey.text, row.file, kept);
            rowKey.text[kept] = 0;
            // A row equal to the end key belongs to the next piece, which starts its seek there;
            // letting it through here would visit it twice.
            if (catalog.CompareKeyValues(0, rowKey.text, end->text) >= 0) break;
        }
        file.assign(row.file, length);
        if (!StartsWithNoCase(file, prefix)) {
            // A row may share the prefix's place in the key order without starting with its text.
            // Such a row is stepped over; any other one outside the prefix means the range is
            // done.
            if (KeyOrder(catalog, file, prefix) != 0) break;
            more = catalog.GetNext(0, &row, sizeof row);
            continue;
        }
        // With the prefix "C:\data\", the file "C:\data\sub\a.txt" leaves "sub\a.txt", and the
        // name looked up is "sub". Without a backslash the whole rest is the name. The view points
        // into `file`, which must stay unchanged until the row is dealt with.
        const std::string_view rest = std::string_view(file).substr(prefix.size());
        const size_t slash = rest.find('\\');
        const auto name = listed_.find(rest.substr(0, slash));
        head.assign(file, 0, prefix.size());
        // The prefix was matched without regard to case, so the row may be of another directory.
        // If so, neither callback gets it.
        const bool here = platform::SameStoredPath(head, prefix);
        if (here && name != listed_.end() && (slash == std::string::npos || name->second.ownsRowsBelow)) {
            // Only `own` may be empty; `gone` is called without such a test.
            if (slash == std::string::npos && visitor.own) visitor.own(row, name->second.index);
            // Past every key of name + "\": the rows there are the listing's below.
            if (slash != std::string::npos && prefix.size() + name->first.size() + 1 < keyLength) {
                // ']' is the character right after the backslash in ASCII, so "sub]" sorts behind
                // "sub\a" and "sub\z\b". Where the key has no room for the separator it could not
                // tell these apart, and the scan goes row by row instead.
                std::string past = prefix;
                past.append(name->first).push_back(']');
                more = Seek(catalog, past, row);
            } else {
                more = catalog.GetNext(0, &row, sizeof row);
            }
            continue;
        }
        if (here && !IsMarkedFile(file)) visitor.gone(row, file);
        more = catalog.GetNext(0, &row, sizeof row);
    }
    // A failed move ends the loop just as the last row does; this call tells the two apart.
    return !catalog.LastMoveDamaged();
}
