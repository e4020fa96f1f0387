#pragma once
// A shop file of this version turned back into a file of an older one, as that version left it,
// for the upgrade to run on: what the later steps added is taken away and the version stamped.
#include "database/sql.h"

namespace tpos::test {

// version: 20 to 28.
void turnBackTo(Db& db, int version);

}  // namespace tpos::test
