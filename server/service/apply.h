#pragma once
// AS_ApplyUpdates: the changes of a catalogue delta written to SQLite in one transaction.

#include <string>

#include "server/store/catalog.h"
#include "server/store/database.h"
#include "values/provider.h"

namespace server {

struct ApplyRights {
    std::string edition;  // crops of other editions cannot be touched
    bool editor = false;  // the session connected as a catalogue editor
    bool readOnlyDb = false;
};

// Applies the delta. maxErrors -1 applies what it can; otherwise once more than maxErrors rows
// failed, nothing is written and the failures so far come back. Without the editor right (or on a
// read-only database) every changed row comes back rejected and skipped, and nothing is written.
// Raises BadRequest when the delta's columns do not belong to the provider.
values::ApplyResult applyUpdates(Connection& db, const ProviderDesc& provider,
                                 const values::Packet& delta, int maxErrors,
                                 const ApplyRights& rights);

}  // namespace server
