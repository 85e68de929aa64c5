/*
 * Picks versions while the catalog is read in key order. Offer gathers candidates for the current
 * key in held_, one per distinct path, and calls Finish when the key changes; Finish passes the
 * survivors to the callback. Rows must therefore arrive grouped by key, and the caller must call
 * Finish once more for the last group. The free functions decide which selections to scan, where
 * each scan starts and when it can stop.
 */
#include "engine/restore/version_choice.h"

#include <algorithm>
#include <unordered_set>

#include "engine/set/deletion_entries.h"
#include "frame/text_utils.h"
#include "platform/stored_path.h"

VersionChooser::VersionChooser(std::string selection, uint64_t cutOffUtc, int keyLength,
                               Restore restore)
    : selection_(std::move(selection)),
      cutOff_(cutOffUtc),
      keyLength_(static_cast<size_t>(std::max(keyLength, 1))),
      restore_(std::move(restore)) {}

bool VersionChooser::SameKey(const std::string& a, const std::string& b) const {
    return EqualNoCase(a.substr(0, keyLength_), b.substr(0, keyLength_));
}

bool VersionChooser::TakesPart(const CatalogRecord& row) const {
    if (StartsWithNoCase(row.file, selection_)) return true;
    // The directory's own row lacks the trailing backslash: "C:\DATA" has 7 characters, one fewer
    // than the selection "C:\DATA\".
    return IsDirectoryRow(row) && row.file.size() + 1 == selection_.size() &&
           selection_.back() == '\\' && StartsWithNoCase(selection_, row.file);
}

void VersionChooser::Offer(const CatalogRecord& row) {
    if (!TakesPart(row)) return;
    if (!held_.empty() && !SameKey(row.file, groupKey_)) Finish();
    if (held_.empty()) groupKey_ = row.file;
    // Tested after the group change, so that even a row that is too new hands over the previous
    // key's versions.
    if (row.modifyDate > cutOff_) return;
    for (CatalogRecord& held : held_) {
        if (!platform::SameStoredPath(held.file, row.file)) continue;
        // With a cut-off of 100, RecId 5 dated 90 gives way to RecId 9 dated 70, while RecId 12
        // dated 120 never gets here.
        if (row.recId >= held.recId) held = row;
        return;
    }
    held_.push_back(row);
}

void VersionChooser::Finish() {
    std::vector<CatalogRecord> chosen;
    // Emptying held_ first makes a second Finish harmless.
    chosen.swap(held_);
    for (const CatalogRecord& row : chosen)
        if (!deletions_ || !DeletedAsOf(deletions_->Find(row.file), row.backupDate, cutOff_)) restore_(row);
}

std::string SelectionSeekKey(const std::string& selection) {
    if (!selection.empty() && selection.back() == '\\')
        return selection.substr(0, selection.size() - 1);
    return selection;
}

namespace {

// The catalog key's fold: A to Z as a to z, every other byte as it is.
unsigned char KeyFold(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

}  // namespace

bool PastSelection(const std::string& file, const std::string& selection, int keyLength) {
    // Every row of the selection has a key that begins with the selection's
    // own (cut to the key's length); a key that differs from it first by a
    // greater byte sorts after all of them. A shorter key sorts before.
    const size_t length = std::min(selection.size(), static_cast<size_t>(std::max(keyLength, 1)));
    // For "C:\DATA\", the row "C:\DATA A" differs at index 7, where a space sorts before the
    // backslash, so the scan goes on; "C:\DATAX" has the greater "x" there and ends it. Unfolded,
    // "X" would sort before the backslash.
    for (size_t i = 0; i < length && i < file.size(); ++i) {
        const unsigned char a = KeyFold(file[i]), b = KeyFold(selection[i]);
        if (a != b) return a > b;
    }
    return false;
}

std::vector<std::string> CoveringSelections(const StringList& selections) {
    std::vector<std::string> all;
    std::unordered_set<std::string> folded;
    std::string text;
    for (int i = 0; i < selections.Count(); ++i) {
        if (!selections.Get(i, text)) continue;
        all.push_back(text);
        folded.insert(UpperCase(text));
    }
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const std::string& selection : all) {
        const std::string upper = UpperCase(selection);
        // Of selections equal but for case, the first is kept.
        bool covered = !seen.insert(upper).second;
        // Only shorter prefixes are looked up, so a selection does not cover itself. As folded is
        // already complete, the order of the list does not matter: "C:\DATA\" drops
        // "c:\data\docs\" even when it comes later.
        for (size_t length = 0; length < upper.size() && !covered; ++length)
            covered = folded.count(upper.substr(0, length)) > 0;
        if (!covered) kept.push_back(selection);
    }
    return kept;
}
