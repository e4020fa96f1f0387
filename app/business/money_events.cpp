// Payments, account movements, deposits and withdrawals, expenses and closings made on another
// device.
#include <cmath>

#include "business/allocations.h"
#include "business/business_messages.h"
#include "business/money_corrections.h"
#include "business/party_ledgers.h"
#include "business/payments.h"
#include "business/remote_events.h"
#include "common/errors.h"

namespace tpos {
namespace {

// The cash entry of a replayed money event carries the event's id: one entry per event.
void insertEventCashEntry(Db& db, const std::string& type, const std::string& category, double amount,
                          const std::string& description, const std::string& reference, const std::string& time,
                          const std::string& eventId) {
    // The id stored in sync_uuid is what applyRemoteMoneyEvent looks up to recognise a second
    // delivery; an entry written without it would let the same event post its money twice.
    db.exec(
        "INSERT INTO cash_entries (type, category, amount, description, reference, created_at, sync_uuid, "
        "sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, 'synced')",
        {type, category, amount, description, reference, time, eventId});
}

}  // namespace

// Each guard returns or throws before the first write, so a refused or repeated event leaves the
// books untouched. Past the type checks, a null books can only mean a cash_adjustment, which has
// no party and no ledger row; later branches rely on that.
void applyRemoteMoneyEvent(Db& db, const std::string& entityType, const Json& payload) {
    if (entityType == "expense") return _applyRemoteExpense(db, payload);
    if (entityType == "cash_closing") return _applyRemoteCashClosing(db, payload);
    const PartyBooks* books = booksOfEvent(entityType);
    // Corrections must leave before the amount check below: they carry "new_amount" and no
    // "amount", so they would be refused there as malformed.
    if (books && isCorrection(payload)) return _applyRemoteCorrection(db, *books, entityType, payload);
    if (!books && entityType != "cash_adjustment") throw FormatError(msg::unsupportedMoneyEvent);

    // A missing amount becomes 0 and is refused with the negative ones. The finite test also stops
    // infinity, which would pass a plain comparison with zero.
    const double amount = payloadNumber(payload, "amount").value_or(0);
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    if (!std::isfinite(amount) || !(amount > 0) || eventId.empty()) throw FormatError(msg::badMoneyEvent);
    const std::string time = statedOrOperationTime(db, payloadText(payload, "created_at"));
    const std::string sentReference = payloadText(payload, "reference").value_or("SYNC-" + leading(eventId, 8));
    // Two computers can give different movements the same reference. The stored one then gets the
    // start of the event's id: "PAY-7" already in the cash box and an id beginning "9f3c" give
    // "PAY-7-9f3c". The reference as sent is kept apart, because the deletion check further down
    // needs it unchanged.
    std::string reference = sentReference;
    if (!db.value("SELECT 1 FROM cash_entries WHERE reference = ? LIMIT 1", {reference}).is_null())
        reference += "-" + leading(eventId, 4);

    // A second delivery of a posted event changes nothing: it left a cash entry carrying its id,
    // or, when it moves no cash, its id among the request ids; a payment or movement keeps it, and
    // a movement deleted since left the mark of its deletion.
    if (!db.value("SELECT 1 FROM cash_entries WHERE sync_uuid = ?", {eventId}).is_null()) return;
    // Covers events that wrote no cash entry, such as a supplier adjustment; their ids are
    // recorded by the last step of this function.
    if (_eventPosted(db, eventId)) return;
    const bool payment = books && entityType == books->paymentEvent;
    long long partyId = 0;
    if (books) {
        // Throws when the party has not arrived. This comes before the two checks below because
        // both search within one party's rows.
        partyId = _eventParty(db, *books, payload, payment ? books->paymentPartyMissing : books->movementPartyMissing);
        // The event's id is given with no reference: a payment here that merely shares the
        // reference may be another one, which the suffix above already tells apart.
        if (_postedEntry(db, *books, payment ? "payment" : "manual", partyId, eventId, std::string())) return;
        // A deleted movement has no ledger row left to find, so without this a late second
        // delivery would bring it back.
        if (!payment && _movementDeletedHere(db, *books, partyId, eventId, sentReference, false)) return;
    }

    const std::optional<std::string> note = payloadText(payload, "note");
    long long ledgerId = 0;
    bool cashWritten = true;
    if (entityType == "cash_adjustment") {
        const std::string type = payloadText(payload, "type").value_or("");
        // Any other type is refused before writing, since the type decides both the direction of
        // the cash and its category.
        if (type != msg::cashIn && type != msg::cashOut) throw FormatError(msg::badCashAdjustmentType);
        insertEventCashEntry(db, type, type == msg::cashIn ? msg::depositCategory : msg::withdrawalCategory, amount,
                             payloadText(payload, "description").value_or(""), reference, time, eventId);
    } else if (entityType == "customer_payment") {
        // A customer's payment fills the credit column and brings cash in; a supplier's, below,
        // fills the debit column and takes cash out.
        ledgerId = _customerEntry(db, partyId, "payment", 0, reference, 0, amount, time, note);
        insertEventCashEntry(db, msg::cashIn, msg::customerPaymentCategory, amount,
                             note.value_or(msg::customerPaymentDefault), reference, time, eventId);
    } else if (entityType == "supplier_payment") {
        ledgerId = _supplierEntry(db, partyId, "payment", 0, reference, amount, 0, time);
        insertEventCashEntry(db, msg::cashOut, msg::supplierPaymentCategory, amount,
                             note.value_or(msg::supplierPaymentDefault), reference, time, eventId);
    } else if (entityType == "customer_adjustment") {
        // Only a JSON true makes a debit. With an amount of 50, true posts debit 50 and credit 0;
        // a missing flag, or the text "true", posts debit 0 and credit 50.
        const bool debit = isPresent(payload, "debit") && payload.at("debit") == Json(true);
        ledgerId = _customerEntry(db, partyId, "manual", partyId, reference, debit ? amount : 0, debit ? 0 : amount,
                                  time, note);
        const std::string cashType = payloadText(payload, "cash_type").value_or("");
        // A movement may touch the account alone. Without one of the two cash types no cash entry
        // is written, and the event must be remembered another way.
        cashWritten = cashType == msg::cashIn || cashType == msg::cashOut;
        if (cashWritten) {
            insertEventCashEntry(db, cashType, msg::customerMovementCategory, amount,
                                 note.value_or(debit ? msg::onCustomerDefault : msg::toCustomerDefault), reference,
                                 time, eventId);
        }
    } else {
        // The flag here names the opposite side from the customer's: a missing "credit" posts a
        // debit. With 50 and true, the row holds debit 0 and credit 50.
        const bool credit = isPresent(payload, "credit") && payload.at("credit") == Json(true);
        ledgerId = _supplierEntry(db, partyId, "manual", partyId, reference, credit ? 0 : amount, credit ? amount : 0,
                                  time, note);
        cashWritten = false;
    }
    // Needs the ledger row's id, so it follows the insert. Later deliveries and corrections find
    // the row by the event id kept here.
    if (books) _keepPostingEvent(db, *books, ledgerId, eventId, sentOrderTime(payload));
    // Placed by its order of time among the payments held here, which may come after it.
    if (entityType == "customer_payment") {
        // Both lists are passed because they can differ: a payment naming two sales of which one
        // has arrived gives two sync ids but a single local id.
        _allocateHeardPayment(db, ledgerId, partyId, amount, _eventSaleUuids(payload), _eventSaleIds(db, payload),
                              time);
    }
    // Without a cash entry to carry the id, this record is what the _eventPosted check above finds
    // on the next delivery.
    if (!cashWritten) _recordEventPosted(db, eventId, entityType, ledgerId, time);
}

// Answers whether the books already hold what an event would post, so it writes nothing. False
// means only that no trace was found, or that the replay itself decides, as for expenses and
// closings.
bool _heldByRestoredFile(Db& db, const std::string& entityType, const Json& payload) {
    if (entityType == "cash_adjustment") {
        // A deposit, a withdrawal and an edit's correction each wrote one audit row at the
        // moment the event carries; the correction's reference is its own, written nowhere else.
        const std::optional<std::string> at = payloadText(payload, "created_at");
        // An event without a time cannot be matched to an audit row and counts as not held.
        return at && !db.value("SELECT 1 FROM audit_log WHERE entity_type = 'cash_entry' AND created_at = ? LIMIT 1",
                               {*at})
                          .is_null();
    }
    // A correction is decided in its replay by the version of what it corrects, or the mark of
    // its deletion, as the file holds them.
    const PartyBooks* books = booksOfEvent(entityType);
    if (!books || isCorrection(payload)) return false;
    const Json party = db.value(std::string("SELECT id FROM ") + books->partyTable + " WHERE sync_uuid = ?",
                                {payloadText(payload, books->partyKey).value_or("")});
    // With no such party here, none of its rows can be held either.
    if (party.is_null()) return false;
    const bool payment = entityType == books->paymentEvent;
    const std::optional<std::string> eventId = payloadText(payload, "event_uuid");
    const std::string reference = payloadText(payload, "reference").value_or("");
    // Unlike the replay, this search also passes the reference, to find rows posted before event
    // ids were kept.
    if (_postedEntry(db, *books, payment ? "payment" : "manual", jsonInt(party), eventId, reference)) return true;
    // Older deletions left only an audit row, so the slower search through those is asked for
    // here; payments are not looked for among deleted movements.
    return !payment && _movementDeletedHere(db, *books, jsonInt(party), eventId, reference, true);
}

void _applyRemoteExpense(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    if (aggregate.empty() || eventId.empty()) throw FormatError(msg::badExpenseEvent);
    const std::optional<Row> found = db.row("SELECT * FROM expenses WHERE sync_uuid = ?", {aggregate});

    // A deletion wins over any edit, made before or after it.
    if (payloadText(payload, "action") == "deleted") {
        if (_eventPosted(db, eventId)) return;
        // Thrown before the event is recorded as posted, so a later delivery can still apply the
        // deletion once the expense is here.
        if (!found) throw FormatError(msg::deletedExpenseNotArrived);
        const std::string time = statedOrOperationTime(db, payloadText(payload, "deleted_at"));
        // An expense already deleted here keeps its deletion time, yet the event is still recorded
        // below.
        if (jsonInt(found->at("active"), 1) != 0) {
            // The row stays, inactive, so that a later edit finds it by its sync id and does not
            // insert it again as a live expense.
            db.exec("UPDATE expenses SET active = 0, updated_at = ? WHERE id = ?", {time, found->at("id")});
            db.exec("DELETE FROM cash_entries WHERE reference = ? AND category = ?",
                    {"EXP-" + std::to_string(jsonInt(found->at("id"))), msg::expensesCategory});
        }
        _recordEventPosted(db, eventId, "expense", jsonInt(found->at("id")), time);
        return;
    }

    const Json expense = payloadMap(payload, "expense");
    const double amount = payloadNumber(expense, "amount").value_or(0);
    if (!std::isfinite(amount) || !(amount > 0)) throw FormatError(msg::badExpenseEvent);
    // Two versions are decided alike everywhere; one deleted here takes a later version's values
    // and stays deleted.
    const DocumentVersion sent{
        .syncVersion = sentVersionNumber(expense, "sync_version", msg::badExpenseEvent).value_or(1),
        .orderTime = sentOrderTime(payload),
        .eventId = eventId,
        .updatedAt = payloadText(expense, "updated_at")};
    // Edits are not recorded as posted on this path; comparing versions decides whether one is
    // applied. An expense not held here is inserted whatever its version.
    if (found && !replacesHeld(sent, heldVersion(*found))) return;
    const bool active = !found || jsonInt(found->at("active"), 1) != 0;
    const std::string now = operationTimeText(db);
    const std::optional<std::string> note = payloadText(expense, "note");
    Row row = Row::object();
    row["category"] = payloadText(expense, "category").value_or(msg::otherExpenseCategory);
    row["amount"] = amount;
    row["payment_source"] = payloadText(expense, "payment_source").value_or("cash");
    row["note"] = nullable(note);
    row["expense_date"] = payloadText(expense, "expense_date").value_or(now.substr(0, 10));
    // Writes back the held state, so an edit that wins on version cannot revive a deleted expense.
    row["active"] = active ? 1 : 0;
    row["created_at"] = payloadText(expense, "created_at").value_or(now);
    row["updated_at"] = payloadText(expense, "updated_at").value_or(now);
    row["sync_uuid"] = aggregate;
    row["sync_version"] = sent.syncVersion;
    row["sync_state"] = "synced";
    setVersionColumns(row, sent);
    long long id = 0;
    if (found) {
        id = jsonInt(found->at("id"));
        updateRow(db, "expenses", row, id);
    } else {
        id = db.insert("expenses", row);
    }
    // The deleted expense now has the newer values but must not take money from the cash box
    // again.
    if (!active) return;
    // Built from this computer's row id, which exists only after the insert above and may differ
    // from the sender's.
    const std::string reference = "EXP-" + std::to_string(id);
    // The old entry is replaced, not added to: an edit from 80 to 95 leaves one entry of 95, where
    // skipping this would take out 175.
    db.exec("DELETE FROM cash_entries WHERE reference = ? AND category = ?", {reference, msg::expensesCategory});
    const std::string trimmedNote = note ? trimmedText(*note) : std::string();
    // A blank note falls back to the category as description, and the entry is dated by the
    // expense's date instead of the moment of replay.
    insertEventCashEntry(db, msg::cashOut, msg::expensesCategory, amount,
                         trimmedNote.empty() ? jsonString(row["category"]) : trimmedNote, reference,
                         jsonString(row["expense_date"]), eventId);
}

void _applyRemoteCashClosing(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const Json closing = payloadMap(payload, "closing");
    if (aggregate.empty()) throw FormatError(msg::badCashClosing);
    // The first closing received under a sync id stands; a repeat is ignored even if its figures
    // differ.
    if (!db.value("SELECT 1 FROM cash_closings WHERE sync_uuid = ?", {aggregate}).is_null()) return;
    const std::string now = operationTimeText(db);
    // The difference is stored as sent, not worked out again from the two amounts, and a missing
    // figure becomes 0. The row names no user.
    db.exec(
        "INSERT INTO cash_closings (business_date, expected_amount, counted_amount, difference, note, user_id, "
        "created_at, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, 'synced')",
        {payloadText(closing, "business_date").value_or(now.substr(0, 10)),
         payloadNumber(closing, "expected_amount").value_or(0), payloadNumber(closing, "counted_amount").value_or(0),
         payloadNumber(closing, "difference").value_or(0), nullable(payloadText(closing, "note")),
         payloadText(closing, "created_at").value_or(now), aggregate,
         payloadInteger(closing, "sync_version").value_or(1)});
}

}  // namespace tpos
