/*
 * Opens the extra table that lies beside a catalog, making it first when it is missing. A new
 * table is built and closed under a temporary name, renamed into place, then opened again under
 * its real name and checked for its layout.
 */
#include "engine/backup/extra_table_writer.h"

#include <cerrno>
#include <exception>

#include "engine/set/backup_set_names.h"
#include "engine/set/extra_table.h"
#include "platform/file_system.h"
#include "platform/table_journal.h"
#include "recordstore/cmydb.h"

namespace {

constexpr int kOpenForBackup = DB_MODE_SHARED | DB_MODE_READWRITE;

// As the catalog and blob files are made: a creation cut short leaves no
// half-made table at the real name.
bool CreateExtraTable(CMyDB& extra, const std::string& path) {
    const std::string temporary = path + ".new";
    // Clears what an earlier creation cut short may have left at this name.
    platform::RemoveFile(temporary);
    bool created = false;
    try {
        created = DefineExtraSchema(extra) && extra.CreateDB(temporary.c_str(), nullptr);
        extra.CloseDB();
    } catch (const std::exception&) {
        created = false;
    }
    // A journal at the new table's name belongs to no table.
    if (created) platform::RemoveFile(platform::JournalPathOf(path));
    if (created && platform::RenameFile(temporary, path) == 0) return true;
    platform::RemoveFile(temporary);
    return false;
}

}  // namespace

bool OpenExtraTableForWriting(CMyDB& extra, const std::string& catalogPath, std::string& error) {
    // A table already open is taken as it is, so repeated calls cost nothing.
    if (extra.IsDBOpen()) return true;
    std::string path;
    if (!ExtraPathBesideCatalog(catalogPath, path)) return error = "the catalog's name holds no \"catalog.\"", false;
    if (!platform::PathExists(path) && !CreateExtraTable(extra, path))
        return error = "it cannot be created", false;
    if (!extra.OpenDB(path.c_str(), kOpenForBackup)) {
        error = extra.GetOpenError() == EBADMSG ? "its journal is damaged" : extra.GetErrMsg();
        return false;
    }
    if (!HasExtraLayout(extra)) {
        // Left open, the table would pass the IsDBOpen test of the next call without its layout
        // being checked.
        extra.CloseDB();
        return error = "the table is not an extra table", false;
    }
    return true;
}
