#pragma once
// The numbered upgrade steps of the shop database. Each brings a file from the version below it
// to its own number and can run again on a file that already has its tables, columns and rows.
// They run inside the one open transaction; a failing step fails the whole open.
#include <string>

#include "database/sql.h"

namespace tpos {

// Adds the column (its definition starts with the name) unless PRAGMA table_info already lists it.
void _addColumn(Db& db, const std::string& table, const std::string& definition);

void _upgradeToV2(Db& db);
void _upgradeToV3(Db& db);
void _upgradeToV4(Db& db);
void _upgradeToV5(Db& db);
void _upgradeToV6(Db& db);
void _upgradeToV7(Db& db);
// Version 8 has no step.
void _upgradeToV9(Db& db);
void _upgradeToV10(Db& db);
void _upgradeToV11(Db& db);
void _upgradeToV12(Db& db);
void _upgradeToV13(Db& db);
void _upgradeToV14(Db& db);
void _upgradeToV15(Db& db);
void _upgradeToV16(Db& db);
void _upgradeToV17(Db& db);
void _upgradeToV18(Db& db);
// A purchase line keeps the cost its posting replaced; lines bought before have none.
void _upgradeToV19(Db& db);
// The stock changes an edit or deletion takes out of the stock movements are kept with their time,
// for the counts heard of late; and stocktake items are found by product.
void _upgradeToV20(Db& db);
// Sales, purchases, returns, counts, stock movements and kept stock changes carry the order time
// that places them among the shop's changes; stored rows get that of their local time.
void _upgradeToV21(Db& db);
// A sale or purchase keeps the order time and the event id of the version it holds, which decide
// between two versions of one document made apart; stored rows have none.
void _upgradeToV22(Db& db);
// The stock movements, cash entries and ledger rows of a document or a reference, a purchase's
// lines and their price layers, a sale's returns and its lines' returned quantities, and the rows
// that point at a ledger row or a purchase line are found by index.
void _upgradeToV23(Db& db);
// A payment or account movement keeps the id of the event that posted it, by which a correction
// made on another computer finds it, and the order time and event id of the version it holds
// (its posting's or its latest edit's); an expense keeps those of its version. Stored rows have
// none: a correction finds them by party and reference.
void _upgradeToV24(Db& db);
// A stored order time that is no order time stands at its local time, or before everything; the
// rows of a version are found by the event that posted it; the
// order clock is raised from every order time the file holds, to no more than a little past this
// computer's clock; the order time this computer heard is kept apart from the clock; and the
// shop's stream is read again for order times stored after the platform received their changes.
void _upgradeToV25(Db& db);
// A customer's payment keeps the sales its version names (their sync ids, in order), which its
// allocations follow, found by customer and name; stored payments have none, and name the sales
// they are allocated to.
void _upgradeToV26(Db& db);
// A customer's payment keeps its place among her payments apart from its version: the order time
// and event id of the version that last changed its amount or the sales it names, found by that
// event. Stored payments keep none: their version places them.
void _upgradeToV27(Db& db);
// Every customer's payments are spread once by this version's rule (database/payment_spreading.h):
// a version before it never cut an allocation at a return, so a sale could hold more than it owes.
// Each computer does the same for itself; nothing is sent.
void _upgradeToV28(Db& db);
// A stock change kept from a document's line, or undoing one, names its document (type,
// reference, sync id), by which it has its titled line in the product's history; stored changes
// name none. The movements and the stock changes are found by their local times for the stock
// movements list.
void _upgradeToV29(Db& db);

// Puts the outbox rows the platform refused for want of their base record back in the queue,
// to be sent again as new records. Returns how many were released.
int releaseRecordsTheServerNeverHad(Db& db);

// The tables that carry the five sync columns and a unique index on sync_uuid, in their order.
extern const char* const kSyncTables[22];

}  // namespace tpos
