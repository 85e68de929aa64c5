// Leaving a table at its last checkpoint (see platform/table_journal.h).
#include <exception>

#include "recordstore/table_state.h"

void CMyDB::DiscardChanges() {
    State& s = *state_;
    if (!s.open) return;
    s.file.Discard();
    s.headerChanged = false;  // so that closing writes nothing
    try {
        CloseDB();
    } catch (const std::exception&) {
        // Closing a discarded table writes nothing; a failing close of the
        // file itself leaves the journal as it is, which is what is wanted.
    }
}
