// A computer still on the previous version hears of corrections it cannot read: each waits in its
// sync_failures, posting nothing (never a new payment, never an expense back), and is applied once
// that computer runs this version.
#include <algorithm>
#include <cmath>

#include "business/business_messages.h"
#include "business/party_ledgers.h"
#include "business/remote_events.h"
#include "corrections_fixture.h"
#include "sync/sync_store.h"

namespace tpos::test {
namespace {

using namespace std::chrono_literals;

// The previous version's replay of money events, copied as it was: every other event goes to
// this version's.
void previousCash(Db& db, const std::string& type, const std::string& category, double amount,
                  const std::string& description, const std::string& reference, const std::string& time,
                  const std::string& eventId) {
    // The event's id goes into sync_uuid, which is how previousMoneyReplay later recognises an
    // event whose cash is already written.
    db.exec(
        "INSERT INTO cash_entries (type, category, amount, description, reference, created_at, sync_uuid, "
        "sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, 'synced')",
        {type, category, amount, description, reference, time, eventId});
}

// Turns the sync id under this payload key into the local row id by the given query. When no row
// answers, it throws with the caller's text; callers ask before their first write, so a payment or
// movement for an unknown party leaves no half-made entry.
long long previousParty(Db& db, const char* sql, const Json& payload, const char* key, const char* missing) {
    const Json id = db.value(sql, {payloadText(payload, key).value_or("")});
    if (id.is_null()) throw FormatError(missing);
    return jsonInt(id);
}

// Writes the expense row first, inserted or updated by its sync id, then its cash entry, whose
// reference is built from the row's local id. Both refusals of bad input come before any write.
void previousExpense(Db& db, const Json& payload) {
    const std::string aggregate = payloadText(payload, "aggregate_uuid").value_or("");
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    const Json expense = payloadMap(payload, "expense");
    const double amount = payloadNumber(expense, "amount").value_or(0);
    // A missing amount was read as 0 above and is refused here. The negated comparison also
    // catches NaN, and isfinite catches infinity.
    if (aggregate.empty() || eventId.empty() || !std::isfinite(amount) || !(amount > 0))
        throw FormatError(msg::badExpenseEvent);
    const Json found = db.value("SELECT id FROM expenses WHERE sync_uuid = ?", {aggregate});
    // An expense already held loses its old cash entry before the new one is posted below, so
    // replaying an edit from 30 to 20 leaves 20 in cash and not 50.
    if (!found.is_null()) {
        db.exec("DELETE FROM cash_entries WHERE reference = ? AND category = ?",
                {"EXP-" + std::to_string(jsonInt(found)), msg::expensesCategory});
    }
    const std::string now = operationTimeText(db);
    const std::optional<std::string> note = payloadText(expense, "note");
    Row row = Row::object();
    row["category"] = payloadText(expense, "category").value_or(msg::otherExpenseCategory);
    row["amount"] = amount;
    row["payment_source"] = payloadText(expense, "payment_source").value_or("cash");
    row["note"] = nullable(note);
    // Without a date of its own the expense takes the first 10 characters of the operation time.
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
        // The update keeps the local id, so the cash entry posted below carries the same EXP-
        // reference as the one deleted above.
        updateRow(db, "expenses", row, id);
    }
    // A note that is missing or only blanks gives way to the category as the cash entry's
    // description.
    const std::string trimmedNote = note ? trimmedText(*note) : std::string();
    previousCash(db, msg::cashOut, msg::expensesCategory, amount,
                 trimmedNote.empty() ? jsonString(row["category"]) : trimmedNote, "EXP-" + std::to_string(id),
                 jsonString(row["expense_date"]), eventId);
}

// Checks the amount and event id, settles a reference, leaves if the event was posted before, then
// writes the ledger side and, where money moved, the cash side. Expenses take their own path
// because they are replaced by sync id, while these events are posted once.
void previousMoneyReplay(Db& db, const std::string& entityType, const Json& payload) {
    constexpr const char* kCustomer = "SELECT id FROM customers WHERE sync_uuid = ?";
    constexpr const char* kSupplier = "SELECT id FROM suppliers WHERE sync_uuid = ?";
    if (entityType == "expense") return previousExpense(db, payload);

    const double amount = payloadNumber(payload, "amount").value_or(0);
    const std::string eventId = payloadText(payload, "event_uuid").value_or("");
    if (!std::isfinite(amount) || !(amount > 0) || eventId.empty()) throw FormatError(msg::badMoneyEvent);
    const std::string time = payloadText(payload, "created_at").value_or(operationTimeText(db));
    std::string reference = payloadText(payload, "reference").value_or("SYNC-" + leading(eventId, 8));
    // A reference already in the cash book gets the event id's leading characters added, so two
    // entries stay apart: R1 for an event starting abcd becomes R1-abcd.
    if (!db.value("SELECT 1 FROM cash_entries WHERE reference = ? LIMIT 1", {reference}).is_null())
        reference += "-" + leading(eventId, 4);
    // Two checks are needed against posting twice: events that wrote cash are found by their id in
    // cash_entries, and those that wrote none only by the record made at the end.
    if (!db.value("SELECT 1 FROM cash_entries WHERE sync_uuid = ?", {eventId}).is_null()) return;
    if (_eventPosted(db, eventId)) return;

    const std::optional<std::string> note = payloadText(payload, "note");
    long long ledgerId = 0;
    bool cashWritten = true;
    if (entityType == "customer_payment") {
        const long long customerId =
            previousParty(db, kCustomer, payload, "customer_uuid", msg::paymentCustomerNotArrived);
        // The payment stands in the last of the two amounts, the side that a customer adjustment
        // uses when it is not a debit.
        ledgerId = _customerEntry(db, customerId, "payment", 0, reference, 0, amount, time, note);
        std::vector<long long> saleIds;
        if (isPresent(payload, "sale_uuids")) {
            for (const Json& uuid : payload.at("sale_uuids")) {
                if (uuid.is_null()) continue;
                const Json id = db.value("SELECT id FROM sales WHERE sync_uuid = ?", {jsonString(uuid)});
                // A sale this computer does not hold is passed over, and the others keep the
                // payload's order, which decides who is paid first below.
                if (!id.is_null()) saleIds.push_back(jsonInt(id));
            }
        }
        // Spreads the payment over the listed sales in turn: 50 against sales owing 30 and 40
        // gives 30 to the first and 20 to the second. Whatever is left after the last sale is
        // allocated to none, though the ledger entry still holds the full amount.
        double remaining = amount;
        for (long long saleId : saleIds) {
            if (!(remaining > kTolerance)) break;
            // Earlier allocations are subtracted, including those this loop has just inserted, so
            // a sale listed twice is not paid twice. A sale of another customer yields null and is
            // skipped.
            const Json outstanding = db.value(
                "SELECT s.total - s.paid - COALESCE((SELECT SUM(a.amount) FROM customer_payment_allocations a "
                "WHERE a.sale_id = s.id), 0) FROM sales s WHERE s.id = ? AND s.customer_id = ?",
                {saleId, customerId});
            if (outstanding.is_null() || !(jsonDouble(outstanding) > 0)) continue;
            const double part = std::min(remaining, jsonDouble(outstanding));
            db.exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
                    "VALUES (?, ?, ?, ?, ?)",
                    {ledgerId, customerId, saleId, part, time});
            remaining -= part;
        }
        previousCash(db, msg::cashIn, msg::customerPaymentCategory, amount, note.value_or(msg::customerPaymentDefault),
                     reference, time, eventId);
    } else if (entityType == "supplier_payment") {
        const long long supplierId =
            previousParty(db, kSupplier, payload, "supplier_uuid", msg::paymentSupplierNotArrived);
        _supplierEntry(db, supplierId, "payment", 0, reference, amount, 0, time);
        previousCash(db, msg::cashOut, msg::supplierPaymentCategory, amount, note.value_or(msg::supplierPaymentDefault),
                     reference, time, eventId);
    } else if (entityType == "customer_adjustment") {
        const long long customerId =
            previousParty(db, kCustomer, payload, "customer_uuid", msg::adjustmentCustomerNotArrived);
        // Only a JSON true makes this a debit; a missing key or any other value puts the amount on
        // the other side.
        const bool debit = isPresent(payload, "debit") && payload.at("debit") == Json(true);
        ledgerId = _customerEntry(db, customerId, "manual", customerId, reference, debit ? amount : 0,
                                  debit ? 0 : amount, time, note);
        const std::string cashType = payloadText(payload, "cash_type").value_or("");
        // Cash is written only for the two known cash types. Anything else changes the customer's
        // ledger alone, and the event is then recorded at the end.
        cashWritten = cashType == msg::cashIn || cashType == msg::cashOut;
        if (cashWritten) {
            previousCash(db, cashType, msg::customerMovementCategory, amount,
                         note.value_or(debit ? msg::onCustomerDefault : msg::toCustomerDefault), reference, time,
                         eventId);
        }
    } else if (entityType == "supplier_adjustment") {
        const long long supplierId =
            previousParty(db, kSupplier, payload, "supplier_uuid", msg::adjustmentSupplierNotArrived);
        const bool credit = isPresent(payload, "credit") && payload.at("credit") == Json(true);
        _supplierEntry(db, supplierId, "manual", supplierId, reference, credit ? 0 : amount, credit ? amount : 0, time,
                       note);
        // A supplier adjustment moves no cash, so its event id must be recorded below or a second
        // replay would post it again.
        cashWritten = false;
    } else {
        throw FormatError(msg::unsupportedMoneyEvent);
    }
    if (!cashWritten) _recordEventPosted(db, eventId, entityType, ledgerId, time);
}

// Sends the five money types to the copied replay and hands the rest on unchanged. The own and
// reread flags matter only to the latter.
bool previousReplay(Db& db, const std::string& type, const Json& change, bool own, bool reread) {
    for (const char* money :
         {"customer_payment", "supplier_payment", "customer_adjustment", "supplier_adjustment", "expense"}) {
        if (type == money) {
            previousMoneyReplay(db, type, change.at("payload"));
            return true;
        }
    }
    return applyRemoteEvent(db, type, change, own, reread);
}

// Swaps the replay function while it lives and puts this version's back on leaving the scope, even
// by an exception. The swap names no computer, so only the pass meant to run the old replay
// belongs inside that scope.
struct PreviousVersion {
    PreviousVersion() { useRemoteEventReplay(previousReplay); }
    ~PreviousVersion() { useRemoteEventReplay(applyRemoteEvent); }
};

// A corrects what B posted: Sara's payment of 50 to 5, Nour's of 40 to 30, 7 put on Sara's account
// and 12 owed to Nour deleted, the rent deleted. C, still on the previous version, keeps all five
// waiting and its books as they were; updated, it applies them.
TEST_F(CorrectionsTest, ACorrectionReachingThePreviousVersionWaitsAndPostsNothing) {
    const std::string sara = pays(*b, Party::customer, 50);
    const std::string nour = pays(*b, Party::supplier, 40);
    const std::string advance = movement(*b, Party::customer, 7);
    const std::string debt = movement(*b, Party::supplier, 12);
    const std::string rent = expense(*b, "إيجار", 30);
    // The customer side is -43 and the supplier side -28. Cash is -27: 50 came in, 40, 7 and 30
    // went out, and the 12 owed to Nour moved none.
    expectEverywhere({-50 + 7, -40 + 12, 50 - 40 - 7 - 30});

    clocks.advance(1min);
    editPayment(*a, Party::customer, sara, 5);
    editPayment(*a, Party::supplier, nour, 30);
    deleteMovement(*a, Party::customer, advance);
    deleteMovement(*a, Party::supplier, debt);
    deleteExpenseOn(*a, rent);
    a->pass();
    // Taken after C has all five original postings and before it hears of the corrections, so any
    // posting by the old replay would show as a difference.
    const std::string before = c->db([](Db& db) { return books(db); });
    {
        // The inner block ends the old replay right after C's pass, so the final check runs with
        // this version's on every computer.
        PreviousVersion previous;
        c->pass();
    }
    EXPECT_EQ(c->count("sync_failures"), 5);
    EXPECT_EQ(c->db([](Db& db) { return books(db); }), before);

    clocks.advance(6min);
    // With the corrections applied, the 7, the 12 and the rent are gone: Sara's side is -5, Nour's
    // -30, and cash is 5 - 30 = -25.
    expectEverywhere({-5, -30, 5 - 30});
}

}  // namespace
}  // namespace tpos::test
