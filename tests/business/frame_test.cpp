/*
 * Checks the small helpers that the business operations share, then the asynchronous service built
 * on top of them. The first tests call rounding, payload filtering and audit writing directly and
 * compare exact results. The later ones point the AppDatabase singleton at the fixture's file,
 * wait for each service call, and clear that path before counting through the fixture's own
 * connection. The audit row count then shows which operations were stored.
 */
#include "business/business_frame.h"
#include "business/business_service.h"
#include "business_fixture.h"
#include "common/errors.h"
#include "database/app_database.h"

namespace tpos::test {
namespace {

TEST(BusinessFrame, RoundsToCentsHalvesAwayFromZero) {
    // 0.625 and 0.125 are exact in binary, so they are true ties and must move away from zero.
    // 12.344999 lies just under a tie and must not be nudged up to 12.35.
    struct Case {
        double in, out;
    } cases[] = {{0.625, 0.63}, {-0.625, -0.63}, {2.5, 2.5}, {0.125, 0.13}, {1.005, 1.0},  // 1.005 is below 1.005
                 {12.344999, 12.34}, {-0.004, 0}, {99.9999995, 100}};
    for (const Case& c : cases) EXPECT_EQ(roundMoney(c.in), c.out) << c.in;
}

TEST(BusinessFrame, FinancialRowPayloadDropsLocalIdsAndSyncState) {
    const Json row = {{"id", 3},          {"invoice_no", "7"}, {"customer_id", 1}, {"customer_name", "Ali"},
                      {"user_id", 2},     {"sync_uuid", "u"},  {"sync_version", 2}, {"sync_state", "pending"},
                      {"deleted_at", nullptr}};
    // Comparing the text rather than the parsed object also pins the key order, and shows that a
    // null deleted_at is sent instead of being dropped.
    EXPECT_EQ(jsonText(_financialRowPayload(row)),
              R"({"invoice_no":"7","customer_name":"Ali","sync_uuid":"u","sync_version":2,"deleted_at":null})");
}

TEST_F(BusinessTest, AuditRowStoresValuesAsJsonTextAndNullAsNull) {
    _audit(db(), std::nullopt, "create_sale", "sale", 9, std::nullopt, nullptr, Json{{"total", 20.0}}, "t");
    _audit(db(), 2, "edit_sale", "sale", 9, std::string("9"), Json{{"a", "ب"}}, nullptr, "t", std::string("assistant"));
    const auto rows = db().rows("SELECT user_id, action, entity_type, entity_id, reference, old_values, new_values, "
                                "source, created_at FROM audit_log ORDER BY id");
    // new_values is a JSON string holding JSON, hence the escaped quotes, and 20.0 keeps its
    // decimal. A missing old value must be an SQL null, not the text "null".
    EXPECT_EQ(jsonText(rows[0]), R"({"user_id":null,"action":"create_sale","entity_type":"sale","entity_id":9,)"
                                 R"("reference":null,"old_values":null,"new_values":"{\"total\":20.0}",)"
                                 R"("source":null,"created_at":"t"})");
    EXPECT_EQ(rows[1]["old_values"], R"({"a":"ب"})");
    EXPECT_EQ(rows[1]["source"], "assistant");
}

// The async entry points run the same bodies on the database thread.
TEST_F(BusinessTest, ServiceRunsOperationsOnTheDatabaseThread) {
    AppDatabase::instance().setPathForTesting(path());
    const Json sale = wait(BusinessService::instance().saveSale(
        {.items = {Json{{"product_id", kJuice}, {"cart_quantity", 2}}}, .paid = 5, .priceMode = "retail"}));
    EXPECT_EQ(sale["total"], 5.0);
    // The error raised by the operation has to reach the caller through wait with its type intact.
    EXPECT_THROW(wait(BusinessService::instance().deleteSale({.id = 42})), BadState);
    const long long product = wait(BusinessService::instance().saveProduct({.product = {{"name", "new"}}}));
    wait(BusinessService::instance().archiveProduct({.id = product}));
    const long long party = wait(BusinessService::instance().saveParty({.party = {{"name", "P"}}, .type = "supplier"}));
    wait(BusinessService::instance().archiveParty({.id = party, .type = "supplier"}));
    // The sale's id also serves as the line's id, which works only while the two coincide, as they
    // do for this one-line sale.
    const Json ret = wait(BusinessService::instance().returnSale(
        {.items = {Json{{"sale_item_id", jsonInt(sale["id"])}, {"quantity", 1}}}, .saleId = jsonInt(sale["id"])}));
    EXPECT_EQ(ret["total"], 2.5);
    AppDatabase::instance().setPathForTesting(std::nullopt);
    // One row each for the sale, product save, product archive, party save, party archive and
    // return; the refused deletion adds none.
    EXPECT_EQ(count("audit_log"), 6);
}

// An operation the database refuses fails alone: the next good operation through the same cached
// statements is stored.
TEST_F(BusinessTest, RefusedOperationDoesNotFailTheNextOne) {
    AppDatabase::instance().setPathForTesting(path());
    BusinessService& service = BusinessService::instance();
    // Sara renamed onto Ali's active name is refused by the unique index; then to a free name.
    EXPECT_THROW(wait(service.saveParty({.party = {{"name", "Ali"}}, .type = "customer", .id = kSara})),
                 std::exception);
    EXPECT_EQ(wait(service.saveParty({.party = {{"name", "Mona"}}, .type = "customer", .id = kSara})), kSara);
    // A payment to a customer that does not exist, then a good one.
    EXPECT_THROW(wait(service.customerPayment({.amount = 5, .customerId = 99})), std::exception);
    const Json payment = wait(service.customerPayment({.amount = 5, .customerId = kAli}));
    AppDatabase::instance().setPathForTesting(std::nullopt);
    EXPECT_EQ(db().value("SELECT name FROM customers WHERE id = ?", {kSara}), "Mona");
    EXPECT_EQ(db().value("SELECT customer_id FROM customer_ledger WHERE id = ?", {jsonInt(payment["ledger_id"])}), kAli);
    // The rename to Mona and Ali's payment; neither refused call leaves an audit row.
    EXPECT_EQ(count("audit_log"), 2);
}

}  // namespace
}  // namespace tpos::test
