// The kept ledger sums against the ledgers themselves: after every operation that writes a
// ledger, a party's running balance starts from exactly what SUM over its rows gives.
#include <functional>

#include "business/party_ledgers.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "database/ledger_sums.h"

namespace tpos::test {
namespace {

class LedgerSumsTest : public BusinessTest {
protected:
    void SetUp() override {
        BusinessTest::SetUp();
        addSuppliers();
    }

    // Every party: the kept sum is SUM's double, and the party's balance is that sum rounded.
    void expectSumsMatch(const std::string& step) {
        for (long long id = 1; id <= 3; ++id) {
            const double customerSum = jsonDouble(db().value(
                "SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?", {id}));
            const double supplierSum = jsonDouble(db().value(
                "SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_ledger WHERE supplier_id = ?", {id}));
            EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, id), customerSum) << step << ", customer " << id;
            EXPECT_EQ(ledgerSum(db(), LedgerSide::Supplier, id), supplierSum) << step << ", supplier " << id;
            EXPECT_EQ(balance("customers", id), roundMoney(customerSum)) << step << ", customer " << id;
            EXPECT_EQ(balance("suppliers", id), roundMoney(supplierSum)) << step << ", supplier " << id;
        }
    }

    Json sell(long long customer, double paid, std::optional<long long> saleId = std::nullopt) {
        return saveSale(db(), {.customerId = customer,
                               .customerName = "Ali",
                               .items = {Json{{"product_id", kJuice}, {"cart_quantity", 3}, {"price", 3.3}},
                                         Json{{"product_id", kWater}, {"cart_quantity", 1}}},
                               .paid = paid,
                               .paymentMethod = "آجل",
                               .priceMode = "retail",
                               .userId = 1,
                               .saleId = saleId});
    }

    Json buy(double paid, std::optional<long long> purchaseId = std::nullopt) {
        return createPurchase(db(), {.items = {Json{{"product_id", kJuice}, {"quantity", 7}, {"cost_price", 1.1}}},
                                     .paid = paid,
                                     .supplierId = kNour,
                                     .userId = 1,
                                     .purchaseId = purchaseId});
    }
};

// Each operation of the business that writes a ledger, one after another on the same parties,
// with amounts whose sums carry binary noise (0.1, 0.2, 9.9 ...).
TEST_F(LedgerSumsTest, KeptSumsFollowEveryOperationThatWritesALedger) {
    expectSumsMatch("start");
    long long payment = 0;
    long long supplierPaymentId = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"credit sale", [&] { sell(kAli, 0.1); }},
        {"second credit sale", [&] { sell(kAli, 0.2); }},
        {"sale to another customer", [&] { sell(kSara, 9.9); }},
        {"payment allocated to both sales",
         [&] {
             const Json result = customerPayment(db(), {.amount = 20.3, .customerId = kAli, .saleIds = {1, 2}});
             payment = jsonInt(result["ledger_id"]);
         }},
        {"payment edited",
         [&] { editCustomerPayment(db(), {.amount = 12.7, .id = payment, .note = "x", .saleIds = {2}}); }},
        {"manual movement", [&] { customerManualMovement(db(), {.amount = 0.3, .customerId = kAli, .debit = true}); }},
        {"manual movement deleted",
         [&] {
             deleteManualMovement(db(), {.id = jsonInt(lastRow("customer_ledger")["id"]), .table = "customer_ledger"});
         }},
        {"sale edited", [&] { sell(kAli, 1.1, 1); }},
        {"sale moved to another customer", [&] { sell(kSara, 0.7, 2); }},
        {"sale returned",
         [&] {
             const Json line = db().value("SELECT MIN(id) FROM sale_items WHERE sale_id = 2");
             returnSale(db(), {.items = {Json{{"sale_item_id", line}, {"quantity", 1}}}, .refund = 0.4, .saleId = 2});
         }},
        {"sale deleted", [&] { deleteSale(db(), {.id = 1}); }},
        {"purchase", [&] { buy(0.1); }},
        {"second purchase", [&] { buy(2.2); }},
        {"supplier payment",
         [&] {
             supplierPayment(db(), {.amount = 3.3, .supplierId = kNour});
             supplierPaymentId = jsonInt(lastRow("supplier_ledger")["id"]);
         }},
        {"supplier payment edited",
         [&] { editSupplierPayment(db(), {.amount = 1.9, .id = supplierPaymentId, .note = ""}); }},
        {"supplier movement", [&] { supplierManualMovement(db(), {.amount = 0.6, .credit = true, .supplierId = kNour}); }},
        {"purchase returned",
         [&] {
             returnPurchase(db(),
                            {.items = {Json{{"purchase_item_id", 2}, {"quantity", 2}}}, .purchaseId = 2, .refund = 0.2});
         }},
        {"purchase edited", [&] { buy(0.5, 1); }},
        {"purchase deleted", [&] { deletePurchase(db(), {.id = 1}); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        expectSumsMatch(name);
    }
    EXPECT_EQ(count("customer_ledger"), 4);
    EXPECT_EQ(count("supplier_ledger"), 4);
}

// Rows that SUM does not add last (dated before others, or of the same time with a higher id),
// rows written by plain statements and rows of another connection all leave the sum SUM gives.
TEST_F(LedgerSumsTest, RowsOutOfOrderAndOtherWritersAreCounted) {
    const auto entry = [&](double debit, const char* at) {
        _customerEntry(db(), kAli, "manual", 1, "CM", debit, 0, at);
    };
    const auto sumNow = [&] {
        return jsonDouble(
            db().value("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = 1"));
    };
    // (0.1 + 0.6) + 0.2 is 0.8999999999999999, (0.1 + 0.2) + 0.6 is 0.9: the order counts.
    entry(0.1, "t1");
    entry(0.6, "t3");
    entry(0.2, "t2");
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());
    EXPECT_EQ(sumNow(), 0.9);
    entry(1e-9, "t3");  // the same time as a row before it: added last
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());

    // Rows of one time are added in id order, whatever order they were written in.
    const auto plainRow = [&](long long id, long long customer, double debit) {
        db().exec("INSERT INTO customer_ledger (id, customer_id, entry_type, reference_type, debit, credit, "
                  "balance_after, created_at) VALUES (?, ?, 'manual', 'manual', ?, 0, 0, 't9')",
                  {id, customer, debit});
    };
    plainRow(800, kSara, 0.1);
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kSara), 0.1);
    plainRow(1000, kSara, 0.6);
    plainRow(900, kSara, 0.2);
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kSara), 0.9);
    plainRow(1100, kAli, 0.7);
    plainRow(1050, kAli, 0.1);
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());
    db().exec("INSERT OR REPLACE INTO customer_ledger (id, customer_id, entry_type, reference_type, debit, credit, "
              "balance_after, created_at) VALUES (1100, 1, 'manual', 'manual', 5, 0, 0, 't9')");
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());
    db().exec("UPDATE customer_ledger SET debit = 2 WHERE id = 1050");
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());
    db().exec("UPDATE customer_ledger SET customer_id = 2 WHERE id = 1050");
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kSara), 0.9 + 2);

    // A transaction rolled back takes its change of the kept sum back with everything else.
    const double before = ledgerSum(db(), LedgerSide::Customer, kAli);
    {
        Transaction tx(db());
        entry(40, "t99");
    }  // rolled back
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), before);
    EXPECT_EQ(before, sumNow());

    // Another connection's commit is seen.
    {
        Db other(path());
        other.exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, debit, credit, balance_after, "
                   "created_at) VALUES (1, 'manual', 'manual', 100, 0, 0, 't99')");
    }
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), sumNow());
    EXPECT_EQ(ledgerSum(db(), LedgerSide::Customer, kAli), before + 100);
}

// The sum walks the party's rows through its (party, created_at) index: the order the kept
// sums reproduce.
TEST_F(LedgerSumsTest, SumReadsTheLedgerThroughThePartyIndex) {
    for (const auto& [table, party, index] :
         {std::tuple{"customer_ledger", "customer_id", "idx_customer_ledger_customer"},
          std::tuple{"supplier_ledger", "supplier_id", "idx_supplier_ledger_supplier"}}) {
        const auto plan = db().rows(std::string("EXPLAIN QUERY PLAN SELECT COALESCE(SUM(debit - credit), 0) FROM ") +
                                        table + " WHERE " + party + " = ?",
                                    {1});
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_NE(jsonString(plan[0]["detail"]).find(std::string("USING INDEX ") + index + " (" + party + "=?)"),
                  std::string::npos)
            << jsonString(plan[0]["detail"]);
    }
}

}  // namespace
}  // namespace tpos::test
