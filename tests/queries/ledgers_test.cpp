#include "queries/ledgers.h"

#include "queries/document_queries.h"
#include "queries_fixture.h"

namespace tpos::test {
namespace {

class LedgersTest : public QueriesTest {
protected:
    // A sale to Ali of 100 with 30 paid, and a payment of 30 put 20 + 10 against it.
    long long saleWithAllocations() {
        const long long sale = add("sales", {{"customer_id", kAli}, {"customer_name", "Ali"}, {"total", 100},
                                             {"paid", 30}, {"invoice_no", "7"}});
        const long long payment = add("customer_ledger", {{"credit", 30}, {"reference_no", "CP-1"}});
        add("customer_payment_allocations", {{"ledger_id", payment}, {"sale_id", sale}, {"amount", 20}});
        add("customer_payment_allocations", {{"ledger_id", payment}, {"sale_id", sale}, {"amount", 10}});
        return sale;
    }
};

TEST_F(LedgersTest, OutstandingTakesPaidAndAllocationsFromTheTotal) {
    const long long sale = saleWithAllocations();
    const auto listed = sales(db(), 60, "");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_DOUBLE_EQ(jsonDouble(listed[0]["outstanding"]), 40);
    const auto owed = customerSales(db(), kAli);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0]["id"], sale);
    EXPECT_DOUBLE_EQ(jsonDouble(owed[0]["outstanding"]), 40);

    const auto allocations = paymentAllocations(db(), 1);
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[0]["amount"], 20);
    EXPECT_EQ(allocations[1]["amount"], 10);
    EXPECT_EQ(allocations[0]["invoice_no"], "7");
}

// What a return credited (its total less its refund) comes off what a sale or a purchase owes, in
// every list and detail that shows it, never below 0. The sale of 100 with 30 paid and 30 allocated.
TEST_F(LedgersTest, OutstandingCountsWhatReturnsCredited) {
    const long long sale = saleWithAllocations();
    const long long purchase = add("purchases", {{"total", 50}, {"paid", 10}});
    struct Case {
        const char* name;
        const char* table;  // the return's
        double total;
        double refund;
        double sale;  // outstanding after it, and the purchase's
        double purchase;
    };
    const Case cases[] = {
        {"nothing returned", nullptr, 0, 0, 40, 40},
        {"a sale's return of 15 with 5 back in cash", "sale_returns", 15, 5, 30, 40},
        {"and one of 50 with nothing back: not below 0", "sale_returns", 50, 0, 0, 40},
        {"a purchase's return of 15 with 5 refunded by the supplier", "purchase_returns", 15, 5, 0, 30},
        {"and one of 31 refunded 1", "purchase_returns", 31, 1, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.table && k.table == std::string("sale_returns")) {
            add("sale_returns", {{"sale_id", sale}, {"customer_id", kAli}, {"total", k.total}, {"refund_amount", k.refund}});
        } else if (k.table) {
            add("purchase_returns", {{"purchase_id", purchase}, {"total", k.total}, {"refund_amount", k.refund}});
        }
        EXPECT_EQ(jsonDouble(sales(db(), 60, "")[0]["outstanding"]), k.sale);
        EXPECT_EQ(jsonDouble(saleById(db(), sale)->at("outstanding")), k.sale);
        const auto owed = customerSales(db(), kAli);
        EXPECT_EQ(jsonDouble(owed[0]["outstanding"]), k.sale);
        EXPECT_EQ(customerSales(db(), kAli, true).size(), k.sale > 0 ? 1u : 0u);
        EXPECT_EQ(jsonDouble(purchases(db(), 60)[0]["outstanding"]), k.purchase);
        EXPECT_EQ(jsonDouble(purchaseById(db(), purchase)->at("outstanding")), k.purchase);
    }
}

// A payment spread over sales shows them by their numbers (a suffixed one kept in order among
// Arabic words) from its allocations, then the payer's note: the same where it was taken, whose
// stored note names the sales by row ids, and where it was heard, whose note names none. A payment
// whose listed sales took none of it shows the payer's note alone; the stored note stays for its edit.
TEST_F(LedgersTest, ALinkedPaymentsNoteShowsTheSalesNumbersFromItsAllocations) {
    const long long seventh = add("sales", {{"customer_id", kAli}, {"total", 10}, {"invoice_no", "7-a3f0"}});
    const long long twelfth = add("sales", {{"customer_id", kAli}, {"total", 10}, {"invoice_no", "12"}});
    const std::string listed = "مرتبط بالفواتير: " + std::to_string(twelfth) + ", " + std::to_string(seventh);
    const std::string stored = listed + " • نقداً عند الباب";
    const long long taken = add("customer_ledger", {{"credit", 15}, {"reference_no", "CP-1"}, {"note", stored}});
    const long long heard = add("customer_ledger", {{"credit", 15}, {"reference_no", "CP-2"}, {"note", "نقداً عند الباب"}});
    for (const long long payment : {taken, heard}) {
        add("customer_payment_allocations", {{"ledger_id", payment}, {"sale_id", twelfth}, {"amount", 5}});
        add("customer_payment_allocations", {{"ledger_id", payment}, {"sale_id", seventh}, {"amount", 5}});
        add("customer_payment_allocations", {{"ledger_id", payment}, {"sale_id", seventh}, {"amount", 5}});
    }
    add("customer_ledger", {{"credit", 5}, {"reference_no", "CP-3"}, {"note", stored}});
    add("customer_ledger", {{"credit", 5}, {"reference_no", "CP-4"}, {"note", listed}});
    add("customer_ledger", {{"credit", 5}, {"reference_no", "CP-5"}, {"note", "مرتبط بالفواتير: دفعة مقدمة"}});
    const std::string shown = "مرتبط بالفواتير: \u20667-a3f0\u2069, 12 • نقداً عند الباب";

    const std::vector<Row> ledger = customerLedger(db(), kAli);  // newest first
    ASSERT_EQ(ledger.size(), 5u);
    EXPECT_EQ(ledger[4]["note"], stored);
    EXPECT_EQ(ledger[4]["shown_note"], shown);
    EXPECT_EQ(ledger[3]["shown_note"], shown);
    EXPECT_EQ(ledger[2]["shown_note"], "نقداً عند الباب");
    EXPECT_EQ(ledger[1]["shown_note"], "");
    EXPECT_FALSE(ledger[0].contains("shown_note"));  // no list of sales: shown as stored
    const Json statement = partyStatement(db(), PartyLedger::Customer, std::nullopt, kAli, std::nullopt);
    EXPECT_EQ(statement["entries"][4]["shown_note"], shown);
    EXPECT_EQ(statement["entries"][3]["shown_note"], shown);
}

TEST_F(LedgersTest, CustomerSalesLeaveOutCancelledAndPaidWithinTheTolerance) {
    add("sales", {{"customer_id", kAli}, {"total", 50}, {"status", "cancelled"}, {"created_at", "2026-03-11"}});
    const long long almostPaid = add("sales", {{"customer_id", kAli}, {"total", 20}, {"paid", 19.9999995},
                                               {"created_at", "2026-03-12"}});
    const long long owing = add("sales", {{"customer_id", kAli}, {"total", 20}, {"paid", 19.99},
                                          {"created_at", "2026-03-13"}});
    add("sales", {{"customer_id", kSara}, {"total", 5}});

    std::vector<long long> ids;
    for (const Row& r : customerSales(db(), kAli)) ids.push_back(jsonInt(r["id"]));
    EXPECT_EQ(ids, (std::vector<long long>{owing, almostPaid}));
    ids.clear();
    for (const Row& r : customerSales(db(), kAli, true)) ids.push_back(jsonInt(r["id"]));
    EXPECT_EQ(ids, (std::vector<long long>{owing}));
    // The list of every sale keeps the cancelled one.
    EXPECT_EQ(sales(db(), 60, "").size(), 4u);
}

TEST_F(LedgersTest, StatementListsTheNewest300AndTotalsEveryRowInRange) {
    for (int i = 0; i < 450; ++i)
        add("customer_ledger", {{"debit", 2}, {"credit", 1}, {"created_at", "2026-03-10T10:00:00.000"}});
    const Json statement = partyStatement(db(), PartyLedger::Customer, std::nullopt, kAli, std::nullopt);
    ASSERT_EQ(statement["entries"].size(), 300u);
    EXPECT_EQ(statement["entries"][0]["id"], 450);
    EXPECT_EQ(statement["entries"][299]["id"], 151);
    EXPECT_EQ(statement["debit"], 900.0);
    EXPECT_EQ(statement["credit"], 450.0);
    EXPECT_EQ(statement["count"], 450);
    EXPECT_EQ(keysOf(statement), (std::vector<std::string>{"entries", "debit", "credit", "count"}));
}

TEST_F(LedgersTest, StatementDaysRunFromMidnightToTheLastWholeSecond) {
    add("supplier_ledger", {{"debit", 1}, {"created_at", "2026-03-09T23:59:59.999"}});
    add("supplier_ledger", {{"debit", 2}, {"created_at", "2026-03-10T00:00:00.000"}});
    add("supplier_ledger", {{"debit", 4}, {"created_at", "2026-03-10T23:59:59"}});
    add("supplier_ledger", {{"debit", 8}, {"created_at", "2026-03-10T23:59:59.500"}});
    add("supplier_ledger", {{"debit", 16}, {"created_at", "2026-03-10T12:00:00.000"}, {"supplier_id", kHadi}});
    // A day given with a time of day still covers the whole day.
    const Json day = partyStatement(db(), PartyLedger::Supplier, at(2026, 3, 10, 15), kNour, at(2026, 3, 10, 8));
    EXPECT_EQ(day["debit"], 6.0);
    EXPECT_EQ(day["count"], 2);
    EXPECT_EQ(partyStatement(db(), PartyLedger::Supplier, at(2026, 3, 10), kNour, std::nullopt)["debit"], 14.0);
    // Stamped within the last second of the 9th, after its whole second: outside.
    EXPECT_EQ(partyStatement(db(), PartyLedger::Supplier, std::nullopt, kNour, at(2026, 3, 9))["count"], 0);
    // The customer's ledger of the same id is another account.
    const Json none = partyStatement(db(), PartyLedger::Customer, std::nullopt, kNour, std::nullopt);
    EXPECT_TRUE(none["entries"].empty());
    EXPECT_EQ(none["debit"], 0.0);
    EXPECT_EQ(none["count"], 0);
}

TEST_F(LedgersTest, WholeLedgersAreNewestFirst) {
    add("customer_ledger", {{"created_at", "2026-03-01T10:00:00.000"}, {"note", "a"}});
    add("customer_ledger", {{"created_at", "2026-03-05T10:00:00.000"}, {"note", "b"}});
    add("customer_ledger", {{"created_at", "2026-03-03T10:00:00.000"}, {"customer_id", kSara}});
    const auto rows = customerLedger(db(), kAli);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["note"], "b");
    EXPECT_EQ(supplierLedger(db(), kNour).size(), 0u);
}

std::vector<double> runningBalances(const Json& rows) {
    std::vector<double> balances;
    for (const Json& row : rows) balances.push_back(jsonDouble(row["running_balance"]));
    return balances;
}

// The stored balance_after of rows after a corrected one is stale; what the reads give is summed
// on read, in created_at, then id order, from the party's first row.
TEST_F(LedgersTest, RunningBalancesAreSummedOnReadFromThePartysFirstRow) {
    // Ali: a sale of 100 with 40 paid, a sale of 50, a payment of 80 corrected to 50, a sale of 30
    // and a payment of 100. The last two share their time; the payment was written first.
    const std::vector<Json> ali = {
        {{"debit", 100}, {"credit", 40}, {"balance_after", 60}, {"created_at", "2026-03-01T10:00:00.000"}},
        {{"debit", 50}, {"balance_after", 110}, {"created_at", "2026-03-02T10:00:00.000"}},
        {{"credit", 50}, {"balance_after", 30}, {"created_at", "2026-03-03T10:00:00.000"}},
        {{"credit", 100}, {"balance_after", -40}, {"created_at", "2026-03-04T10:00:00.000"}},
        {{"debit", 30}, {"balance_after", 60}, {"created_at", "2026-03-04T10:00:00.000"}},
    };
    for (const Json& row : ali) add("customer_ledger", row);
    EXPECT_EQ(runningBalances(customerLedger(db(), kAli)), (std::vector<double>{-10, -40, 60, 110, 60}));
    // A supplier's account counts credit − debit, to two decimals.
    add("supplier_ledger", {{"credit", 10.004}, {"created_at", "2026-03-01T10:00:00.000"}});
    add("supplier_ledger", {{"debit", 0.001}, {"created_at", "2026-03-02T10:00:00.000"}});
    EXPECT_EQ(runningBalances(supplierLedger(db(), kNour)), (std::vector<double>{10.0, 10.0}));

    // A statement over a range starts from everything before it.
    const Json fromThe3rd = partyStatement(db(), PartyLedger::Customer, at(2026, 3, 3), kAli, std::nullopt);
    EXPECT_EQ(runningBalances(fromThe3rd["entries"]), (std::vector<double>{-10, -40, 60}));
    const Json the2nd = partyStatement(db(), PartyLedger::Customer, at(2026, 3, 2), kAli, at(2026, 3, 2));
    EXPECT_EQ(runningBalances(the2nd["entries"]), (std::vector<double>{110}));
}

TEST_F(LedgersTest, AStatementsRunningBalancesCountTheRowsPastItsList) {
    for (int i = 0; i < 302; ++i) add("customer_ledger", {{"debit", 1}, {"created_at", "2026-03-10T10:00:00.000"}});
    const Json statement = partyStatement(db(), PartyLedger::Customer, std::nullopt, kAli, std::nullopt);
    ASSERT_EQ(statement["entries"].size(), 300u);
    EXPECT_EQ(statement["entries"][0]["running_balance"], 302.0);
    EXPECT_EQ(statement["entries"][299]["running_balance"], 3.0);
}

TEST(LedgerEntryTitle, NamesEachKindOfRow) {
    struct Case {
        Json row;
        std::string title;
    };
    const std::vector<Case> cases = {
        {{{"entry_type", "sale"}, {"reference_no", 1024}}, "فاتورة بيع رقم 1024"},
        {{{"entry_type", "sale"}, {"reference_no", " 12345678 "}}, "فاتورة بيع رقم 12345678"},
        {{{"entry_type", "sale"}, {"reference_no", "123456789"}}, "فاتورة بيع"},
        {{{"entry_type", "sale"}, {"reference_no", "١٠٢٤"}}, "فاتورة بيع"},
        {{{"entry_type", "purchase"}, {"reference_no", "15"}}, "فاتورة شراء رقم 15"},
        {{{"entry_type", "sale"}, {"reference_no", "7-0696"}}, "فاتورة بيع رقم \u20667-0696\u2069"},
        {{{"entry_type", "sale"}, {"reference_no", "7-a3f0"}}, "فاتورة بيع رقم \u20667-a3f0\u2069"},
        {{{"entry_type", "sale"}, {"reference_no", "7-a3f"}}, "فاتورة بيع"},
        {{{"entry_type", "payment"}, {"reference_no", "CP-17"}}, "دفعة"},
        {{{"entry_type", "purchase_return"}, {"reference_no", "PR-1700000000000"}}, "مرتجع شراء"},
        {{{"entry_type", "sale_return"}, {"reference_no", "R-17"}}, "مرتجع بيع"},
        {{{"entry_type", "sale_return"}, {"reference_no", "3"}}, "مرتجع بيع رقم 3"},
        {{{"entry_type", "payment"}, {"reference_no", "5"}, {"note", "نقداً"}}, "دفعة"},
        {{{"entry_type", "opening"}}, "رصيد افتتاحي"},
        {{{"entry_type", "manual"}, {"note", "  تسوية  "}}, "حركة يدوية: تسوية"},
        {{{"entry_type", "manual"}, {"note", nullptr}}, "حركة يدوية"},
        {{{"entry_type", "opening_balance"}, {"note", "رصيد افتتاحي بعد بدء جديد"}}, "رصيد افتتاحي بعد بدء جديد"},
        {{{"entry_type", "opening_balance"}}, "حركة"},
        {{{"entry_type", "Sale"}, {"reference_no", "4"}}, "حركة"},
        {Json::object(), "حركة"},
    };
    for (const Case& c : cases) EXPECT_EQ(ledgerEntryTitle(c.row), c.title) << c.row.dump();
}

}  // namespace
}  // namespace tpos::test
