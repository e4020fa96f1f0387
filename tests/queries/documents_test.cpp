/*
 * Seeds sales, purchases, parties, expenses, cash entries and audit rows in a test database, then
 * checks which rows the read queries return and in what order. Most checks flatten one column of
 * the result with namesOf, so a single comparison covers filter, order and paging together. Rows
 * pile up within a test and later steps update or count the earlier ones, so moving an add can
 * change the ids, totals and positions expected further down.
 */
#include "queries/document_queries.h"

#include "queries_fixture.h"

namespace tpos::test {
namespace {

using DocumentsTest = QueriesTest;

// Turns one column into text so that results of different types compare as string lists. Strings
// are taken as they are and other values are dumped as JSON: a null party becomes "null" and a
// real amount of 4 becomes "4.0". at() throws when the key is absent, so a column dropped from a
// query fails the test instead of passing as empty.
std::vector<std::string> namesOf(const std::vector<Row>& rows, const char* key = "name") {
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.at(key).is_string() ? r.at(key).get<std::string>() : r.at(key).dump());
    return names;
}

TEST_F(DocumentsTest, SalesAndPurchasesSearchAsEachListTypes) {
    add("sales", {{"invoice_no", "101"}, {"customer_name", "Ali Hassan"}, {"created_at", "2026-03-01T10:00:00.000"}});
    add("sales", {{"invoice_no", "102"}, {"customer_name", "Sara"}, {"created_at", "2026-03-02T10:00:00.000"}});
    // The cancelled sale is the newest one and still leads the list below: cancelling does not
    // hide a sale here.
    add("sales", {{"invoice_no", "103"}, {"customer_name", "Ali"}, {"created_at", "2026-03-03T10:00:00.000"},
                  {"status", "cancelled"}});
    EXPECT_EQ(namesOf(sales(db(), 60, ""), "invoice_no"), (std::vector<std::string>{"103", "102", "101"}));
    // A query of nothing but blanks filters nothing, like the empty one above.
    EXPECT_EQ(namesOf(sales(db(), 60, "   "), "invoice_no").size(), 3u);
    EXPECT_EQ(namesOf(sales(db(), 60, "ali"), "invoice_no"), (std::vector<std::string>{"103", "101"}));
    // The sales search keeps the blanks typed around a word. " Hassan" is found inside "Ali
    // Hassan", while " Ali " with both blanks occurs in neither "Ali Hassan" nor "Ali"; trimmed,
    // it would have returned 103 and 101.
    EXPECT_EQ(namesOf(sales(db(), 60, " Hassan"), "invoice_no"), (std::vector<std::string>{"101"}));
    EXPECT_EQ(namesOf(sales(db(), 60, " Ali "), "invoice_no"), (std::vector<std::string>{}));
    // The arguments are limit 1 and offset 1: of 103, 102, 101 the first is skipped and the next
    // one returned.
    EXPECT_EQ(namesOf(sales(db(), 1, "", 1), "invoice_no"), (std::vector<std::string>{"102"}));
    // The text is also looked for in the creation time: "03-02" is part of 2026-03-02.
    EXPECT_EQ(namesOf(sales(db(), 60, "03-02"), "invoice_no"), (std::vector<std::string>{"102"}));

    const long long p1 = add("purchases", {{"supplier_name", "Nour"}, {"created_at", "2026-03-01T10:00:00.000"}});
    add("purchases", {{"supplier_name", "Hadi"}, {"created_at", "2026-03-05T10:00:00.000"}});
    EXPECT_EQ(namesOf(purchases(db(), 60), "supplier_name"), (std::vector<std::string>{"Hadi", "Nour"}));
    // Unlike sales, the purchase search trims its text and ignores case, so " nour " finds Nour.
    EXPECT_EQ(namesOf(purchases(db(), 60, {.query = " nour "}), "supplier_name"), (std::vector<std::string>{"Nour"}));
    EXPECT_EQ(namesOf(purchases(db(), 1, {.offset = 1}), "supplier_name"), (std::vector<std::string>{"Nour"}));
    EXPECT_EQ(namesOf(purchases(db(), 60, {.query = "03-05"}), "supplier_name"), (std::vector<std::string>{"Hadi"}));
    // A purchase is found by its number, as a sale is, never by its row id (another computer's
    // purchase of that number may stand in this row).
    db().exec("UPDATE purchases SET invoice_no = '7' WHERE supplier_name = 'Nour'");
    // The suffix is stored in lower case, and the search below types it in upper case with blanks
    // around it.
    db().exec("UPDATE purchases SET invoice_no = '1-a3f0' WHERE supplier_name = 'Hadi'");
    EXPECT_EQ(namesOf(purchases(db(), 60, {.query = "7"}), "supplier_name"), (std::vector<std::string>{"Nour"}));
    EXPECT_EQ(namesOf(purchases(db(), 60, {.query = " 1-A3F0 "}), "supplier_name"), (std::vector<std::string>{"Hadi"}));
    // As papers printed before showed a suffixed number among Arabic words, its parts turned round.
    db().exec("UPDATE purchases SET invoice_no = '7-8871' WHERE supplier_name = 'Nour'");
    EXPECT_EQ(namesOf(purchases(db(), 60, {.query = "8871-7"}), "supplier_name"), (std::vector<std::string>{"Nour"}));

    // Ids count up from 1 in insertion order, so id 2 is the sale numbered 102.
    EXPECT_EQ((*saleById(db(), 2))["invoice_no"], "102");
    // An unknown id gives an empty optional, not an exception; callers have to test it before
    // dereferencing.
    EXPECT_FALSE(saleById(db(), 99).has_value());
    EXPECT_EQ((*purchaseById(db(), p1))["supplier_name"], "Nour");
    EXPECT_FALSE(purchaseById(db(), 99).has_value());
}

TEST(DocumentNumber, TheStoredNumberKeepsItsOrderAmongArabicWords) {
    // Each case gives a document and its two renderings. U+2066 and U+2069 open and close a
    // left-to-right isolate, which keeps "7-0696" from being shown as "0696-7" inside
    // right-to-left text. A number of digits alone has no parts to swap and goes without them.
    const struct {
        Row document;
        // Expected from documentNumber: the stored invoice_no, or the row's id when the row has no
        // such member, as in the last case, where id 4 gives "4".
        const char* number;
        const char* inText;
    } cases[] = {
        {{{"id", 4}, {"invoice_no", "3"}}, "3", "3"},
        {{{"id", 4}, {"invoice_no", "7-0696"}}, "7-0696", "\u20667-0696\u2069"},  // digits after Arabic words turn round
        {{{"id", 4}, {"invoice_no", "7-a3f0"}}, "7-a3f0", "\u20667-a3f0\u2069"},
        {{{"id", 4}}, "4", "4"},  // a row read without its number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.dump());
        EXPECT_EQ(documentNumber(c.document), QString::fromUtf8(c.number));
        EXPECT_EQ(documentNumberInText(c.document), QString::fromUtf8(c.inText));
    }
}

TEST_F(DocumentsTest, LinesAndWhatCanStillBeReturned) {
    const long long sale = add("sales", {});
    add("sale_items", {{"sale_id", sale}});
    add("sale_items", {{"sale_id", sale}, {"product_id", kWater}});
    // The inner add creates a second sale to own this line, which must stay out of the first
    // sale's two.
    add("sale_items", {{"sale_id", add("sales", {})}});
    EXPECT_EQ(saleItems(db(), sale).size(), 2u);

    const long long purchase = add("purchases", {});
    const long long line = add("purchase_items", {{"purchase_id", purchase}, {"quantity", 10}});
    add("purchase_items", {{"purchase_id", purchase}, {"product_id", kWater}, {"quantity", 10}});
    // Two separate returns take 3 each from the same line, so the query has to sum over returns: 3
    // + 3 = 6 returned and 10 - 6 = 4 still returnable. Joining the returns without grouping would
    // list the line twice and break the size check below.
    for (int i = 0; i < 2; ++i) {
        const long long ret = add("purchase_returns", {{"purchase_id", purchase}});
        add("purchase_return_items", {{"purchase_return_id", ret}, {"purchase_item_id", line}, {"quantity", 3}});
    }
    EXPECT_EQ(purchaseItems(db(), purchase).size(), 2u);
    const auto items = purchaseReturnableItems(db(), purchase);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["returned_quantity"], 6.0);
    EXPECT_EQ(items[0]["returnable_quantity"], 4.0);
    // The second line has no returns. It must still be listed, with 0 returned and its full 10
    // returnable.
    EXPECT_EQ(items[1]["returned_quantity"], 0);
    EXPECT_EQ(items[1]["returnable_quantity"], 10.0);
    // The row keeps its column order, and the computed quantity comes last in it.
    EXPECT_EQ(keysOf(items[0]).back(), "returnable_quantity");
}

TEST_F(DocumentsTest, PartiesAreListedActiveSearchedAndSorted) {
    // Ali owes 500, Sara is 600 in credit: the larger amount first.
    EXPECT_EQ(namesOf(customers(db(), {.sort = "balance_desc"})), (std::vector<std::string>{"Sara", "Ali"}));
    EXPECT_EQ(namesOf(customers(db(), {.sort = "newest"})), (std::vector<std::string>{"Sara", "Ali"}));
    EXPECT_EQ(namesOf(customers(db())), (std::vector<std::string>{"Ali", "Sara"}));
    // Digits cannot match the name "Sara", so the search covers more than the name column.
    EXPECT_EQ(namesOf(customers(db(), {.query = "0791"})), (std::vector<std::string>{"Sara"}));
    EXPECT_EQ(namesOf(customers(db(), {.query = "omar"})), (std::vector<std::string>{}));
    EXPECT_EQ(namesOf(customers(db(), {.limit = 1, .offset = 1})), (std::vector<std::string>{"Sara"}));
    // The lower-case name shows that sorting ignores case: by byte value "adel" would come after
    // "Nour", not before "Hadi".
    db().exec("INSERT INTO suppliers (name, created_at) VALUES ('adel', '2026-01-05')");
    EXPECT_EQ(namesOf(suppliers(db())), (std::vector<std::string>{"adel", "Hadi", "Nour"}));
    EXPECT_EQ(namesOf(suppliers(db(), {.sort = "balance_desc"})), (std::vector<std::string>{"Nour", "Hadi", "adel"}));
}

TEST_F(DocumentsTest, ExpensesAndTheirTotalsByTheDayTheyWereRecorded) {
    // The clock stands at 2026-03-14 09:00.
    add("expenses", {{"amount", 1}, {"created_at", "2026-03-14T08:00:00.000"}, {"expense_date", "2026-01-01"}});
    // Recorded on the 13th but dated the 20th: the totals count it as yesterday's, by created_at.
    add("expenses", {{"amount", 2}, {"created_at", "2026-03-13T20:00:00.000"}, {"expense_date", "2026-03-20"}});
    add("expenses", {{"amount", 4}, {"created_at", "2026-03-01T00:00:00.000"}});
    add("expenses", {{"amount", 8}, {"created_at", "2026-02-28T23:00:00.000"}});
    // The amounts are powers of two, so each sum tells exactly which rows went into it. This
    // inactive 16 must be missing from all of them.
    add("expenses", {{"amount", 16}, {"created_at", "2026-03-14T08:00:00.000"}, {"active", 0}});
    // Today is 1, yesterday 2, the month 1 + 2 + 4 = 7, the range from 28 February to 1 March 4 +
    // 8 = 12, and everything 15.
    EXPECT_EQ(expenseTotals(db(), at(2026, 2, 28, 18), at(2026, 3, 1)),
              (Json{{"today", 1.0}, {"yesterday", 2.0}, {"month", 7.0}, {"range", 12.0}, {"all", 15.0}}));
    // Both ends are widened to whole days. The 4 was recorded at midnight on the 1st, before the
    // noon given as start, and the 2 at 20:00 on the 13th, after the midnight given as end.
    EXPECT_EQ(namesOf(expensesBetween(db(), at(2026, 3, 1, 12), at(2026, 3, 13)), "amount"),
              (std::vector<std::string>{"4.0", "2.0"}));
    // This order does not follow created_at: the 2, dated 20 March, leads although the 1 was
    // recorded after it, and the 1, dated 1 January, comes last. The second argument is an offset,
    // so 3 below leaves just that last row.
    EXPECT_EQ(namesOf(expenses(db(), 0), "amount"), (std::vector<std::string>{"2.0", "8.0", "4.0", "1.0"}));
    EXPECT_EQ(namesOf(expenses(db(), 3), "amount"), (std::vector<std::string>{"1.0"}));

    // On the first of the month, the month is that day and every later one.
    setClockForTesting([] { return at(2026, 3, 1, 9); });
    const Json first = expenseTotals(db(), at(2026, 3, 1), at(2026, 3, 1));
    EXPECT_EQ(first["month"], 7.0);
    EXPECT_EQ(first["today"], 4.0);
    // Yesterday reaches back over the month's edge to 28 February, while that 8 stays out of the
    // month's 7.
    EXPECT_EQ(first["yesterday"], 8.0);
}

TEST_F(DocumentsTest, CashEntriesNameTheirPartyAndAuditRowsTheirUser) {
    add("customer_ledger", {{"reference_no", "CP-1"}});
    // Ledger rows with an empty reference, here and for the supplier below, are bait: a cash entry
    // whose own reference is empty must not pick up their party.
    add("customer_ledger", {{"reference_no", ""}});
    add("supplier_ledger", {{"reference_no", "SP-1"}, {"supplier_id", kHadi}});
    add("supplier_ledger", {{"reference_no", ""}});
    add("cash_entries", {{"reference", "CP-1"}, {"category", "دفعة عميل"}, {"created_at", "2026-03-10T10:00:01.000"}});
    add("cash_entries", {{"reference", "SP-1"}, {"category", "دفعة مورد"}, {"created_at", "2026-03-10T10:00:02.000"}});
    add("cash_entries", {{"reference", ""}, {"created_at", "2026-03-10T10:00:03.000"}});
    add("cash_entries", {{"reference", nullptr}, {"created_at", "2026-03-10T10:00:04.000"}});
    add("cash_entries", {{"reference", "EXP-1"}, {"created_at", "2026-03-10T10:00:05.000"}});
    // Newest first: the unmatched EXP-1, the null and the empty reference have no party, then come
    // Hadi and Ali.
    EXPECT_EQ(namesOf(cashEntries(db(), 0), "party_name"),
              (std::vector<std::string>{"null", "null", "null", "Hadi", "Ali"}));
    EXPECT_EQ(cashEntries(db(), 4).size(), 1u);

    db().exec("INSERT INTO users (id, username, display_name, pin_hash, role, created_at) "
              "VALUES (1, 'owner', 'المالك', '-', 'admin', '2026-01-01')");
    add("audit_log", {{"user_id", 1}, {"created_at", "2026-03-10T10:00:01.000"}});
    add("audit_log", {{"user_id", 2}, {"created_at", "2026-03-10T10:00:02.000"}});
    add("audit_log", {{"created_at", "2026-03-10T10:00:03.000"}});
    // Newest first: the row without a user and the one whose user 2 finds no name both show the
    // system's label; the oldest shows the display name of user 1.
    EXPECT_EQ(namesOf(auditLogs(db()), "user_name"), (std::vector<std::string>{"النظام", "النظام", "المالك"}));

    add("cash_entries", {});
    db().exec("INSERT INTO cash_closings (business_date, expected_amount, counted_amount, difference, created_at) "
              "VALUES ('2026-03-01', 1, 1, 0, '2026-03-01T20:00'), ('2026-03-02', 1, 1, 0, '2026-03-02T20:00')");
    EXPECT_EQ(namesOf(cashClosings(db()), "business_date"), (std::vector<std::string>{"2026-03-02", "2026-03-01"}));
}

// Sale 1 went to Ali on credit while purchase 1 came from Nour; sale 2 was a cash sale with no
// customer while purchase 2 came from Hadi. Each entry takes its party from its own kind's ledger.
TEST_F(DocumentsTest, ACashEntryIsTitledOnlyByAPartyOfItsOwnKind) {
    // Reference "1" stands in both ledgers, so matching on the reference alone could name Nour on
    // a sale. The entry's category has to pick the ledger.
    add("customer_ledger", {{"reference_no", "1"}, {"customer_id", kAli}});
    add("customer_ledger", {{"reference_no", "CP-9"}, {"customer_id", kSara}});
    add("supplier_ledger", {{"reference_no", "1"}, {"supplier_id", kNour}});
    add("supplier_ledger", {{"reference_no", "2"}, {"supplier_id", kHadi}});
    struct Case {
        const char* category;
        const char* reference;
        // JSON null where the entry must stay without a party.
        Json party;
    };
    const std::vector<Case> cases = {
        {"مبيعات", "1", "Ali"},          {"مبيعات", "2", nullptr},         {"مرتجع مبيعات", "1", "Ali"},
        {"دفعة عميل", "CP-9", "Sara"},    {"حركة حساب عميل", "1", "Ali"},   {"مشتريات", "1", "Nour"},
        {"مشتريات", "CP-9", nullptr},     {"مرتجع مشتريات", "2", "Hadi"},   {"دفعة مورد", "2", "Hadi"},
        {"مصروفات", "1", nullptr},        {"إيداع يدوي", "2", nullptr},     {"سحب يدوي", "1", nullptr},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The seconds are padded to two digits because created_at sorts as text: without the zero,
        // "10" would come before "9".
        add("cash_entries", {{"category", cases[i].category}, {"reference", cases[i].reference},
                             {"created_at", "2026-03-10T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)}});
    }
    const std::vector<Row> entries = cashEntries(db(), 0);
    // Also catches an entry listed twice because its reference matched more than one ledger row.
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // Entries come newest first and the cases were added oldest first, so with 12 cases, case
        // 0 is at index 11.
        const Row& entry = entries[cases.size() - 1 - i];
        EXPECT_EQ(entry["party_name"], cases[i].party) << cases[i].category << " " << cases[i].reference;
    }
}

}  // namespace
}  // namespace tpos::test
