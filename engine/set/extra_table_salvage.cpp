/*
 * Copies the entries of the extra table beside one catalog into a new table beside another, in key
 * order. Trouble with the source goes to `problems` and ends the reading, but what was copied
 * until then is kept and finished. Trouble with the new table sets `failure` instead, because then
 * the copy itself cannot be relied on. A set without an extra table is left alone without a word.
 */
#include "engine/set/extra_table_salvage.h"

#include <cerrno>
#include <exception>

#include "engine/set/backup_set_names.h"
#include "engine/set/extra_table.h"
#include "platform/file_system.h"
#include "recordstore/cmydb.h"

void SalvageExtraTable(const std::string& catalogPath, const std::string& newCatalogPath,
                       std::vector<std::string>& problems, std::string& failure) {
    std::string from, to;
    if (!ExtraPathBesideCatalog(catalogPath, from) || !ExtraPathBesideCatalog(newCatalogPath, to) ||
        !platform::PathExists(from))
        return;
    CMyDB source, copy;
    try {
        // As its last checkpoint, as readers see it; with what a journal that
        // cannot be played back still holds.
        if (!source.OpenDB(from.c_str(), DB_MODE_SHARED | DB_MODE_READ) && source.GetOpenError() == EBADMSG) {
            problems.push_back(from + ": its journal is damaged; the table is read with what the journal still holds");
            source.OpenDB(from.c_str(), DB_MODE_SHARED | DB_MODE_READ | DB_MODE_SALVAGE_JOURNAL);
        }
        if (!source.IsDBOpen() || !HasExtraLayout(source)) {
            problems.push_back(from + ": cannot be read as an extra table");
            return;
        }
    } catch (const std::exception& e) {
        problems.push_back(from + ": " + e.what());
        return;
    }
    try {
        if (!DefineExtraSchema(copy) || !copy.CreateDB(to.c_str(), nullptr)) {
            failure = "cannot create " + to + " (" + copy.GetErrMsg() + ")";
            return;
        }
    } catch (const std::exception& e) {
        failure = "cannot create " + to + " (" + e.what() + ")";
        return;
    }
    for (bool more = true, first = true; more; first = false) {
        ExtraEntry entry;
        std::string error;
        try {
            more = first ? source.GetFirst(0) : source.GetNext(0);
            if (!more) {
                if (source.LastMoveDamaged()) problems.push_back(from + ": " + source.GetErrMsg());
                break;
            }
            // Unlike ExtraEntries::Load, which goes on past a bad entry, the copy stops at the
            // first one.
            if (!ReadExtraEntry(source, entry, error)) {
                problems.push_back(from + ": an entry " + error + "; the entries after it are left out");
                break;
            }
        } catch (const std::exception& e) {
            problems.push_back(from + ": " + e.what() + "; the entries after it are left out");
            break;
        }
        // Kept apart from the reading above, so that an exception is charged to the right table.
        try {
            if (!InsertExtraEntry(copy, entry)) {
                failure = "cannot write " + to + " (" + copy.GetErrMsg() + ")";
                return;
            }
        } catch (const std::exception& e) {
            failure = "cannot write " + to + " (" + e.what() + ")";
            return;
        }
    }
    try {
        // Closed explicitly so that an exception from finishing the table is caught and reported
        // as a failure.
        copy.CloseDB();
    } catch (const std::exception& e) {
        failure = std::string("cannot finish ") + to + " (" + e.what() + ")";
    }
}
