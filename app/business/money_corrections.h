#pragma once
// Corrections of the money a computer posted, and the events that carry them to the shop's other
// computers: a customer's or supplier's payment edited, a manual movement on their account deleted.
// Each travels under the entity type of what it corrects with an action, "edited" or "deleted",
// the new values whole and the id of the event that posted what it corrects; the new amount is
// under "new_amount", never "amount", so a computer still on the previous version refuses the
// event (it waits in sync_failures until that computer's update) rather than posting a payment.
//
// Customers and suppliers go through the same code: what differs is in their PartyBooks.
#include <optional>
#include <string>
#include <vector>

#include "business/business_frame.h"

namespace tpos {

// One kind of party's side of the books. Table names and statements are the program's own.
struct PartyBooks {
    const char* partyTable;        // "customers", "suppliers"
    const char* ledger;            // "customer_ledger", "supplier_ledger"
    const char* partyColumn;       // the ledger's column naming the party
    const char* partyKey;          // the member of an event naming the party's sync id
    const char* paymentEvent;      // "customer_payment", "supplier_payment"
    const char* movementEvent;     // "customer_adjustment", "supplier_adjustment"
    const char* paymentColumn;     // the ledger column a payment fills: "credit", "debit"
    const char* paymentCategory;   // the cash box's category of a payment
    const char* editAction;        // the audit action of a payment's edit
    const char* movementAction;    // the audit action of a manual movement (and of its deletion)
    const char* auditEntity;       // "customer", "supplier"
    const char* paymentNotFound;   // the refusal of an edit of no payment
    const char* paymentPartyMissing;   // a replayed payment's party has not arrived
    const char* movementPartyMissing;  // a replayed movement's party has not arrived
    bool allocates;                // a payment is spread over the party's sales
    void (*recalculate)(Db&, long long partyId);
};
const PartyBooks& customerBooks();
const PartyBooks& supplierBooks();
// The books whose payments or movements travel under this entity type; none for another.
const PartyBooks* booksOfEvent(const std::string& entityType);

// The party an event names by its sync id, archived here or not; one that has not arrived yet
// waits (a FormatError with the message given).
long long _eventParty(Db& db, const PartyBooks& books, const Json& payload, const char* missing);

// Keeps on a payment or movement just posted the id of the event that posted it, and that
// event's order time (none for an event of an earlier release) and id as the version it holds.
void _keepPostingEvent(Db& db, const PartyBooks& books, long long ledgerId, const std::string& eventId,
                       const std::optional<std::string>& orderTime);

// The new values of a payment: its amount, the user's own note (no linked-invoices beginning)
// and the sales it is spread over, in their order: this computer's ids (for the note) and the
// sync ids the version names, those not here included (business/allocations.h). An edit made
// here may keep the sales the payment names (salesUnchanged: saleIds unread), those not here
// included, which this computer's ids cannot carry.
struct PaymentValues {
    double amount = 0;
    std::string note;
    std::vector<long long> saleIds;
    Json saleUuids = Json::array();
    bool salesUnchanged = false;
};
// The ledger note of a payment spread over sales: the fixed beginning, this computer's ids of the
// sales, then the note when there is one. The sales travel by their sync ids (_saleSyncIds).
std::string _linkedNote(const std::vector<long long>& saleIds, const OptionalText& note);
// The sync ids of the given sales, in the order given (each sale once, unknown ids left out),
// so that the other computers allocate in the same order as this one.
Json _saleSyncIds(Db& db, const std::vector<long long>& saleIds);
// The sync ids of the sales an event names under "sale_uuids", in its order, each once (a list of
// its texts; none when it has none), and this computer's ids of those here.
Json _eventSaleUuids(const Json& payload);
std::vector<long long> _eventSaleIds(Db& db, const Json& payload);

// An edit of a payment made here: its values posted, one audit row, and the "edited" event.
void _editPayment(Db& db, const PartyBooks& books, long long ledgerId, const PaymentValues& values, OptionalId userId);
// A deletion of a manual movement made here: it goes with its cash entry, one audit row, and the
// "deleted" event.
void _deleteMovement(Db& db, const PartyBooks& books, long long ledgerId, OptionalId userId);

// The replay of another computer's correction of a payment or movement ("edited" or "deleted"
// in payload's action). The correction is found by the posting's event id, else (a row posted
// before ids were kept) by the party and reference; one that has not arrived waits. An edit names
// the version of the payment it was made on (its number, "sync_version", and its event id), and
// stands over that version and any before it; of two edits made on versions of one number, the
// later by the shop's order of time stands (replacesHeld), as does an edit that names none (an
// earlier release's) against the version held. A deletion of a movement deleted here changes
// nothing. It is remembered as posted: a second delivery changes nothing.
void _applyRemoteCorrection(Db& db, const PartyBooks& books, const std::string& entityType, const Json& payload);
// Whether a payload is a correction rather than a posting.
bool isCorrection(const Json& payload);

// Whether the movement posted by this event (its id, when known; the party here and the reference
// the event carries) was deleted here, by a deletion made here or another computer's: by the mark
// a deletion leaves, and with beforeMarks also by the audit row of a deletion made here before
// deletions left marks (a search through the party's audit rows).
bool _movementDeletedHere(Db& db, const PartyBooks& books, long long partyId,
                          const std::optional<std::string>& postingId, const std::string& reference, bool beforeMarks);
// The stored payment or movement ("payment" or "manual") that an event posted: by the event's id,
// else by the party and the reference it carried (as it stands, or with the suffix a replay gives).
std::optional<Row> _postedEntry(Db& db, const PartyBooks& books, const std::string& entryType, long long partyId,
                                const std::optional<std::string>& postingId, const std::string& reference);

}  // namespace tpos
