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
#include <unordered_map>
#include <vector>

#include "business/business_frame.h"
#include "business/deleted_documents.h"
#include "business/stock_counts.h"

namespace tpos {

// The replay of a pulled change whose entity type is an event: its payload goes to the replay of
// that kind (a payload that is no map is a TypeError). False, with nothing done, for any other
// entity type. The synchroniser calls it through the replay the start-up hands it. reread: read
// again after a restore; documents are known by their sync ids as always, and a money event also
// by what the restored file holds of it (_heldByRestoredFile). own: this computer's own event, so
// read again; a document it made takes back its number (_takeBackOwnNumber).
bool applyRemoteEvent(Db& db, const std::string& entityType, const Json& change, bool own = false,
                      bool reread = false);

// "sale" (created, updated, deleted) and "sale_return".
void applyRemoteSaleEvent(Db& db, const Json& payload);
void applyRemoteSaleReturnEvent(Db& db, const Json& payload);

// "purchase" (created, updated, deleted), "purchase_return" and "stock_movement" (a confirmed
// stocktake, or a product's stock set by hand: its difference is added once).
void applyRemotePurchaseEvent(Db& db, const Json& payload);
// The creation of a sale, a purchase, a return of either or a stocktake this computer made, read
// again after a restore: the document takes back the number it was given here, and another
// document holding that number here takes the suffix a replay gives (with its movements, its cash
// and ledger entries). Any other event changes nothing.
void _takeBackOwnNumber(Db& db, const std::string& entityType, const Json& payload);
void applyRemotePurchaseReturnEvent(Db& db, const Json& payload);
void applyRemoteStockMovementEvent(Db& db, const Json& payload);

// "customer_payment", "supplier_payment", "customer_adjustment", "supplier_adjustment",
// "cash_adjustment", "expense" and "cash_closing", and the corrections of payments and movements
// (business/money_corrections.h). A delivery of an event already posted here changes nothing.
void applyRemoteMoneyEvent(Db& db, const std::string& entityType, const Json& payload);
// Whether a money event read again after a restore is one the restored file holds, whichever
// computer posted it: payments, account movements, deposits and withdrawals and their corrections
// by what their posting wrote (the ledger entry carrying the event's id, else its reference; the
// cash box's audit row of its moment), an account movement also by the mark of its deletion.
// Postings that carry the event's id (replays, closings) are known by it in the replay itself, and
// a correction or an expense's version by the version the file holds.
bool _heldByRestoredFile(Db& db, const std::string& entityType, const Json& payload);
// An expense's version ("created", "updated") replaces the one held when replacesHeld says so, and
// leaves an expense deleted here deleted; its deletion ("deleted") wins over any version.
void _applyRemoteExpense(Db& db, const Json& payload);
void _applyRemoteCashClosing(Db& db, const Json& payload);

// Reading a member of a payload: payloadText, payloadNumber, payloadInteger, payloadMap and
// payloadMaps (common/member_reads.h).

// The version of a sale or purchase: its sync version, and the order time and the id of the event
// that posted it, which a document stores with it (version_order_time, version_event_uuid); none
// for a version that an event without them (an earlier release's) posted.
struct DocumentVersion {
    long long syncVersion = 1;
    std::optional<std::string> orderTime;
    std::optional<std::string> eventId;
    std::optional<std::string> updatedAt;
    bool operator==(const DocumentVersion&) const = default;
};
DocumentVersion heldVersion(const Row& stored);
// A version number another computer sent as the member `key` of `map` (a real read as its integer
// part); none where it is absent. One outside 1 to kLatestVersion is none a computer holds: the
// change is malformed (FormatError with `malformed`).
std::optional<long long> sentVersionNumber(const Json& map, const char* key, const char* malformed);
// The version a "created" or "updated" event carries: the invoice's sync version (1 where absent;
// bounded as sentVersionNumber), the event's own order time and id.
DocumentVersion sentVersion(const Json& payload, const char* malformed);
// Whether a version sent replaces the one held. Two edits made apart on the same version are
// decided alike everywhere: the greater (sync version, order time, event id) wins. Where either
// lacks its order time or event id: the greater sync version, and at the same one any version of
// another time (updated_at) than the one held.
bool replacesHeld(const DocumentVersion& sent, const DocumentVersion& held);
// Stores the version's order time and event id in the document row (both or neither).
void setVersionColumns(Row& document, const DocumentVersion& version);

// What a "created" or "updated" event of a sale or purchase does here.
enum class VersionArrival {
    late,          // the version held here or an older one: nothing to post
    post,          // a document new here, or a later version than the one held
    overOwnEdit,   // a later version made apart from this computer's own edit of the same version
    whileDeleted,  // the document is deleted here, which wins over any edit
};
VersionArrival versionArrival(const std::optional<Row>& held, bool deletedHere, const DocumentVersion& sent);
// The order time a payload (or a document row in it) carries, when it is one.
std::optional<std::string> sentOrderTime(const Json& from);
// The order time of a replayed change: the one its event carries in `from` (bounded by its time
// of receipt; the synchroniser raises this computer's order clock to it); else, for an event of
// an earlier version, which carries none, its time of receipt ("received_at"); else, from a
// platform that gave none, its local time read in this computer's zone (a guess, which moves no
// clock); else the next order time here.
std::string replayedOrderTime(Db& db, const Json& from, const std::optional<std::string>& localTime);
// A replayed document's own order time (its creation's): the one held here, which an edit keeps;
// else as sent; else its created_at read here.
std::string documentOrderTime(const Json& document, const std::string& createdAt,
                              const std::optional<Row>& held = std::nullopt);
// Where the stock changes of a sale or purchase event stand beside the counts held here: a
// deletion at its own time, an edit of the copy held here at the edit's, a document new here at
// its creation's (deleted_at, updated_at, created_at, with the order times the event carries);
// now when the event lacks that time.
StockPlace replayedDocumentPlace(Db& db, const Json& payload, const std::string& action, bool held,
                                 const std::string& now);
// A sale or purchase as the replays of its events and its returns see it. Table names and
// statements are the program's own.
struct ReplayedKind {
    const char* entityType;     // "sale", "purchase"
    const char* table;          // "sales", "purchases"
    const char* hasReturnsSql;  // one row when the document (its id bound) has a return
    const char* returnedSql;    // (sync_uuid, returned) of each returned line of the document (its id bound)
    const char* lineKey;        // the member of a return's element that names its line
    const char* priceKey;       // the member of a line that prices one unit of it
    const char* badEvent;       // the refusal of a malformed event
    // The stored document as the event of its version carries it.
    Json (*held)(Db& db, const Row& document);
    // Posts a version (an event payload) with all its effects in place of the one held, if any,
    // its stock changes standing at place: true when a returned line stayed at what was returned.
    bool (*post)(Db& db, const Json& payload, const std::optional<Row>& held, const StockPlace& place,
                 const std::string& now);
    // Deletes the stored document with all its effects (business/deleted_documents.h).
    void (*remove)(Db& db, const Row& document, const StockPlace& place, bool here, const std::string& timeText);
    // What else a document brought back for a return takes back; none for a purchase.
    void (*cameBack)(Db& db, const Row& document, const DeletedDocument& deleted);
};

// How the lines of a version of a sale or purchase meet the lines held here: each line of the
// version takes over the held line of its sync id (whose row and id stay), and posts no less than
// what was returned of it; a held line the version leaves out goes, or, when something was
// returned of it, stays at that quantity.
struct MetLines {
    struct Line {
        std::optional<Json> heldId;
        double quantity = 0;
    };
    std::vector<Line> lines;                   // the version's, in its order
    std::vector<std::pair<size_t, double>> kept;  // held lines left out but returned: index, quantity
    std::vector<Json> dropped;                 // held lines left out: their ids
    bool keptReturned = false;                 // a line stays at what was returned of it
};
MetLines _meetHeldLines(const std::vector<Row>& held, const std::vector<Json>& items,
                        const std::unordered_map<std::string, double>& returned);

// What the lines of a version come to, each line's amount as stored, summed as an operation sums
// them: the total, and for a sale the cost of what it sold (base quantity × unit cost). A version
// in which a returned line stayed at what was returned of it stands at these, on every computer,
// whichever of the edit and the return came first; what was paid stays as the edit gave it.
struct LinesSum {
    double total = 0;
    double cost = 0;
    void add(double lineTotal, double baseQuantity, double unitCost);
    double roundedTotal() const;
    double roundedCost() const;
};

// A "created", "updated" or "deleted" event of a sale or purchase. Two versions are decided by
// replacesHeld; a deletion wins over any edit, but gives way to a return held here, which it had
// not heard of; an edit heard while the document is deleted here replaces the version kept for
// the returns it may yet meet.
void _applyDocumentEvent(Db& db, const Json& payload, const ReplayedKind& kind);
// What was returned of each line of the document, by the line's sync id.
std::unordered_map<std::string, double> _returnedByLine(Db& db, const ReplayedKind& kind, const Json& documentId);
// The document a return names, ready for it: the one held here; else, deleted here by a deletion
// made without having heard of the return, the document brought back with all its effects (and
// said once where it was deleted); none when it has not arrived. Every line the return takes goods
// from stands at no less than all that was returned of it: a line that an edit made without having
// heard of the return lowered below that, or left out, comes back at that quantity, from the line
// the return carries, the document posted again where its stock changes stand (and said once).
std::optional<Row> _documentForReturn(Db& db, const ReplayedKind& kind, const std::string& syncUuid,
                                      const std::vector<Json>& elements);
// A note in the sync status (database/sync_notes.h) naming a sale or purchase by its number here.
void noteDocument(Db& db, const std::string& entityType, const std::string& number, const std::string& what);
// The first n characters (fewer when the text is shorter).
std::string leading(const std::string& text, size_t n);

}  // namespace tpos
