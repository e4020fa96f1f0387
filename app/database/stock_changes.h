#pragma once
// Stock changes kept where no movement stands for them any more. A product's stock holds every
// change ever made to it; a count heard of late places those made after its time, so a change whose
// movement is taken away (by a document's edit or deletion, or by a deleted section of documents)
// stays in stock_changes with its quantity and times.
#include <string>

#include "database/sql.h"

namespace tpos {

// Copies the stock movements the condition selects, in their order, into stock_changes: the
// quantity each moved, its local time and its order time. The condition is fixed text of the
// caller's over inventory_movements' columns; its values are bound.
void keepMovedStock(Db& db, const std::string& condition, const Params& params = {});

}  // namespace tpos
