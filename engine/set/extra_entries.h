// The extra table beside a catalog read whole, for the check of a set
// (backup_set_check.h): every entry decoded, the entries of kind 1 kept by
// the row they belong to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/set/extra_table.h"

class ExtraEntries {
public:
    // Which entries are kept: every one, or those with a sparse map alone
    // (all a row's stored bytes depend on; the rest is only checked).
    enum class Keep { All, SparseMaps };
    // Reads the extra table beside `catalogPath`; a set without one has no
    // entries. Each entry or table that cannot be read adds a line to
    // `problems`, naming the table.
    void Load(const std::string& catalogPath, std::vector<std::string>& problems, Keep keep = Keep::All);
    // The metadata entry of the row with `file` and `backupDate`, or null.
    const ExtraEntry* Find(const std::string& file, uint64_t backupDate) const;
    size_t Count() const { return entries_.size(); }

private:
    std::map<std::pair<std::string, uint64_t>, ExtraEntry> entries_;
};
