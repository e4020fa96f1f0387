/*
 * Tests the cash box: expenses, manual deposits and withdrawals, and the closing count. A typical
 * test runs one operation and then reads the newest rows of its table, of cash_entries, of
 * audit_log and of sync_outbox, because one call has to leave all of them in agreement. Refusals
 * are checked by dumping the tables before and after. The last test sends the same operations
 * through BusinessService on the fixture's own file and checks the final balance and the number of
 * audit rows.
 */
#include <limits>

#include "business/business_service.h"
#include "business/cash_box.h"
#include "business/payments.h"
#include "business_fixture.h"
#include "common/errors.h"
#include "database/app_database.h"

namespace tpos::test {
namespace {

class CashTest : public BusinessTest {
protected:
    // The newest cash entry as JSON text, in the order of the SELECT. The id and time are left
    // out, so that the whole text can be compared with a literal.
    std::string lastCashEntry() {
        return jsonText(*db().row("SELECT type, category, amount, description, reference FROM cash_entries "
                                  "ORDER BY id DESC LIMIT 1"));
    }
};

// With no note given, the category becomes the description of the cash entry. The reference is
// built from the row id, so the first expense is EXP-1.
TEST_F(CashTest, AnExpenseIsPaidFromTheBoxAndTravelsAsAnEvent) {
    addExpense(db(), {.amount = 12.5, .category = "كهرباء", .date = "2026-03-10", .userId = 1});
    const Row expense = lastRow("expenses");
    // The keys taken out are generated or depend on the clock; everything else in the row is
    // compared, so a new column will show up here.
    EXPECT_EQ(jsonText(withoutKeys(expense, {"id", "created_at", "updated_at", "sync_uuid", "version_order_time",
                                             "version_event_uuid"})),
              R"({"category":"كهرباء","amount":12.5,"payment_source":"cash","note":null,"expense_date":"2026-03-10",)"
              R"("active":1,"sync_version":1,"sync_state":"pending","origin_device_uuid":null,"deleted_at":null})");
    EXPECT_EQ(lastCashEntry(),
              R"({"type":"صرف","category":"مصروفات","amount":12.5,"description":"كهرباء","reference":"EXP-1"})");
    // A new expense takes its money at the time of recording, not on its expense date of
    // 2026-03-10. An edit behaves differently, see the next test.
    EXPECT_EQ(lastRow("cash_entries")["created_at"], expense["created_at"]);

    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "create_expense");
    EXPECT_EQ(audit["reference"], "EXP-1");
    EXPECT_EQ(audit["new_values"], R"({"category":"كهرباء","amount":12.5,"date":"2026-03-10"})");

    // Stops the test here if there is no event, since the lines below read the newest outbox row.
    ASSERT_EQ(count("sync_outbox"), 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "expense");
    const Json payload = lastPayload();
    // The names are compared as a list, so their order in the payload counts too.
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "expense", "reference", "order_time"}));
    EXPECT_EQ(payload["aggregate_uuid"], expense["sync_uuid"]);
    // The expense holds the version its event carries.
    EXPECT_EQ(payload["event_uuid"], expense["version_event_uuid"]);
    EXPECT_EQ(payload["order_time"], expense["version_order_time"]);
    EXPECT_EQ(payload["action"], "created");
    EXPECT_EQ(payload["reference"], "EXP-1");
    // The nested expense must carry the stored columns in table order without the local ones; the
    // next check looks for local ids at every depth.
    EXPECT_EQ(keysOf(payload["expense"]), eventKeys(db(), "expenses", {}));
    EXPECT_FALSE(holdsLocalId(payload));

    // An empty category is accepted when adding; a note, even empty, is the cash description.
    addExpense(db(), {.amount = 1, .category = "", .date = "2026-03-11", .note = ""});
    EXPECT_EQ(lastRow("cash_entries")["description"], "");
}

// An edit keeps the expense row, its sync uuid and its one cash entry, and changes them in place.
TEST_F(CashTest, EditingAnExpenseRaisesItsVersionAndMovesItsCashEntry) {
    addExpense(db(), {.amount = 12.5, .category = "كهرباء", .date = "2026-03-10", .note = "March"});
    const Row old = lastRow("expenses");
    // The category is trimmed before it is stored, while the note is stored as typed. A note of
    // blanks does not serve as the cash description, so the category stands in for it.
    editExpense(db(), {.amount = 15, .category = " ماء ", .date = "2026-03-12", .id = 1, .note = "  ", .userId = 1});
    const Row expense = lastRow("expenses");
    EXPECT_EQ(expense["category"], "ماء");
    EXPECT_EQ(expense["note"], "  ");
    EXPECT_EQ(expense["expense_date"], "2026-03-12");
    EXPECT_EQ(expense["sync_uuid"], old["sync_uuid"]);
    // Adding gives version 1, the edit makes it 2, and the event below carries the same number.
    EXPECT_EQ(expense["sync_version"], 2);
    EXPECT_EQ(count("cash_entries"), 1);
    EXPECT_EQ(lastCashEntry(),
              R"({"type":"صرف","category":"مصروفات","amount":15.0,"description":"ماء","reference":"EXP-1"})");
    // The edit dates the cash entry at the expense date, so the stored text is a bare date without
    // a time.
    EXPECT_EQ(lastRow("cash_entries")["created_at"], "2026-03-12");
    EXPECT_EQ(lastRow("audit_log")["action"], "edit_expense");
    EXPECT_EQ(Json::parse(jsonString(lastRow("audit_log")["old_values"]))["amount"], 12.5);
    EXPECT_EQ(lastPayload()["action"], "updated");
    EXPECT_EQ(lastPayload()["expense"]["sync_version"], 2);

    // Its cash entry gone: the edit writes one again, dated at the expense date.
    db().exec("DELETE FROM cash_entries");
    // A note with words in it is used as the description with its outer spaces kept.
    editExpense(db(), {.amount = 9, .category = "ماء", .date = "2026-03-13", .id = 1, .note = " bill "});
    EXPECT_EQ(lastCashEntry(),
              R"({"type":"صرف","category":"مصروفات","amount":9.0,"description":" bill ","reference":"EXP-1"})");
    EXPECT_EQ(lastRow("cash_entries")["created_at"], "2026-03-13");
}

// The expense row stays and is only marked inactive, with its version unchanged. Its cash entry is
// removed outright, with no opposite entry written.
TEST_F(CashTest, DeletingAnExpenseGivesTheMoneyBackAndTravelsAsAnEvent) {
    addExpense(db(), {.amount = 12.5, .category = "كهرباء", .date = "2026-03-10"});
    // Counted after the expense was added, so that the event of the adding is not taken for that
    // of the deletion.
    const long long outbox = count("sync_outbox");
    deleteExpense(db(), {.id = 1, .userId = 1});
    EXPECT_EQ(lastRow("expenses")["active"], 0);
    EXPECT_EQ(lastRow("expenses")["sync_version"], 1);
    EXPECT_EQ(count("cash_entries"), 0);
    EXPECT_EQ(lastRow("audit_log")["action"], "delete_expense");
    // The deletion carries no expense: the previous version's replay refuses it.
    EXPECT_EQ(count("sync_outbox"), outbox + 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "expense");
    EXPECT_EQ(jsonText(withoutKeys(lastPayload(), {"event_uuid", "deleted_at", "order_time"})),
              R"({"aggregate_uuid":")" + jsonString(lastRow("expenses")["sync_uuid"]) +
                  R"(","action":"deleted","reference":"EXP-1"})");

    const std::string before = dump();
    // A deleted expense counts as missing, for a second deletion as well as for an edit.
    expectError<BadState>([&] { deleteExpense(db(), {.id = 1}); }, "المصروف غير موجود");
    expectError<BadState>([&] { editExpense(db(), {.amount = 1, .category = "x", .id = 1}); }, "المصروف غير موجود");
    // NaN compares false with everything, so a plain test for amounts of 0 or less would let it
    // through; infinity passes such a test too.
    for (double amount : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        expectError<InvalidArgument>([&] { addExpense(db(), {.amount = amount, .category = "x"}); }, "المبلغ غير صالح");
        // Expense 1 is already deleted, yet the error is about the data and not about a missing
        // expense: an edit checks its input before it looks for the row.
        expectError<InvalidArgument>([&] { editExpense(db(), {.amount = amount, .category = "x", .id = 1}); },
                                     "بيانات المصروف غير صالحة");
    }
    // An edit refuses a blank category, although adding accepts an empty one.
    expectError<InvalidArgument>([&] { editExpense(db(), {.amount = 1, .category = "  ", .id = 1}); },
                                 "بيانات المصروف غير صالحة");
    EXPECT_EQ(dump(), before);
}

// A manual entry can be corrected in place, with a change of amount, direction or words. The other
// devices are sent the difference as a movement of its own.
TEST_F(CashTest, DepositsAndWithdrawalsAndTheirCorrections) {
    cashAdjustment(db(), {.amount = 100, .description = " float ", .type = "قبض", .userId = 1});
    const Row entry = lastRow("cash_entries");
    EXPECT_EQ(entry["category"], "إيداع يدوي");
    EXPECT_EQ(entry["description"], "float");
    // The reference stored with the entry differs from the CASH-1 that the audit row and the event
    // carry, so the two must not be used for one another.
    const std::string stored = jsonString(entry["reference"]);
    EXPECT_EQ(stored.rfind("CASH-", 0), 0u);
    EXPECT_NE(stored, "CASH-1");  // the stored reference is a time reference
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "cash_deposit");
    EXPECT_EQ(audit["reference"], "CASH-1");
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "cash_adjustment");
    EXPECT_EQ(jsonText(withoutKeys(lastPayload(), {"event_uuid", "created_at", "order_time"})),
              R"({"type":"قبض","amount":100.0,"description":"float","reference":"CASH-1"})");

    // Each edit starts from the result of the one before, so the order matters. Counting deposits
    // as plus, +100 to -30 is a change of -130, a withdrawal of 130; -30 to -30 is none; -30 to
    // +50 is a deposit of 80; +50 to +70 is a deposit of 20.
    struct Edit {
        const char* type;
        double amount;
        const char* description;
        const char* correction;  // the queued correction, or none
    } edits[] = {
        {"صرف", 30, "float", R"({"type":"صرف","amount":130.0,"description":"تصحيح تعديل سند صندوق #1"})"},
        {"صرف", 30, " new words ", nullptr},
        {"قبض", 50, "float", R"({"type":"قبض","amount":80.0,"description":"تصحيح تعديل سند صندوق #1"})"},
        {"قبض", 70, "float", R"({"type":"قبض","amount":20.0,"description":"تصحيح تعديل سند صندوق #1"})"},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.amount);
        const long long outbox = count("sync_outbox");
        editCashAdjustment(db(), {.amount = e.amount, .description = e.description, .id = 1, .type = e.type});
        const Row edited = lastRow("cash_entries");
        EXPECT_EQ(edited["type"], e.type);
        // The category follows the new type, so a deposit turned into a withdrawal does not keep
        // its old heading.
        EXPECT_EQ(edited["category"], std::string(e.type) == "قبض" ? "إيداع يدوي" : "سحب يدوي");
        EXPECT_EQ(edited["amount"], e.amount);
        // The edit leaves the reference and the time of the entry alone, so it keeps its place in
        // the box.
        EXPECT_EQ(edited["reference"], stored);
        EXPECT_EQ(edited["created_at"], entry["created_at"]);
        EXPECT_EQ(lastRow("audit_log")["action"], "edit_cash_adjustment");
        // An edit is audited under the stored reference, unlike the creation above.
        EXPECT_EQ(lastRow("audit_log")["reference"], stored);
        // New words alone move no money, so nothing is queued for them.
        if (!e.correction) {
            EXPECT_EQ(count("sync_outbox"), outbox);
            continue;
        }
        ASSERT_EQ(count("sync_outbox"), outbox + 1);
        const Json payload = lastPayload();
        EXPECT_EQ(jsonText(withoutKeys(payload, {"event_uuid", "reference", "created_at", "order_time"})), e.correction);
        // Only the prefix with the entry id is fixed; the rest of the reference varies and is not
        // compared.
        EXPECT_EQ(jsonString(payload["reference"]).rfind("CASH-EDIT-1-", 0), 0u);
    }
    // The corrections exist in the outbox alone. Written to the local box as well, they would
    // count the change twice, since the entry itself already holds the new amount.
    EXPECT_EQ(count("cash_entries"), 1);
}

// A customer payment also writes a cash entry, but that one belongs to the payment and may not be
// changed from the cash box.
TEST_F(CashTest, OnlyManualEntriesCanBeEditedAndBadAdjustmentsAreRefused) {
    customerPayment(db(), {.amount = 10, .customerId = kAli});  // cash entry 1
    cashAdjustment(db(), {.amount = 5, .description = "", .type = "صرف"});
    const std::string before = dump();
    expectError<BadState>([&] { editCashAdjustment(db(), {.amount = 5, .id = 1, .type = "صرف"}); },
                          "يمكن تعديل الإيداع أو السحب اليدوي فقط");
    // An id with no entry gets the same message as an entry that is not manual.
    expectError<BadState>([&] { editCashAdjustment(db(), {.amount = 5, .id = 9, .type = "صرف"}); },
                          "يمكن تعديل الإيداع أو السحب اليدوي فقط");
    const std::string bad = "بيانات حركة الصندوق غير صالحة";
    // The first case has a good amount and an unknown type; the others have a valid type and a bad
    // amount.
    struct Case {
        double amount;
        const char* type;
    } cases[] = {{10, "إيداع"}, {0, "قبض"}, {-5, "صرف"}, {std::numeric_limits<double>::infinity(), "قبض"},
                 {std::numeric_limits<double>::quiet_NaN(), "صرف"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        expectError<InvalidArgument>([&] { cashAdjustment(db(), {.amount = c.amount, .type = c.type}); }, bad);
        // Entry 2 is the manual withdrawal made above and could be edited, so the refusal comes
        // from the type or the amount.
        expectError<InvalidArgument>([&] { editCashAdjustment(db(), {.amount = c.amount, .id = 2, .type = c.type}); },
                                     bad);
    }
    EXPECT_EQ(dump(), before);
}

// Expected is the opening balance plus money in less money out: 50 + 150 + 50 - 80 = 170. The
// difference is counted less expected, 165 - 170 = -5, so a shortage is negative.
TEST_F(CashTest, ClosingComparesTheCountWithTheOpeningBalanceAndEveryEntry) {
    db().exec("UPDATE settings SET value = '50' WHERE key = 'opening_balance'");
    // The time "t" is no date, and these entries are counted all the same: the closing sums the
    // whole box and not one day of it.
    insertCashEntry(db(), "قبض", "مبيعات", 150, std::nullopt, std::nullopt, "t");
    insertCashEntry(db(), "قبض", "دفعة عميل", 50, std::nullopt, std::nullopt, "t");
    insertCashEntry(db(), "صرف", "مصروفات", 80, std::nullopt, std::nullopt, "t");
    const Json result = closeCashbox(db(), {.counted = 165, .note = "evening", .userId = 1});
    EXPECT_EQ(jsonText(result), R"({"expected":170.0,"counted":165.0,"difference":-5.0})");

    const Row closing = lastRow("cash_closings");
    EXPECT_EQ(jsonText(withoutKeys(closing, {"id", "created_at", "sync_uuid"})),
              R"({"business_date":"2026-03-14","expected_amount":170.0,"counted_amount":165.0,"difference":-5.0,)"
              R"("note":"evening","user_id":1,"sync_version":1,"sync_state":"pending","origin_device_uuid":null,)"
              R"("deleted_at":null})");
    EXPECT_EQ(count("cash_entries"), 3);  // a closing is a record only
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "close_cashbox");
    EXPECT_EQ(audit["reference"], "CLOSE-1");
    EXPECT_EQ(audit["new_values"], R"({"expected":170.0,"counted":165.0,"difference":-5.0,"note":"evening"})");
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "cash_closing");
    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "closing", "order_time"}));
    EXPECT_EQ(payload["aggregate_uuid"], closing["sync_uuid"]);
    EXPECT_EQ(keysOf(payload["closing"]), eventKeys(db(), "cash_closings", {}));
    EXPECT_FALSE(holdsLocalId(payload));

    // The setting is read as every stored number (Arabic digits too); one that is no number, or
    // none, counts as 0; a count of 0 is a count.
    db().exec("UPDATE settings SET value = ' ٥٠ ' WHERE key = 'opening_balance'");
    // Still 170 after the first closing, because a closing adds no cash entry.
    EXPECT_EQ(closeCashbox(db(), {.counted = 0})["expected"], 170.0);
    // The deletion has to come last, since an UPDATE would find no row after it. Without an
    // opening balance the entries alone give 150 + 50 - 80 = 120.
    for (const char* sql : {"UPDATE settings SET value = 'fifty' WHERE key = 'opening_balance'",
                            "DELETE FROM settings WHERE key = 'opening_balance'"}) {
        db().exec(sql);
        EXPECT_EQ(closeCashbox(db(), {.counted = 0})["expected"], 120.0);
    }

    const std::string before = dump();
    // A negative count is refused, while the 0 used above is accepted.
    for (double counted : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        expectError<InvalidArgument>([&] { closeCashbox(db(), {.counted = counted}); }, "المبلغ المعدود غير صالح");
    }
    EXPECT_EQ(dump(), before);
}

// The money entry points run the same bodies on the database thread.
TEST_F(CashTest, ServiceRunsTheMoneyOperationsOnTheDatabaseThread) {
    addSuppliers();
    // Points the service at the fixture's file, so that db() reads what the service has written.
    AppDatabase::instance().setPathForTesting(path());
    BusinessService& service = BusinessService::instance();
    const Json purchase = wait(service.createPurchase(
        {.items = {Json{{"product_id", kJuice}, {"quantity", 4}, {"cost_price", 1}}}, .paid = 4, .supplierId = kNour}));
    EXPECT_EQ(purchase["total"], 4.0);
    wait(service.returnPurchase({.items = {Json{{"purchase_item_id", 1}, {"quantity", 1}}}, .purchaseId = 1}));
    // The error raised by the operation reaches the caller through wait with its own type. The
    // refused deletion leaves no audit row, which the count at the end relies on.
    EXPECT_THROW(wait(service.deletePurchase({.id = 1})), BadState);
    EXPECT_EQ(wait(service.confirmStocktake({.counts = {Json{{"product_id", kJuice}, {"counted_quantity", 50}}}})), 1);
    const Json payment = wait(service.customerPayment({.amount = 20, .customerId = kAli}));
    wait(service.editCustomerPayment({.amount = 15, .id = jsonInt(payment["ledger_id"]), .note = "n"}));
    wait(service.supplierPayment({.amount = 3, .supplierId = kNour}));
    wait(service.editSupplierPayment({.amount = 2, .id = 3, .note = "n"}));  // after the purchase and the return
    wait(service.customerManualMovement({.amount = 5, .customerId = kAli, .note = "m"}));
    wait(service.supplierManualMovement({.amount = 5, .note = "m", .supplierId = kNour}));
    // Entry 4 is the movement made just before. Ids are fixed here, so another supplier posting
    // placed earlier would shift both this one and the edited payment.
    wait(service.deleteManualMovement({.id = 4, .table = "supplier_ledger"}));
    wait(service.addExpense({.amount = 7, .category = "x", .date = "2026-03-14"}));
    wait(service.editExpense({.amount = 8, .category = "x", .date = "2026-03-14", .id = 1, .note = ""}));
    wait(service.deleteExpense({.id = 1}));
    wait(service.cashAdjustment({.amount = 10, .description = "d", .type = "قبض"}));
    // The id is read through the fixture's own connection, which already sees the deposit because
    // wait returned after it was stored.
    wait(service.editCashAdjustment({.amount = 12, .description = "d", .id = jsonInt(lastRow("cash_entries")["id"]),
                                     .type = "قبض"}));
    const Json closing = wait(service.closeCashbox({.counted = 0}));
    // Put back before the test ends, since the file belongs to the fixture and goes away with it.
    AppDatabase::instance().setPathForTesting(std::nullopt);
    EXPECT_EQ(closing["expected"], 26.0);  // purchase -4, payment +15, supplier -2, movement +5, deposit +12
    EXPECT_EQ(count("audit_log"), 16);     // one per operation that went through
}

}  // namespace
}  // namespace tpos::test
