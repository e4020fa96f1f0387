// Payments, account movements, deposits and withdrawals, expenses and closings made on another
// device.
#include <cmath>

#include "business/business_messages.h"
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
    db.exec(
        "INSERT INTO cash_entries (type, category, amount, description, reference, created_at, sync_uuid, "
        "sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, 'synced')",
        {type, category, amount, description, reference, time, eventId});
}

// The party by its sync id, archived here or not: what the other device posted to it is its own
// here too. One that has not arrived yet waits.
long long knownParty(Db& db, const char* sql, const Json& payload, const char* key, const char* missing) {
    const Json id = db.value(sql, {payloadText(payload, key).value_or("")});
    if (id.is_null()) throw FormatError(missing);
    return jsonInt(id);
}

constexpr const char* kCustomer = "SELECT id FROM customers WHERE sync_uuid = ?";
constexpr const char* kSupplier = "SELECT id FROM suppliers WHERE sync_uuid = ?";

}  // namespace

void applyRemoteMoneyEvent(Db& db, const std::string& entityType, const Json& payload) {
    if (entityType == "expense") return _applyRemoteExpense(db, payload);
    if (entityType == "cash_closing") return _applyRemoteCashClosing(db, payload);

    const double amount = payloadNumber(payload, "amount").value_or(0);
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    if (!std::isfinite(amount) || !(amount > 0) || eventId.empty()) throw FormatError(msg::badMoneyEvent);
    const std::string time = payloadText(payload, "created_at").value_or(operationTimeText());
    std::string reference = payloadText(payload, "reference").value_or("SYNC-" + leading(eventId, 8));
    if (!db.value("SELECT 1 FROM cash_entries WHERE reference = ? LIMIT 1", {reference}).is_null())
        reference += "-" + leading(eventId, 4);

    // A second delivery of a posted event changes nothing: it left a cash entry carrying its id,
    // or, when it moves no cash, its id among the request ids.
    if (!db.value("SELECT 1 FROM cash_entries WHERE sync_uuid = ?", {eventId}).is_null()) return;
    if (_eventPosted(db, eventId)) return;

    const std::optional<std::string> note = payloadText(payload, "note");
    long long ledgerId = 0;
    bool cashWritten = true;
    if (entityType == "cash_adjustment") {
        const std::string type = payloadText(payload, "type").value_or("");
        if (type != msg::cashIn && type != msg::cashOut) throw FormatError(msg::badCashAdjustmentType);
        insertEventCashEntry(db, type, type == msg::cashIn ? msg::depositCategory : msg::withdrawalCategory, amount,
                             payloadText(payload, "description").value_or(""), reference, time, eventId);
    } else if (entityType == "customer_payment") {
        const long long customerId =
            knownParty(db, kCustomer, payload, "customer_uuid", msg::paymentCustomerNotArrived);
        ledgerId = _customerEntry(db, customerId, "payment", 0, reference, 0, amount, time, note);
        std::vector<long long> saleIds;
        if (isPresent(payload, "sale_uuids")) {
            const Json& uuids = payload.at("sale_uuids");
            if (!uuids.is_array()) throw TypeError("sale_uuids is not a list");
            for (const Json& uuid : uuids) {
                if (uuid.is_null()) continue;
                const Json id = db.value("SELECT id FROM sales WHERE sync_uuid = ?", {jsonString(uuid)});
                if (!id.is_null()) saleIds.push_back(jsonInt(id));
            }
        }
        _allocatePayment(db, ledgerId, customerId, amount, saleIds, time);
        insertEventCashEntry(db, msg::cashIn, msg::customerPaymentCategory, amount,
                             note.value_or(msg::customerPaymentDefault), reference, time, eventId);
    } else if (entityType == "supplier_payment") {
        const long long supplierId =
            knownParty(db, kSupplier, payload, "supplier_uuid", msg::paymentSupplierNotArrived);
        _supplierEntry(db, supplierId, "payment", 0, reference, amount, 0, time);
        insertEventCashEntry(db, msg::cashOut, msg::supplierPaymentCategory, amount,
                             note.value_or(msg::supplierPaymentDefault), reference, time, eventId);
    } else if (entityType == "customer_adjustment") {
        const long long customerId =
            knownParty(db, kCustomer, payload, "customer_uuid", msg::adjustmentCustomerNotArrived);
        const bool debit = isPresent(payload, "debit") && payload.at("debit") == Json(true);
        ledgerId = _customerEntry(db, customerId, "manual", customerId, reference, debit ? amount : 0,
                                  debit ? 0 : amount, time, note);
        const std::string cashType = payloadText(payload, "cash_type").value_or("");
        cashWritten = cashType == msg::cashIn || cashType == msg::cashOut;
        if (cashWritten) {
            insertEventCashEntry(db, cashType, msg::customerMovementCategory, amount,
                                 note.value_or(debit ? msg::onCustomerDefault : msg::toCustomerDefault), reference,
                                 time, eventId);
        }
    } else if (entityType == "supplier_adjustment") {
        const long long supplierId =
            knownParty(db, kSupplier, payload, "supplier_uuid", msg::adjustmentSupplierNotArrived);
        const bool credit = isPresent(payload, "credit") && payload.at("credit") == Json(true);
        _supplierEntry(db, supplierId, "manual", supplierId, reference, credit ? 0 : amount, credit ? amount : 0, time,
                       note);
        cashWritten = false;
    } else {
        throw FormatError(msg::unsupportedMoneyEvent);
    }
    if (!cashWritten) _recordEventPosted(db, eventId, entityType, ledgerId, time);
}

bool _heldByRestoredFile(Db& db, const std::string& entityType, const Json& payload) {
    if (entityType == "expense") {
        // Deleted here before the backup: an event of it leaves it deleted.
        return !db.value("SELECT 1 FROM expenses WHERE sync_uuid = ? AND active = 0",
                         {payloadText(payload, "aggregate_uuid").value_or("")})
                    .is_null();
    }
    if (entityType == "cash_adjustment") {
        // A deposit, a withdrawal and an edit's correction each wrote one audit row at the
        // moment the event carries; the correction's reference is its own, written nowhere else.
        const std::optional<std::string> at = payloadText(payload, "created_at");
        return at && !db.value("SELECT 1 FROM audit_log WHERE entity_type = 'cash_entry' AND created_at = ? LIMIT 1",
                               {*at})
                          .is_null();
    }
    const bool customer = entityType == "customer_payment" || entityType == "customer_adjustment";
    const bool supplier = entityType == "supplier_payment" || entityType == "supplier_adjustment";
    const std::string reference = payloadText(payload, "reference").value_or("");
    if ((!customer && !supplier) || reference.empty()) return false;
    const Json party = db.value(customer ? "SELECT id FROM customers WHERE sync_uuid = ?"
                                         : "SELECT id FROM suppliers WHERE sync_uuid = ?",
                                {payloadText(payload, customer ? "customer_uuid" : "supplier_uuid").value_or("")});
    if (party.is_null()) return false;
    const char* posted = customer ? "SELECT 1 FROM customer_ledger WHERE customer_id = ? AND reference_no = ? LIMIT 1"
                                  : "SELECT 1 FROM supplier_ledger WHERE supplier_id = ? AND reference_no = ? LIMIT 1";
    if (!db.value(posted, {party, reference}).is_null()) return true;
    if (entityType != "customer_adjustment" && entityType != "supplier_adjustment") return false;
    // A movement deleted here leaves the audit row of its deletion, under its reference here: the
    // event's, or the one a replay suffixed.
    const std::string suffixed = reference + "-" + leading(payloadText(payload, "event_uuid").value_or(""), 4);
    return !db.value("SELECT 1 FROM audit_log WHERE entity_type = ? AND entity_id = ? AND action = ? "
                     "AND new_values IS NULL AND reference IN (?, ?) LIMIT 1",
                     {customer ? "customer" : "supplier", party,
                      customer ? "customer_manual_movement" : "supplier_manual_movement", reference, suffixed})
                .is_null();
}

void _applyRemoteExpense(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    const Json expense = payloadMap(payload, "expense");
    const double amount = payloadNumber(expense, "amount").value_or(0);
    if (aggregate.empty() || eventId.empty() || !std::isfinite(amount) || !(amount > 0))
        throw FormatError(msg::badExpenseEvent);

    const Json found = db.value("SELECT id FROM expenses WHERE sync_uuid = ?", {aggregate});
    if (!found.is_null()) {
        db.exec("DELETE FROM cash_entries WHERE reference = ? AND category = ?",
                {"EXP-" + std::to_string(jsonInt(found)), msg::expensesCategory});
    }
    const std::string now = operationTimeText();
    const std::optional<std::string> note = payloadText(expense, "note");
    Row row = Row::object();
    row["category"] = payloadText(expense, "category").value_or(msg::otherExpenseCategory);
    row["amount"] = amount;
    row["payment_source"] = payloadText(expense, "payment_source").value_or("cash");
    row["note"] = nullable(note);
    row["expense_date"] = payloadText(expense, "expense_date").value_or(now.substr(0, 10));
    row["active"] = 1;
    row["created_at"] = payloadText(expense, "created_at").value_or(now);
    row["updated_at"] = payloadText(expense, "updated_at").value_or(now);
    row["sync_uuid"] = aggregate;
    row["sync_version"] = payloadInteger(expense, "sync_version").value_or(1);
    row["sync_state"] = "synced";
    long long id = 0;
    if (found.is_null()) {
        id = db.insert("expenses", row);
    } else {
        id = jsonInt(found);
        updateRow(db, "expenses", row, id);
    }
    const std::string trimmedNote = note ? trimmedText(*note) : std::string();
    insertEventCashEntry(db, msg::cashOut, msg::expensesCategory, amount,
                         trimmedNote.empty() ? jsonString(row["category"]) : trimmedNote, "EXP-" + std::to_string(id),
                         jsonString(row["expense_date"]), eventId);
}

void _applyRemoteCashClosing(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const Json closing = payloadMap(payload, "closing");
    if (aggregate.empty()) throw FormatError(msg::badCashClosing);
    if (!db.value("SELECT 1 FROM cash_closings WHERE sync_uuid = ?", {aggregate}).is_null()) return;
    const std::string now = operationTimeText();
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
