/*
 * Posts expenses, manual deposits and withdrawals, and cash box closings, and queues events that
 * tell the other devices about them. Input checks come before the Transaction opens; the rows, the
 * audit record and the event are then written inside it, and commit is the last database step, so
 * an exception on the way skips it. An expense and its cash entry are tied only by the reference
 * text built from the expense id, which editing and deleting use to find the entry. One operation
 * time is taken per call and shared by its audit record and event.
 */
#include "business/cash_box.h"

#include <cmath>

#include "business/business_messages.h"
#include "common/errors.h"
#include "database/sync_ids.h"
#include "queries/financial_position.h"

namespace tpos {
namespace {

// Expense 42 gives "EXP-42". Stored cash entries are found again by this text, so a new format
// would cut existing expenses off from their entries.
std::string expenseReference(long long id) { return "EXP-" + std::to_string(id); }

// Compares the text exactly, without trimming, so the type must be one of the two stored words.
bool isManualType(const std::string& type) { return type == msg::cashIn || type == msg::cashOut; }

// Any type other than cashIn gets the withdrawal category, so callers check isManualType first.
// The category is also how editCashAdjustment later recognises a manual entry.
const char* manualCategory(const std::string& type) {
    return type == msg::cashIn ? msg::depositCategory : msg::withdrawalCategory;
}

// An amount into the box is positive, anything else negative.
double signedAmount(const std::string& type, double amount) { return type == msg::cashIn ? amount : -amount; }

// The "expense" event of a stored expense, whose order time and id the expense keeps as those of
// the version it holds.
void queueExpenseEvent(Db& db, long long id, const std::string& action, const OperationTimes& times) {
    const Json eventId = newSyncUuid();
    // Written before the row is read back, so the row handed to _financialRowPayload already
    // carries the order time and id of this very event.
    db.exec("UPDATE expenses SET version_order_time = ?, version_event_uuid = ? WHERE id = ?",
            {times.order, eventId, id});
    // Dereferenced without a test: the id must belong to a stored expense. Both callers have
    // inserted or found it in the same transaction.
    const Row expense = *db.row("SELECT * FROM expenses WHERE id = ?", {id});
    Json payload = Json::object();
    payload["event_uuid"] = eventId;
    // The expense's lasting identity, the same in all its events, while event_uuid is new for each
    // one.
    payload["aggregate_uuid"] = expense.at("sync_uuid");
    payload["action"] = action;
    payload["expense"] = _financialRowPayload(expense);
    payload["reference"] = expenseReference(id);
    payload["order_time"] = times.order;
    queueEvent(db, "expense", payload, times.local);
}

// The "cash_adjustment" event.
void queueCashAdjustmentEvent(Db& db, const std::string& type, double amount, const std::string& description,
                              const std::string& reference, const std::string& timeText) {
    // There is no aggregate id here: each event stands as a movement of its own. The amount is
    // passed as positive and the type tells the direction.
    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["type"] = type;
    payload["amount"] = amount;
    payload["description"] = description;
    payload["reference"] = reference;
    payload["created_at"] = timeText;
    queueEvent(db, "cash_adjustment", payload, timeText);
}

}  // namespace

void addExpense(Db& db, const AddExpenseArgs& a) {
    // Written as !(amount > 0) so that NaN, for which every comparison is false, is refused too;
    // isfinite adds infinity.
    if (!std::isfinite(a.amount) || !(a.amount > 0)) throw InvalidArgument(msg::badAmount);
    requireAmountInRange(a.amount);

    Transaction tx(db);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    db.exec("INSERT INTO expenses (category, amount, payment_source, note, expense_date, active, created_at, "
            "updated_at, sync_uuid, sync_version, sync_state) VALUES (?, ?, 'cash', ?, ?, 1, ?, ?, ?, 1, 'pending')",
            {a.category, a.amount, nullable(a.note), a.date, t, t, newSyncUuid()});
    // Read before insertCashEntry runs, since a further insert would change the last id.
    const long long id = db.lastInsertId();
    const std::string reference = expenseReference(id);
    // The category stands in only when there is no note at all: no note with category "Rent" gives
    // "Rent", while an empty note stays empty.
    insertCashEntry(db, msg::cashOut, msg::expensesCategory, a.amount, a.note.value_or(a.category), reference, t);

    Json newValues = Json::object();
    newValues["category"] = a.category;
    newValues["amount"] = a.amount;
    newValues["date"] = a.date;
    _audit(db, a.userId, "create_expense", "expense", id, reference, nullptr, newValues, t);
    queueExpenseEvent(db, id, "created", times);
    tx.commit();
}

void editExpense(Db& db, const EditExpenseArgs& a) {
    // Trimmed before the test, so a category made of blanks counts as empty.
    const std::string category = trimmedText(a.category);
    if (category.empty() || !std::isfinite(a.amount) || !(a.amount > 0)) throw InvalidArgument(msg::badExpense);
    requireAmountInRange(a.amount);

    Transaction tx(db);
    // Deleted expenses keep their row with active = 0, and this filter stops them from being
    // edited back into use.
    const auto old = db.row("SELECT * FROM expenses WHERE id = ? AND active = 1", {a.id});
    if (!old) throw BadState(msg::expenseNotFound);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    std::string syncUuid = jsonString(old->at("sync_uuid"));
    // Other devices know the expense by this id, so an existing one is kept; one is created only
    // where it is missing, before the event needs it.
    if (syncUuid.empty()) syncUuid = newSyncUuid();

    Json values = Json::object();
    values["category"] = category;
    values["amount"] = a.amount;
    values["note"] = a.note;
    values["expense_date"] = a.date;
    values["updated_at"] = t;
    values["sync_uuid"] = syncUuid;
    values["sync_version"] = nextSyncVersion(jsonInt(old->at("sync_version"), 1));
    values["sync_state"] = "pending";
    updateRow(db, "expenses", values, a.id);

    const std::string reference = expenseReference(a.id);
    // A note of only blanks falls back to the category: note "  " with category "Rent" gives
    // "Rent".
    const std::string description = trimmedText(trimmedText(a.note).empty() ? category : a.note);
    const int changed = db.exec("UPDATE cash_entries SET amount = ?, description = ?, created_at = ? "
                                "WHERE reference = ? AND category = ?",
                                {a.amount, description, a.date, reference, msg::expensesCategory});
    // When no entry matched the reference and category, one is added, so the expense still counts
    // as money out of the box.
    if (changed == 0) insertCashEntry(db, msg::cashOut, msg::expensesCategory, a.amount, a.note, reference, a.date);

    Json newValues = Json::object();
    newValues["category"] = a.category;
    newValues["amount"] = a.amount;
    newValues["date"] = a.date;
    newValues["note"] = a.note;
    _audit(db, a.userId, "edit_expense", "expense", a.id, reference, *old, newValues, t);
    queueExpenseEvent(db, a.id, "updated", times);
    tx.commit();
}

void deleteExpense(Db& db, const DeleteExpenseArgs& a) {
    Transaction tx(db);
    const auto old = db.row("SELECT * FROM expenses WHERE id = ? AND active = 1", {a.id});
    if (!old) throw BadState(msg::expenseNotFound);
    const OperationTimes times = _operationTimes(db);
    const std::string& t = times.local;
    const std::string reference = expenseReference(a.id);
    // The expense is only marked inactive, which keeps its row, while its cash entry is really
    // removed so that the box balance no longer includes it.
    db.exec("UPDATE expenses SET active = 0, updated_at = ? WHERE id = ?", {t, a.id});
    db.exec("DELETE FROM cash_entries WHERE reference = ?", {reference});
    _audit(db, a.userId, "delete_expense", "expense", a.id, reference, *old, nullptr, t);
    // An expense never sent has no copy elsewhere to delete. The event carries no "expense": a
    // computer still on the previous version refuses it rather than post the expense again.
    if (const std::string syncUuid = jsonString(old->at("sync_uuid")); !syncUuid.empty()) {
        // Built here and not by queueExpenseEvent, because that helper puts the expense's row into
        // the payload.
        Json payload = Json::object();
        payload["event_uuid"] = newSyncUuid();
        payload["aggregate_uuid"] = syncUuid;
        payload["action"] = "deleted";
        payload["reference"] = reference;
        payload["deleted_at"] = t;
        payload["order_time"] = times.order;
        queueEvent(db, "expense", payload, t);
    }
    tx.commit();
}

void cashAdjustment(Db& db, const CashAdjustmentArgs& a) {
    if (!isManualType(a.type) || !std::isfinite(a.amount) || !(a.amount > 0))
        throw InvalidArgument(msg::badCashAdjustment);
    requireAmountInRange(a.amount);

    Transaction tx(db);
    const std::string t = operationTimeText(db);
    const std::string description = trimmedText(a.description);
    insertCashEntry(db, a.type, manualCategory(a.type), a.amount, description, "CASH-" + millisReference(), t);
    const long long id = db.lastInsertId();
    const std::string reference = "CASH-" + std::to_string(id);

    Json newValues = Json::object();
    newValues["type"] = a.type;
    newValues["amount"] = a.amount;
    newValues["description"] = a.description;
    // The audit action follows the direction, so deposits and withdrawals can be told apart in the
    // log.
    _audit(db, a.userId, a.type == msg::cashIn ? "cash_deposit" : "cash_withdrawal", "cash_entry", id, reference,
           nullptr, newValues, t);
    queueCashAdjustmentEvent(db, a.type, a.amount, description, reference, t);
    tx.commit();
}

void editCashAdjustment(Db& db, const EditCashAdjustmentArgs& a) {
    if (!isManualType(a.type) || !std::isfinite(a.amount) || !(a.amount > 0))
        throw InvalidArgument(msg::badCashAdjustment);
    requireAmountInRange(a.amount);

    Transaction tx(db);
    // The category filter keeps entries posted by other operations, such as an expense's, out of
    // reach of this edit.
    const auto old = db.row("SELECT * FROM cash_entries WHERE id = ? AND category IN (?, ?) LIMIT 1",
                            {a.id, msg::depositCategory, msg::withdrawalCategory});
    if (!old) throw BadState(msg::onlyManualCashEntries);
    // Taken from the row read before the update, as the change sent to the other devices is
    // measured from this value.
    const double oldSigned = signedAmount(jsonString(old->at("type")), jsonDouble(old->at("amount")));
    const std::string t = operationTimeText(db);
    const std::string description = trimmedText(a.description);
    db.exec("UPDATE cash_entries SET type = ?, category = ?, amount = ?, description = ? WHERE id = ?",
            {a.type, manualCategory(a.type), a.amount, description, a.id});

    Json newValues = Json::object();
    newValues["type"] = a.type;
    newValues["amount"] = a.amount;
    newValues["description"] = description;
    _audit(db, a.userId, "edit_cash_adjustment", "cash_entry", a.id, jsonString(old->at("reference")), *old,
           newValues, t);

    // The other devices keep the first posting; they receive the change as one more movement.
    const double delta = signedAmount(a.type, a.amount) - oldSigned;
    // A deposit of 100 changed to a withdrawal of 30 gives -30 - 100 = -130, sent as cash out of
    // 130. If only the description changed, delta is 0 and no event is queued.
    if (delta != 0) {
        const std::string id = std::to_string(a.id);
        // The direction goes into the type, so the amount is sent without its sign. The time part
        // of the reference tells repeated edits of one entry apart.
        queueCashAdjustmentEvent(db, delta > 0 ? msg::cashIn : msg::cashOut, std::fabs(delta),
                                 msg::cashCorrectionPrefix + id, "CASH-EDIT-" + id + "-" + millisReference(), t);
    }
    tx.commit();
}

Json closeCashbox(Db& db, const CloseCashboxArgs& a) {
    if (!std::isfinite(a.counted) || a.counted < 0) throw InvalidArgument(msg::badCounted);
    requireAmountInRange(a.counted);

    Transaction tx(db);
    const double expected = openingBalance(db) + cashMovements(db);
    // Negative means money is short: 480 counted against 500 expected gives -20. The gap is only
    // recorded; no cash entry is posted to even it out.
    const double difference = a.counted - expected;
    const std::string t = operationTimeText(db);
    // The business date is the first ten characters of the operation time, so date and time of a
    // closing come from the same reading.
    db.exec("INSERT INTO cash_closings (business_date, expected_amount, counted_amount, difference, note, user_id, "
            "created_at, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
            {t.substr(0, 10), expected, a.counted, difference, nullable(a.note), nullable(a.userId), t,
             newSyncUuid()});
    const long long id = db.lastInsertId();

    Json result = Json::object();
    result["expected"] = expected;
    result["counted"] = a.counted;
    result["difference"] = difference;
    // A copy, so the note added next goes to the audit record and not into the returned result.
    Json newValues = result;
    newValues["note"] = nullable(a.note);
    _audit(db, a.userId, "close_cashbox", "cash_closing", id, "CLOSE-" + std::to_string(id), nullptr, newValues, t);

    // Read back so that the event is built from the row as stored, including the sync id generated
    // in the insert.
    const Row closing = *db.row("SELECT * FROM cash_closings WHERE id = ?", {id});
    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["aggregate_uuid"] = closing.at("sync_uuid");
    payload["closing"] = _financialRowPayload(closing);
    queueEvent(db, "cash_closing", payload, t);
    tx.commit();
    return result;
}

}  // namespace tpos
