#pragma once
// Documents and money events made on the shop's other devices, posted here with the same effects
// as the local operation. Each runs inside the synchroniser's open transaction for one pulled
// change, writes its document rows as "synced" and writes no audit row and no outbox row.
//
// A payload that is malformed, or that names a record which has not arrived yet, raises a
// FormatError with an Arabic message; a member of the wrong kind raises a TypeError. The caller
// rolls the change back and keeps it for a later retry.
#include <optional>
#include <string>
#include <vector>

#include "business/business_frame.h"
#include "business/stock_counts.h"

namespace tpos {

// The replay of a pulled change whose entity type is an event: its payload goes to the replay of
// that kind (a payload that is no map is a TypeError). False, with nothing done, for any other
// entity type. The synchroniser calls it through the replay the start-up hands it. reread: read
// again after a restore; documents are known by their sync ids as always, and a money event also
// by what the restored file holds of it (_heldByRestoredFile). own: this computer's own event, so
// read again; a sale or purchase it made takes back its number (_takeBackOwnNumber).
bool applyRemoteEvent(Db& db, const std::string& entityType, const Json& change, bool own = false,
                      bool reread = false);

// "sale" (created, updated, deleted) and "sale_return".
void applyRemoteSaleEvent(Db& db, const Json& payload);
void applyRemoteSaleReturnEvent(Db& db, const Json& payload);

// "purchase" (created, updated, deleted), "purchase_return" and "stock_movement" (a confirmed
// stocktake, or a product's stock set by hand: its difference is added once).
void applyRemotePurchaseEvent(Db& db, const Json& payload);
// The creation of a sale or purchase this computer made, read again after a restore: the document
// takes back the number it was printed with here, and another document holding that number here
// takes the suffix a replay gives (with its lines' movements, its cash and ledger entries). Any
// other event changes nothing.
void _takeBackOwnNumber(Db& db, const std::string& entityType, const Json& payload);
void applyRemotePurchaseReturnEvent(Db& db, const Json& payload);
void applyRemoteStockMovementEvent(Db& db, const Json& payload);

// "customer_payment", "supplier_payment", "customer_adjustment", "supplier_adjustment",
// "cash_adjustment", "expense" and "cash_closing". A delivery of an event already posted here
// changes nothing.
void applyRemoteMoneyEvent(Db& db, const std::string& entityType, const Json& payload);
// Whether a money event read again after a restore is one the restored file holds, whichever
// computer posted it: payments, account movements, deposits and withdrawals and their corrections
// by what their posting wrote (the ledger entry carrying the event's reference, the cash box's
// audit row of its moment), an account movement also by the audit row of its deletion, and an
// expense when the file holds it deleted. Postings that carry the event's id (replays, expenses,
// closings) are known by it in the replay itself.
bool _heldByRestoredFile(Db& db, const std::string& entityType, const Json& payload);
void _applyRemoteExpense(Db& db, const Json& payload);
void _applyRemoteCashClosing(Db& db, const Json& payload);

// Reading a member of a payload: payloadText, payloadNumber, payloadInteger, payloadMap and
// payloadMaps (common/member_reads.h).
// A document event that carries the very version of the document stored here (the same
// sync_version and updated_at): a delivery of what this device already holds.
bool holdsEventVersion(const Row& stored, const Json& document);
// A document event older than the version stored here (a stream read again): a late delivery.
bool olderThanHeld(const Row& stored, const Json& document);
// A "created" or "updated" event of a sale or purchase that has nothing to post here: the version
// held here or an older one, or any version of a document deleted here. A stream read again after
// a restore delivers them all; posted again, their stock changes would be placed a second time.
bool lateDocumentEvent(Db& db, const std::optional<Row>& held, const std::string& action, const Json& payload,
                       const std::string& aggregate);
// The order time a payload (or a document row in it) carries, when it is one.
std::optional<std::string> sentOrderTime(const Json& from);
// The order time of a replayed change: the one its event carries in `from` (the synchroniser raises
// this computer's order clock to it); else, for an event of an earlier version, which carries
// none, its local time read in this computer's zone, to which the clock is raised here; else the
// next order time here.
std::string replayedOrderTime(Db& db, const Json& from, const std::optional<std::string>& localTime);
// A replayed document's own order time (its creation's): as sent, else its created_at read here.
std::string documentOrderTime(const Json& document, const std::string& createdAt);
// Where the stock changes of a sale or purchase event stand beside the counts held here: a
// deletion at its own time, an edit of the copy held here at the edit's, a document new here at
// its creation's (deleted_at, updated_at, created_at, with the order times the event carries);
// now when the event lacks that time.
StockPlace replayedDocumentPlace(Db& db, const Json& payload, const std::string& action, bool held,
                                 const std::string& now);
// The first n characters (fewer when the text is shorter).
std::string leading(const std::string& text, size_t n);

}  // namespace tpos
