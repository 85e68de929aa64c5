#include "engine/backup/rows_below.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "engine/set/marked_path.h"
#include "frame/text_utils.h"
#include "platform/stored_path.h"
#include "recordstore/cmydb.h"

namespace {

// The catalog key's order of two "File" texts.
int KeyOrder(CMyDB& catalog, const std::string& a, const std::string& b) {
    char left[kMaxStoredPath + 1] = {}, right[kMaxStoredPath + 1] = {};
    std::memcpy(left, a.data(), std::min(a.size(), kMaxStoredPath));
    std::memcpy(right, b.data(), std::min(b.size(), kMaxStoredPath));
    return catalog.CompareKeyValues(0, left, right);
}

bool Seek(CMyDB& catalog, const std::string& key, CatalogEntry& row) {
    char text[kMaxStoredPath + 1] = {};
    std::memcpy(text, key.data(), std::min(key.size(), kMaxStoredPath));
    return catalog.GetGreaterEqual(0, text, &row, sizeof row);
}

struct Listed {
    bool ownsRowsBelow;  // a directory, or an entry of unknown kind
    size_t index;
};

}  // namespace

bool SameVersion(const CatalogEntry& row, const platform::FileInfo& entry) {
    return static_cast<uint32_t>(row.attributes) == entry.attributes && row.createDate == entry.creationTime &&
           row.modifyDate == entry.lastWriteTime && row.fileSize == entry.size;
}

bool ScanRowsBelow(CMyDB& catalog, const std::string& prefix, const std::vector<platform::FileInfo>& entries,
                   const RowsBelowVisitor& visitor) {
    // Views of the entries' own names, looked up by a piece of a row's
    // path: neither side is copied.
    std::unordered_map<std::string_view, Listed> listed;
    listed.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const platform::FileInfo& entry = entries[i];
        listed[entry.name] = {entry.type == platform::EntryType::Directory || entry.infoError != 0, i};
    }
    const size_t keyLength = static_cast<size_t>(std::max(1, catalog.GetKeyLen(0)));
    CatalogEntry row{};
    // Reused from row to row: the scan visits every row below the directory.
    std::string file, head;
    for (bool more = Seek(catalog, prefix, row); more;) {
        file.assign(row.file, strnlen(row.file, sizeof row.file));
        if (!StartsWithNoCase(file, prefix)) {
            if (KeyOrder(catalog, file, prefix) != 0) break;
            more = catalog.GetNext(0, &row, sizeof row);
            continue;
        }
        const std::string_view rest = std::string_view(file).substr(prefix.size());
        const size_t slash = rest.find('\\');
        const auto name = listed.find(rest.substr(0, slash));
        head.assign(file, 0, prefix.size());
        const bool here = platform::SameStoredPath(head, prefix);
        if (here && name != listed.end() && (slash == std::string::npos || name->second.ownsRowsBelow)) {
            if (slash == std::string::npos && visitor.own) visitor.own(row, name->second.index);
            // Past every key of name + "\": the rows there are the listing's below.
            if (slash != std::string::npos && prefix.size() + name->first.size() + 1 < keyLength) {
                std::string past = prefix;
                past.append(name->first).push_back(']');
                more = Seek(catalog, past, row);
            } else {
                more = catalog.GetNext(0, &row, sizeof row);
            }
            continue;
        }
        if (here && !IsMarkedFile(file) && !visitor.gone(row, file)) return true;
        more = catalog.GetNext(0, &row, sizeof row);
    }
    return !catalog.LastMoveDamaged();
}
