#pragma once
// Sales and purchases deleted here. Each is remembered by its sync id among the request ids,
// which backups carry with the books: an event of it read again (the stream is read from its
// start after a restore), or an edit made on another computer, is older than its deletion, and
// posting it would bring it back.
//
// A deletion made without having heard of a return gives way to it, on every computer: so the
// version deleted is kept with where its stock changes stood and the stock changes the deletion
// wrote, and a return of it heard later brings the document back with all its effects. The edits
// heard while it is deleted are kept too, each later than the one before, and are applied after
// it in their order, as they would have been to the document.
#include <optional>
#include <string>
#include <vector>

#include "business/business_frame.h"
#include "business/stock_counts.h"

namespace tpos {

struct DeletedDocument {
    std::string syncUuid;
    std::string entityType;  // "sale" or "purchase"
    // The version deleted, as its event carries it ("invoice", "items" with their products' sync
    // ids, the party's sync id, the version's order_time and event_uuid); null for a document
    // deleted before versions were kept.
    Json document;
    StockPlace placed;  // where the version's stock changes stood
    // The stock_changes rows the deletion wrote: ids above the first, up to the second.
    long long changesAfter = 0;
    long long changesUpTo = 0;
    bool here = false;  // deleted on this computer
    // A sale's payment allocations as they stood (ledger_id, customer_id, amount, created_at).
    Json allocations = Json::array();
    // Where the deletion's stock changes stand; none in a record from before it was kept.
    std::optional<StockPlace> deletion;
    // The versions ("created" or "updated" events) heard while it is deleted, in their order.
    std::vector<Json> later;
    // The lines of versions that gave way to the deletion, taken out of the history.
    ForgottenLines forgotten;
};

// The largest stock_changes id written so far (0 for none): a deletion's rows come after it.
long long _lastStockChange(Db& db);

bool _documentDeleted(Db& db, const std::string& syncUuid);
std::optional<DeletedDocument> _deletedDocument(Db& db, const std::string& syncUuid);
// Remembers the deletion (nothing for a document never sent: no event of it can come back).
void _recordDocumentDeleted(Db& db, const DeletedDocument& deleted, long long entityId, const std::string& timeText);
// An edit heard after the deletion, later than the versions kept: kept after them. Another
// computer's edits are kept up to kDeletedVersionsKept; past that the latest takes the place of the
// last kept, and the versions it passes over leave no lines when the document comes back.
inline constexpr size_t kDeletedVersionsKept = 100;
void _keepDeletedVersion(Db& db, const std::string& syncUuid, const Json& version);
// What forgetting the lines of versions that gave way to the deletion took out of the history.
void _keepForgottenLines(Db& db, const std::string& syncUuid, const ForgottenLines& forgotten);
// A return heard after the deletion: the lines forgotten for it are put back, the stock changes
// the deletion wrote are taken back, each as a change of the opposite sign at its time, and the
// deletion is forgotten. The caller posts the version deleted again, where its stock changes
// stood, and then the versions heard after it.
void _undoDeletion(Db& db, const DeletedDocument& deleted);

// Where the stock changes of a stored sale or purchase stand: those of its movements (a new
// document's at its creation, an edited one's at its last edit), else its creation's.
StockPlace _documentPlace(Db& db, const std::string& referenceType, const Row& document);

}  // namespace tpos
