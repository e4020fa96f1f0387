/*
 * Records payments and manual movements as one unit of ledger entry, audit line and sync event,
 * with a cash entry except for a supplier's manual movement. Each recording function checks the
 * amount, opens a transaction, adds the ledger row, derives the final reference from that row's id
 * and passes the reference to the later steps. The event id is kept with the ledger row and sent
 * in the payload, so both name the same posting. The two payment functions also store their result
 * under the operation id, which lets a repeated request return it. Edits and deletions only check
 * their arguments and hand over to the shared correction routines.
 */
#include "business/payments.h"

#include <cmath>

#include "business/allocations.h"
#include "business/business_messages.h"
#include "business/money_corrections.h"
#include "business/party_ledgers.h"
#include "common/errors.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

bool isBlank(const std::string& text) { return trimmedText(text).empty(); }

Json partyUuid(Db& db, const char* sql, long long id) { return db.value(sql, {id}); }

constexpr const char* kSetCustomerReference = "UPDATE customer_ledger SET reference_no = ? WHERE id = ?";
// A payment's reference, and the sales it names (business/allocations.h).
constexpr const char* kSetPaymentReference = "UPDATE customer_ledger SET reference_no = ?, sale_uuids = ? WHERE id = ?";
constexpr const char* kSetSupplierReference = "UPDATE supplier_ledger SET reference_no = ? WHERE id = ?";

// A new payment's or movement's reference: its prefix and milliseconds reference, then the id of
// its ledger entry. The cash entry, the edits and the deletion find each other by this text
// alone, so two entries of one millisecond must not share it; the id makes it unique without a
// search through the cash box.
std::string ownReference(Db& db, const char* setReference, const std::string& prefix, long long ledgerId,
                         const Params& alsoSet = {}) {
    // The ledger row must exist first, since its id is the last part: "CP-" and the milliseconds
    // text for row 42 end in "-42".
    const std::string reference = prefix + "-" + std::to_string(ledgerId);
    // The order follows the placeholders of the statement: reference first, then the extra
    // columns, the row id last for the WHERE.
    Params params{reference};
    params.insert(params.end(), alsoSet.begin(), alsoSet.end());
    params.push_back(ledgerId);
    db.exec(setReference, params);
    return reference;
}

// Refuses NaN, infinities, zero and negative amounts with the caller's message; the upper bound is
// left to requireAmountInRange.
void requireAmount(double amount, const char* message) {
    if (!std::isfinite(amount) || !(amount > 0)) throw InvalidArgument(message);
    requireAmountInRange(amount);
}

}  // namespace

// A note handed back as it was stored may already carry the beginning of _linkedNote, also
// behind white space: it is taken off (with its id list and separator, when one follows), as
// often as it stands in front, so an edit puts exactly one beginning in front. A note without
// it is kept as given.
std::string withoutLinkedBeginning(std::string note) {
    // Compared without its outer white space, so a note whose spacing was trimmed after the
    // beginning is still recognised.
    const std::string beginning = trimmedText(msg::linkedInvoicesPrefix);
    const std::string bullet = "•";
    for (;;) {
        const std::string trimmed = trimmedText(note);
        // The way out of the loop. It returns note and not trimmed, so the user's own outer spaces
        // survive. Each other pass cuts at least the beginning off, so the loop ends.
        if (trimmed.compare(0, beginning.size(), beginning) != 0) return note;
        const std::string rest = trimmedText(trimmed.substr(beginning.size()));
        const auto at = rest.find(bullet);
        // Without a bullet, at is npos and the whole rest is tested. Only digits, commas, spaces
        // and minus signs count as an id list: "3, 1 • paid" has one before the bullet, while
        // "call 3 • paid" does not and is kept whole.
        if (rest.substr(0, at).find_first_not_of("0123456789, -") != std::string::npos) {
            note = rest;  // text typed after the beginning, without an id list
        } else if (at == std::string::npos) {
            // Nothing but ids followed the beginning, so no user text is left; the next pass
            // returns the empty note.
            note.clear();
        } else {
            // The bullet takes several bytes in UTF-8, hence its size and not 1. "3, 1 • paid"
            // leaves " paid", and the next line takes off the one space.
            note = rest.substr(at + bullet.size());
            if (!note.empty() && note.front() == ' ') note.erase(0, 1);  // the separator's own space
        }
    }
}

// The idempotency lookup, the ledger row, the allocation, the cash entry, the event and the stored
// result share one transaction, so a throw on the way keeps none of them.
Json customerPayment(Db& db, const CustomerPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);

    Transaction tx(db);
    // Looked up before anything is booked: a repeated request leaves here with the first result
    // and adds no second payment.
    if (Json stored = _idempotentResult(db, a.operationId); !stored.is_null()) return stored;

    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    // Only the ledger row gets the linked-invoices beginning. The cash entry, the audit line and
    // the event below use a.note, and the event names the sales separately in sale_uuids.
    const OptionalText ledgerNote = a.saleIds.empty() ? a.note : OptionalText(_linkedNote(a.saleIds, a.note));
    const std::string timed = "CP-" + millisReference();
    // Booked under the provisional reference, because the final one needs the id this call
    // returns. The amount is a credit, so it lowers what the customer owes.
    const long long ledgerId = _customerEntry(db, a.customerId, "payment", 0, timed, 0, a.amount, t, ledgerNote);
    const Json saleUuids = _saleSyncIds(db, a.saleIds);
    // Sets the final reference and the sync ids of the named sales in one update. The event below
    // carries the same saleUuids value.
    const std::string reference = ownReference(db, kSetPaymentReference, timed, ledgerId, {jsonText(saleUuids)});
    const std::string eventId = newSyncUuid();
    _keepPostingEvent(db, customerBooks(), ledgerId, eventId, times.order);
    // Needs ledgerId, so it follows the ledger entry; the order of saleIds decides which sale is
    // served first.
    _allocateNewPayment(db, ledgerId, a.customerId, a.amount, a.saleIds, t);
    insertCashEntry(db, msg::cashIn, msg::customerPaymentCategory, a.amount,
                    a.note.value_or(msg::customerPaymentDefault), reference, t);

    Json newValues = Json::object();
    newValues["amount"] = a.amount;
    newValues["note"] = nullable(a.note);
    newValues["sale_ids"] = a.saleIds;
    _audit(db, a.userId, "customer_payment", "customer", a.customerId, reference, nullptr, newValues, t,
           a.auditSource);

    Json payload = Json::object();
    payload["event_uuid"] = eventId;
    payload["customer_uuid"] = partyUuid(db, "SELECT sync_uuid FROM customers WHERE id = ?", a.customerId);
    payload["amount"] = a.amount;
    payload["note"] = nullable(a.note);
    payload["sale_uuids"] = saleUuids;
    payload["reference"] = reference;
    payload["created_at"] = t;
    payload["order_time"] = times.order;
    queueEvent(db, "customer_payment", payload, t);

    Json result = Json::object();
    result["customer_id"] = a.customerId;
    result["amount"] = a.amount;
    result["reference"] = reference;
    result["ledger_id"] = ledgerId;
    // Stored before the commit, so the payment and the answer for a repeat become permanent
    // together. A failed attempt leaves no stored answer and can be tried again.
    _saveIdempotentResult(db, a.operationId, "record_customer_payment", "customer", a.customerId, result, t);
    tx.commit();
    return result;
}

// Opens no transaction here; _editPayment gets the customer's books and the whole new state of the
// payment, including whether the named sales stay as they are.
void editCustomerPayment(Db& db, const EditCustomerPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);
    _editPayment(db, customerBooks(), a.id,
                 {.amount = a.amount, .note = a.note, .saleIds = a.saleIds, .salesUnchanged = a.salesUnchanged},
                 a.userId);
}

// Follows the same steps as customerPayment, without sales to allocate and with the money leaving
// the cash box.
Json supplierPayment(Db& db, const SupplierPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);

    Transaction tx(db);
    if (Json stored = _idempotentResult(db, a.operationId); !stored.is_null()) return stored;

    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string timed = "SP-" + millisReference();
    // The amount stands in the debit place, which lowers a supplier's balance: owing 900 and
    // paying 300 leaves 600.
    const long long ledgerId = _supplierEntry(db, a.supplierId, "payment", 0, timed, a.amount, 0, t);
    const std::string reference = ownReference(db, kSetSupplierReference, timed, ledgerId);
    const std::string eventId = newSyncUuid();
    _keepPostingEvent(db, supplierBooks(), ledgerId, eventId, times.order);
    insertCashEntry(db, msg::cashOut, msg::supplierPaymentCategory, a.amount,
                    a.note.value_or(msg::supplierPaymentDefault), reference, t);

    Json newValues = Json::object();
    newValues["amount"] = a.amount;
    newValues["note"] = nullable(a.note);
    _audit(db, a.userId, "supplier_payment", "supplier", a.supplierId, reference, nullptr, newValues, t,
           a.auditSource);

    Json payload = Json::object();
    payload["event_uuid"] = eventId;
    payload["supplier_uuid"] = partyUuid(db, "SELECT sync_uuid FROM suppliers WHERE id = ?", a.supplierId);
    payload["amount"] = a.amount;
    payload["note"] = nullable(a.note);
    payload["reference"] = reference;
    payload["created_at"] = t;
    payload["order_time"] = times.order;
    queueEvent(db, "supplier_payment", payload, t);

    Json result = Json::object();
    result["supplier_id"] = a.supplierId;
    result["amount"] = a.amount;
    result["reference"] = reference;
    _saveIdempotentResult(db, a.operationId, "record_supplier_payment", "supplier", a.supplierId, result, t);
    tx.commit();
    return result;
}

// saleIds and salesUnchanged keep their defaults, as a supplier payment names no sales.
void editSupplierPayment(Db& db, const EditSupplierPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);
    _editPayment(db, supplierBooks(), a.id, {.amount = a.amount, .note = a.note}, a.userId);
}

// The debit flag decides both the ledger side and the cash direction. A debit of 50 raises the
// customer's balance by 50 and takes 50 out of the box; a credit of 50 does the reverse.
void customerManualMovement(Db& db, const CustomerManualMovementArgs& a) {
    requireAmount(a.amount, msg::badMovementAmount);

    Transaction tx(db);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string timed = "CM-" + millisReference();
    // Exactly one of debit and credit is nonzero. The reference id is the customer's own id, since
    // no document stands behind a manual entry.
    const long long ledgerId = _customerEntry(db, a.customerId, "manual", a.customerId, timed, a.debit ? a.amount : 0,
                                              a.debit ? 0 : a.amount, t, a.note, msg::badMovementAmount);
    const std::string reference = ownReference(db, kSetCustomerReference, timed, ledgerId);
    const std::string eventId = newSyncUuid();
    _keepPostingEvent(db, customerBooks(), ledgerId, eventId, times.order);
    const std::string cashType = a.debit ? msg::cashOut : msg::cashIn;
    // A note of white space only counts as none and gives the default text. This applies to the
    // cash entry alone; the ledger, the audit line and the event keep the note as given.
    const std::string description =
        isBlank(a.note) ? (a.debit ? msg::onCustomerDefault : msg::toCustomerDefault) : trimmedText(a.note);
    insertCashEntry(db, cashType, msg::customerMovementCategory, a.amount, description, reference, t);

    Json newValues = Json::object();
    newValues["debit"] = a.debit;
    newValues["amount"] = a.amount;
    newValues["note"] = a.note;
    _audit(db, a.userId, "customer_manual_movement", "customer", a.customerId, reference, nullptr, newValues, t);

    Json payload = Json::object();
    payload["event_uuid"] = eventId;
    payload["customer_uuid"] = partyUuid(db, "SELECT sync_uuid FROM customers WHERE id = ?", a.customerId);
    payload["debit"] = a.debit;
    payload["amount"] = a.amount;
    payload["note"] = a.note;
    payload["reference"] = reference;
    payload["cash_type"] = cashType;
    payload["created_at"] = t;
    payload["order_time"] = times.order;
    queueEvent(db, "customer_adjustment", payload, t);
    tx.commit();
}

// Changes the account only: a credit raises what the shop owes the supplier, a debit lowers it,
// and no cash entry is written.
void supplierManualMovement(Db& db, const SupplierManualMovementArgs& a) {
    requireAmount(a.amount, msg::badMovementAmount);

    Transaction tx(db);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string timed = "SM-" + millisReference();
    // The zero and the amount trade places with the credit flag: a credit of 80 is booked as debit
    // 0, credit 80.
    const long long ledgerId = _supplierEntry(db, a.supplierId, "manual", a.supplierId, timed, a.credit ? 0 : a.amount,
                                              a.credit ? a.amount : 0, t, a.note, msg::badMovementAmount);
    const std::string reference = ownReference(db, kSetSupplierReference, timed, ledgerId);
    const std::string eventId = newSyncUuid();
    _keepPostingEvent(db, supplierBooks(), ledgerId, eventId, times.order);

    Json newValues = Json::object();
    newValues["credit"] = a.credit;
    newValues["amount"] = a.amount;
    newValues["note"] = a.note;
    _audit(db, a.userId, "supplier_manual_movement", "supplier", a.supplierId, reference, nullptr, newValues, t);

    Json payload = Json::object();
    payload["event_uuid"] = eventId;
    payload["supplier_uuid"] = partyUuid(db, "SELECT sync_uuid FROM suppliers WHERE id = ?", a.supplierId);
    payload["credit"] = a.credit;
    payload["amount"] = a.amount;
    payload["note"] = a.note;
    payload["reference"] = reference;
    payload["created_at"] = t;
    payload["order_time"] = times.order;
    queueEvent(db, "supplier_adjustment", payload, t);
    tx.commit();
}

void deleteManualMovement(Db& db, const DeleteManualMovementArgs& a) {
    // Only the two fixed ledgers ever reach a query.
    const PartyBooks* books = a.table == "customer_ledger"   ? &customerBooks()
                              : a.table == "supplier_ledger" ? &supplierBooks()
                                                             : nullptr;
    // An unknown table name ends here, before the database is touched.
    if (!books) throw InvalidArgument(msg::badLedgerTable);
    _deleteMovement(db, *books, a.id, a.userId);
}

}  // namespace tpos
