/*
 * Runs deleteSection on the fixture's shop database and checks, through row counts and query
 * results as JSON text, which rows go and which stay. The sections depend on one another:
 * customers are refused while sales stand, suppliers while purchases stand, and products while
 * either does, so the longer tests delete in that order. After sales or purchases go, the stored
 * balances must match the ledger rows that remain. The two widest sections differ in what they
 * spare: a fresh start keeps products and turns balances into opening entries, while the wipe of
 * all business data leaves a few settings and the assistant's tables.
 */
#include "business/payments.h"
#include "common/errors.h"
#include "common/time_text.h"
#include "database/data_sections.h"
#include "database/settings_store.h"
#include "files_fixture.h"

using namespace tpos;

namespace {

class SectionsTest : public test::FilesTest {
protected:
    // The table name is joined into the SQL because a placeholder can stand only for a value; the
    // id is bound.
    double balance(const char* table, long long id) {
        return jsonDouble(db().value(std::string("SELECT balance FROM ") + table + " WHERE id = ?", {id}));
    }
    // Gives the whole result as one JSON text, so a comparison covers column names, values, row
    // count and row order. Queries that can return several rows need an ORDER BY to compare
    // reliably.
    std::string column(const std::string& sql) { return jsonText(db().rows(sql)); }
};

TEST_F(SectionsTest, RefusalsAndUnknownSectionsDeleteNothing) {
    // Taken before the refused calls and compared after the last of them, so a deletion that began
    // and then threw would show up.
    const std::string before = dump();
    test::expectError<BadState>([&] { deleteSection(db(), "customers"); },
                                "احذف بيانات المبيعات أولاً لأن هناك فواتير مرتبطة بالعملاء");
    test::expectError<BadState>([&] { deleteSection(db(), "suppliers"); },
                                "احذف بيانات المشتريات أولاً لأن هناك فواتير مرتبطة بالموردين");
    test::expectError<BadState>([&] { deleteSection(db(), "products"); },
                                "احذف بيانات البيع والشراء أولاً لأن هناك فواتير مرتبطة بالمنتجات");
    // Section names must match exactly: an empty name, a capital letter and a trailing space are
    // refused, and "all" does not stand for "all_business_data".
    for (const char* unknown : {"", "Sales", "all", "sales "}) {
        test::expectError<InvalidArgument>([&] { deleteSection(db(), unknown); }, "قسم حذف غير صالح");
    }
    EXPECT_EQ(dump(), before);
}

TEST_F(SectionsTest, SalesGoWithTheirAllocationsAndTheBalancesFollowWhatRemains) {
    // Stock and price layers are read before the deletion because removing sales must not put the
    // sold quantities back: both texts have to come out identical afterwards.
    const std::string stock = column("SELECT id, quantity FROM products ORDER BY id");
    const std::string layers = column("SELECT * FROM product_price_lots ORDER BY id");
    // Counts the cash entries outside the two sales categories; this is the number the table must
    // hold once the sales are gone.
    const long long otherCash = jsonInt(db().value("SELECT COUNT(*) FROM cash_entries WHERE category NOT IN ('مبيعات', 'مرتجع مبيعات')"));
    deleteSection(db(), "sales");
    for (const char* table : {"sales", "sale_items", "sale_returns", "sale_return_items", "customer_payment_allocations"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // With the invoice and return rows gone, one credit of 20 is left, so the balance checked next
    // is 0 - 20 = -20.
    EXPECT_EQ(column("SELECT entry_type, credit FROM customer_ledger"), R"([{"entry_type":"payment","credit":20.0}])");
    EXPECT_EQ(balance("customers", kAli), -20);  // the payment alone remains
    EXPECT_EQ(balance("customers", 2), 0);
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM inventory_movements WHERE reference_type IN ('sale', 'sale_return')")), 0);
    // Guards against clearing the whole table: movements that came from something other than sales
    // or their returns must survive.
    EXPECT_GT(count("inventory_movements"), 0);
    EXPECT_EQ(count("cash_entries"), otherCash);
    EXPECT_EQ(column("SELECT id, quantity FROM products ORDER BY id"), stock);
    EXPECT_EQ(column("SELECT * FROM product_price_lots ORDER BY id"), layers);

    // Then customers may go, with their ledgers.
    deleteSection(db(), "customers");
    EXPECT_EQ(count("customers") + count("customer_ledger"), 0);
}

TEST_F(SectionsTest, PurchasesKeepTheirPriceLayersWithoutTheLineAndThenProductsMayGo) {
    // Posted before the purchases go, so the supplier's ledger has a row that outlives them and
    // the recomputed balance is 0 - 5 = -5.
    supplierPayment(db(), {.amount = 5, .supplierId = kNour});
    // Without at least one layer tied to a purchase line, the zero count after the deletion would
    // prove nothing.
    ASSERT_GT(jsonInt(db().value("SELECT COUNT(*) FROM product_price_lots WHERE purchase_item_id IS NOT NULL")), 0);
    const long long layers = count("product_price_lots");
    deleteSection(db(), "purchases");
    for (const char* table : {"purchases", "purchase_items", "purchase_returns", "purchase_return_items"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // The same number of layers with no purchase_item_id left means the link was cleared and the
    // rows were kept.
    EXPECT_EQ(count("product_price_lots"), layers);
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM product_price_lots WHERE purchase_item_id IS NOT NULL")), 0);
    EXPECT_EQ(balance("suppliers", kNour), -5);  // the payment of 5 alone remains: the shop paid ahead
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM cash_entries WHERE category IN ('مشتريات', 'مرتجع مشتريات')")), 0);

    deleteSection(db(), "suppliers");
    EXPECT_EQ(count("suppliers") + count("supplier_ledger"), 0);

    // A taught alias and a packaging level no longer stand in the products' way.
    deleteSection(db(), "sales");
    // Products can go only now that both purchases and sales are deleted. The sum shows that at
    // least one of these tables still has rows for the deletion to remove.
    ASSERT_GT(count("product_aliases") + count("product_packaging"), 0);
    deleteSection(db(), "products");
    for (const char* table : {"products", "product_aliases", "product_packaging", "product_price_lots",
                              "inventory_movements", "stocktakes", "stocktake_items"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // The correction outlives the products, although the aliases are deleted with them.
    EXPECT_EQ(count("assistant_corrections"), 1);
}

TEST_F(SectionsTest, ExpensesAndCashTakeOnlyTheirOwnCashEntries) {
    // Reads the table afresh at each call, so the same query shows the entries left after each of
    // the two deletions.
    const auto entries = [&] { return column("SELECT category FROM cash_entries ORDER BY id"); };
    deleteSection(db(), "expenses");
    EXPECT_EQ(count("expenses"), 0);
    EXPECT_EQ(entries(), R"([{"category":"مبيعات"},{"category":"مبيعات"},{"category":"دفعة عميل"},{"category":"إيداع يدوي"}])");
    deleteSection(db(), "cash");
    // Only the manual deposit leaves with the cash section; entries made by sales and by a
    // customer's payment belong to other sections and stay.
    EXPECT_EQ(entries(), R"([{"category":"مبيعات"},{"category":"مبيعات"},{"category":"دفعة عميل"}])");
    EXPECT_EQ(count("cash_closings"), 0);
}

TEST_F(SectionsTest, AFreshStartKeepsTheBalancesAsOpeningEntries) {
    // Written straight to the balance columns with no ledger rows behind them, so the opening
    // entries below must come from the stored balance.
    db().exec("UPDATE customers SET balance = 12.5 WHERE id = 1");
    db().exec("UPDATE suppliers SET balance = -3 WHERE id = 2");
    db().exec("UPDATE settings SET value = '250' WHERE key = 'opening_balance'");
    const long long products = count("products");
    // The clock is fixed before the deletion so that created_at can be compared as exact text.
    setClockForTesting([] { return TimePoint(std::chrono::sys_days{std::chrono::March / 20 / 2026}); });
    deleteSection(db(), "fresh_start");
    for (const char* table : {"sales", "purchases", "stocktakes", "expenses", "cash_entries", "cash_closings",
                              "financial_reconciliations", "sync_outbox", "audit_log", "product_price_lots"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_EQ(column("SELECT customer_id, entry_type, reference_type, reference_id, reference_no, debit, credit, "
                     "balance_after, note, created_at FROM customer_ledger"),
              R"([{"customer_id":1,"entry_type":"opening_balance","reference_type":"opening_balance","reference_id":1,)"
              R"("reference_no":"OPEN-C-1","debit":12.5,"credit":0.0,"balance_after":12.5,)"
              R"("note":"رصيد افتتاحي بعد بدء جديد","created_at":"2026-03-20T00:00:00.000"}])");
    // Suppliers mirror customers: a positive balance becomes a credit (13.5) and a negative one a
    // debit (-3 gives 3), while balance_after keeps the sign.
    EXPECT_EQ(column("SELECT supplier_id, reference_no, debit, credit, balance_after FROM supplier_ledger ORDER BY id"),
              R"([{"supplier_id":1,"reference_no":"OPEN-S-1","debit":0.0,"credit":13.5,"balance_after":13.5},)"
              R"({"supplier_id":2,"reference_no":"OPEN-S-2","debit":3.0,"credit":0.0,"balance_after":-3.0}])");
    EXPECT_EQ(balance("customers", kAli), 12.5);
    // Products keep their rows, but their stock drops to zero along with the price layers.
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM products WHERE quantity <> 0")), 0);
    EXPECT_EQ(count("products"), products);
    // The setting holds its value alone, and nothing is queued for the other devices.
    EXPECT_EQ(column("SELECT value, sync_uuid, updated_at FROM settings WHERE key = 'opening_balance'"),
              R"([{"value":"0","sync_uuid":null,"updated_at":null}])");
}

TEST_F(SectionsTest, AllBusinessDataKeepsOnlyThisComputersSettingsAndTheAssistantsNotes) {
    // Gives sync_metadata a row, so its zero count below shows a deletion.
    db().exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES ('cursor', '42', 'now')");
    // Read beforehand because its value is not fixed here; it is spliced into the expected text to
    // show that it survives unchanged.
    const std::string clock = readSetting(db(), "order_clock");
    ASSERT_FALSE(clock.empty());
    deleteSection(db(), "all_business_data");
    for (const char* table : {"customers", "suppliers", "products", "categories", "units", "warehouses", "users",
                              "sales", "sync_outbox", "sync_metadata", "product_aliases", "product_packaging"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // This computer's clock against the platform's stays too, whatever it read.
    EXPECT_EQ(column("SELECT key FROM settings WHERE key = 'platform_clock'"), R"([{"key":"platform_clock"}])");
    // The full list is compared, so a setting that should have gone fails the test just as a lost
    // one does.
    EXPECT_EQ(column("SELECT key, value FROM settings WHERE key <> 'platform_clock' ORDER BY key"),
              R"([{"key":"last_auto_backup","value":"x"},{"key":"lock_enabled","value":"1"},)"
              R"({"key":"order_clock","value":")" + clock + R"("},{"key":"printer_address","value":"10.0.0.5"}])");
    for (const char* table : {"assistant_corrections", "assistant_drafts", "assistant_operations"}) {
        EXPECT_EQ(count(table), 1) << table;
    }
}

}  // namespace
