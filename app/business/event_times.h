#pragma once
// The order times of changes as the platform received them. No change stands after the moment
// the platform received it: on every computer a change takes the earlier of the order time it
// states (the event's, its document's) and its time of receipt, and a change of a computer still
// on the previous version, which states none, takes its time of receipt.
//
// Another computer's change is bounded so before it is applied (boundPayload, in
// database/order_clock.h). This computer's
// own rows were written at the times it stated; when the platform answers with their receipt, and
// when rows stored before were placed by times ahead of their receipt, those rows take their
// bounded times (_retimeChanges), and the stock, costs and prices follow the new order.
#include <optional>
#include <string>
#include <vector>

#include "business/business_frame.h"
#include "database/order_clock.h"

namespace tpos {

// Every row the changes wrote here at the order times they state (or where a restored or upgraded
// file's time was brought back to: takeFileOrderTimes), or, for a change that states none, at the
// order time this computer gave its local time, takes that time bounded by the receipt (stated
// ones: the earlier of the two; else the receipt). The counts, stock, costs and prices of
// the products concerned follow the new order; a change whose members are of the wrong kind moves
// nothing. True when any row moved. Inside the caller's transaction.
bool _retimeChanges(Db& db, const std::vector<ReceivedChange>& changes);

}  // namespace tpos
