/*
 * Exercises payments and manual account movements of customers and suppliers against a fresh shop
 * database per test. A customer payment writes a ledger row, the new balance, a cash entry, an
 * audit row and one queued event, and is then spread over the sales it names. Edits and deletions
 * find the posting again by its ledger id, correct those same records and queue an event of their
 * own. Two tests write ledger rows directly and call the settling step alone, to fix the order in
 * which payments take a sale. Refused calls are checked by comparing a dump of the database taken
 * before with one taken after.
 */
#include <limits>

#include "business/allocations.h"
#include "business/event_times.h"
#include "business/payments.h"
#include "business_fixture.h"
#include "common/errors.h"
#include "common/time_text.h"

namespace tpos::test {
namespace {

// The sales are inserted by plain SQL, so they leave no ledger row and no queued event. The tests
// rely on this: balances start at 0, the first payment gets ledger id 1, and the tables can be
// counted from zero.
class PaymentsTest : public BusinessTest {
protected:
    // Open credit sales: 3 of Ali with 100 outstanding, 7 of Ali with 30 (50 less 20 paid), 5 of
    // Sara with 40.
    void SetUp() override {
        // The base fixture comes first because the database and the customers Ali and Sara must
        // exist before sales can name them. The suppliers are needed too, since a supplier payment
        // to a party without a row is refused.
        BusinessTest::SetUp();
        addSuppliers();
        // What a sale owes is its total less what was paid, so sale 7 owes 50 - 20 = 30. The ids
        // have gaps and alternate between customers, so a test can name a sale of another customer
        // or one that does not exist.
        db().script(R"SQL(
INSERT INTO sales (id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at, sync_uuid) VALUES
  (3, '3', 1, 'Ali', 100, 0, 'آجل', '2026-03-01T10:00:00.000', 'uuid-sale-3'),
  (5, '5', 2, 'Sara', 40, 0, 'آجل', '2026-03-02T10:00:00.000', 'uuid-sale-5'),
  (7, '7', 1, 'Ali', 50, 20, 'آجل', '2026-03-03T10:00:00.000', 'uuid-sale-7');
)SQL");
    }
    // Ordered by row id, so the text shows the order in which the sales were served as well as the
    // amounts. Comparing it as one string also catches a row too many.
    std::string allocations() {
        return jsonText(db().rows("SELECT ledger_id, sale_id, amount FROM customer_payment_allocations ORDER BY id"));
    }
};

// Sale 7 is named before the older sale 3, so the result tells the order given apart from an order
// by date or id.
TEST_F(PaymentsTest, CustomerPaymentAllocatesInTheGivenOrderAndPostsOnce) {
    const Json result = customerPayment(
        db(), {.amount = 100, .customerId = kAli, .userId = 1, .saleIds = {7, 3}, .auditSource = "AI/MCP"});
    const Row ledger = lastRow("customer_ledger");
    const std::string reference = jsonString(ledger["reference_no"]);
    // Searching backwards from position 0 can match only at the start, so this is a test of the
    // prefix. The rest of the reference depends on the clock and is read back from the row.
    EXPECT_EQ(reference.rfind("CP-", 0), 0u);
    EXPECT_EQ(jsonText(result),
              R"({"customer_id":1,"amount":100.0,"reference":")" + reference + R"(","ledger_id":1})");

    // 100 is spread as 30 to sale 7, all it owes, and the remaining 70 to sale 3, which still owes
    // 30 afterwards.
    EXPECT_EQ(allocations(), R"([{"ledger_id":1,"sale_id":7,"amount":30.0},{"ledger_id":1,"sale_id":3,"amount":70.0}])");
    ASSERT_EQ(count("customer_ledger"), 1);
    // Generated values and sync columns are taken out, as they differ from run to run or are
    // checked below. What is left is compared as text, so a new ledger column makes this fail
    // until it is listed on one side or the other.
    EXPECT_EQ(jsonText(withoutKeys(ledger, {"id", "created_at", "sync_uuid", "sync_version", "sync_state",
                                            "origin_device_uuid", "deleted_at", "event_uuid", "version_order_time",
                                            "version_event_uuid"})),
              R"({"customer_id":1,"entry_type":"payment","reference_type":"payment","reference_id":0,)"
              R"("reference_no":")" + reference + R"(","debit":0.0,"credit":100.0,"balance_after":-100.0,)"
              R"("note":"مرتبط بالفواتير: 7, 3","sale_uuids":"[\"uuid-sale-7\",\"uuid-sale-3\"]",)"
              R"("spread_order_time":null,"spread_event_uuid":null})");
    // A credit lowers the balance: 0 - 100. The open sales of the fixture do not count here
    // because they were never posted to the ledger.
    EXPECT_EQ(balance("customers", kAli), -100);
    ASSERT_EQ(count("cash_entries"), 1);
    EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description, reference, sync_uuid FROM cash_entries")),
              R"({"type":"قبض","category":"دفعة عميل","amount":100.0,"description":"دفعة من عميل","reference":")" +
                  reference + R"(","sync_uuid":null})");

    ASSERT_EQ(count("audit_log"), 1);
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(jsonText(withoutKeys(audit, {"id", "old_values", "new_values", "created_at"})),
              R"({"user_id":1,"action":"customer_payment","entity_type":"customer","entity_id":1,"reference":")" +
                  reference + R"(","source":"AI/MCP"})");
    // The audit row keeps the local sale ids in the order given, while the queued event names the
    // same sales by their sync ids. The note is null here because none was passed; the linked
    // beginning is put only into the ledger's note.
    EXPECT_EQ(audit["new_values"], R"({"amount":100.0,"note":null,"sale_ids":[7,3]})");

    ASSERT_EQ(count("sync_outbox"), 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "customer_payment");
    const Json payload = lastPayload();
    // The extra parentheses are needed because the macro would otherwise split the braced list at
    // its commas. The members are compared in order, so moving one in the payload fails here too.
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"event_uuid", "customer_uuid", "amount", "note", "sale_uuids",
                                                         "reference", "created_at", "order_time"}));
    EXPECT_EQ(payload["customer_uuid"], "uuid-customer-1");
    // In the order given, so the other devices allocate as this one did.
    EXPECT_EQ(payload["sale_uuids"], (Json{"uuid-sale-7", "uuid-sale-3"}));
    EXPECT_EQ(payload["reference"], reference);
    EXPECT_EQ(payload["created_at"], ledger["created_at"]);
    // The payment keeps the event that posted it, which is the version it holds.
    EXPECT_EQ(ledger["event_uuid"], payload["event_uuid"]);
    // A new payment is its own first version: the posting event and the version event are the same
    // until an edit replaces the second.
    EXPECT_EQ(ledger["version_event_uuid"], payload["event_uuid"]);
    EXPECT_EQ(ledger["version_order_time"], payload["order_time"]);
}

// Checks that an amount which runs out, and ids that cannot take anything, both end without an
// error and without a row of amount zero.
TEST_F(PaymentsTest, AllocationStopsWhenNothingIsLeftAndPassesOverOtherSales) {
    // Sale 3 owes exactly 100 and takes everything, so sale 7 gets no allocation row although it
    // was named.
    customerPayment(db(), {.amount = 100, .customerId = kAli, .saleIds = {3, 7}});
    EXPECT_EQ(allocations(), R"([{"ledger_id":1,"sale_id":3,"amount":100.0}])");

    // Sara's sale, an unknown id and a paid sale are passed over; what is left stays unallocated.
    customerPayment(db(), {.amount = 50, .customerId = kAli, .saleIds = {5, 99, 3, 7, 7}, .note = "cash"});
    // Of the 50, sale 7 takes its 30 at its first mention and nothing at its second. The other 20
    // belong to no sale.
    EXPECT_EQ(allocations(), R"([{"ledger_id":1,"sale_id":3,"amount":100.0},{"ledger_id":2,"sale_id":7,"amount":30.0}])");
    // The ledger credits the full 50, not the 30 that found a sale, so the balance does not depend
    // on how much could be allocated.
    EXPECT_EQ(lastRow("customer_ledger")["credit"], 50.0);
    // The stored note repeats the ids exactly as given, with the unknown 99 and the second 7,
    // whereas the cash entry's description takes the note alone.
    EXPECT_EQ(lastRow("customer_ledger")["note"], "مرتبط بالفواتير: 5, 99, 3, 7, 7 • cash");
    EXPECT_EQ(lastRow("cash_entries")["description"], "cash");
    // The event names sales by what was asked, not by what was allocated: Sara's sale 5 and the
    // settled sale 3 are in it. Id 99 has no row and so no sync id to send, and sale 7 is named
    // once.
    EXPECT_EQ(lastPayload()["sale_uuids"], (Json{"uuid-sale-5", "uuid-sale-3", "uuid-sale-7"}));

    // No sale ids: the note as given, an empty one stays empty.
    customerPayment(db(), {.amount = 1, .customerId = kAli, .note = ""});
    // An empty note is different from none. With none, the cash entry gets its default
    // description, as in the first test; with an empty one, both texts stay empty.
    EXPECT_EQ(lastRow("customer_ledger")["note"], "");
    EXPECT_EQ(lastRow("cash_entries")["description"], "");
    EXPECT_EQ(lastPayload()["sale_uuids"], Json::array());
}

// The operation id makes a repeated call harmless: the second call finds the recorded operation
// and hands back the first result.
TEST_F(PaymentsTest, RepeatedOperationIdWritesNothingMore) {
    CustomerPaymentArgs args{.amount = 100, .customerId = kAli, .saleIds = {7, 3}, .operationId = "assistant:p-1"};
    const Json first = customerPayment(db(), args);
    EXPECT_EQ(jsonText(*db().row("SELECT action, entity_type, entity_id FROM assistant_operations")),
              R"({"action":"record_customer_payment","entity_type":"customer","entity_id":1})");
    const std::string before = dump();
    // The repeat carries another amount on purpose. The id alone decides, so the answer still says
    // 100 and nothing of the 5 is written.
    args.amount = 5;
    EXPECT_EQ(customerPayment(db(), args), first);
    EXPECT_EQ(dump(), before);

    // The supplier side keeps the same rule with an id of its own. The dump is taken again after
    // the first call, since that call does write.
    SupplierPaymentArgs supplier{.amount = 10, .supplierId = kNour, .operationId = "assistant:p-2"};
    const Json paid = supplierPayment(db(), supplier);
    const std::string afterSupplier = dump();
    EXPECT_EQ(supplierPayment(db(), supplier), paid);
    EXPECT_EQ(dump(), afterSupplier);
}

TEST_F(PaymentsTest, EditingACustomerPaymentReallocatesAndQueuesItsCorrection) {
    customerPayment(db(), {.amount = 100, .customerId = kAli, .saleIds = {7, 3}, .note = "rent"});
    const Row old = lastRow("customer_ledger");
    EXPECT_EQ(old["note"], "مرتبط بالفواتير: 7, 3 • rent");
    const long long outbox = count("sync_outbox");

    // The screen hands back the stored note: its beginning is not put in front a second time.
    editCustomerPayment(db(), {.amount = 60, .id = 1, .note = jsonString(old["note"]), .saleIds = {7, 3}, .userId = 1});
    // The old spread of 30 and 70 is dropped and 60 is spread from the start: 30 to sale 7, then
    // the 30 left to sale 3.
    EXPECT_EQ(allocations(), R"([{"ledger_id":1,"sale_id":7,"amount":30.0},{"ledger_id":1,"sale_id":3,"amount":30.0}])");
    const Row ledger = lastRow("customer_ledger");
    EXPECT_EQ(ledger["credit"], 60.0);
    EXPECT_EQ(ledger["note"], "مرتبط بالفواتير: 7, 3 • rent");
    EXPECT_EQ(ledger["balance_after"], old["balance_after"]);  // stored running balances stay
    // The reference must survive an edit, because the cash entry of the payment carries the same
    // one.
    EXPECT_EQ(ledger["reference_no"], old["reference_no"]);
    EXPECT_EQ(balance("customers", kAli), -60);  // up by 40
    EXPECT_EQ(db().value("SELECT amount FROM cash_entries"), 60.0);
    // One correction, naming the payment by the event that posted it, the version it was made on
    // (the posting's) and the sales by their sync ids; the amount under a member of its own, which
    // the previous version's replay does not read. The payment holds the version it made.
    EXPECT_EQ(count("sync_outbox"), outbox + 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "customer_payment");
    const Json payload = lastPayload();
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "action", "customer_uuid", "posting_event", "reference",
                                        "edited_at", "order_time", "sync_version", "version_event_uuid",
                                        "new_amount", "note", "sale_uuids"}));
    EXPECT_EQ(jsonText(withoutKeys(payload, {"event_uuid", "edited_at", "order_time"})),
              R"({"action":"edited","customer_uuid":"uuid-customer-1","posting_event":")" +
                  jsonString(old["event_uuid"]) + R"(","reference":")" + jsonString(old["reference_no"]) +
                  R"(","sync_version":1,"version_event_uuid":")" + jsonString(old["event_uuid"]) +
                  R"(","new_amount":60.0,"note":"rent","sale_uuids":["uuid-sale-7","uuid-sale-3"]})");
    // The event states version 1, the one the edit was made on, and the row moves on to 2, the
    // version the edit made.
    EXPECT_EQ(ledger["sync_version"], 2);
    EXPECT_EQ(ledger["version_event_uuid"], payload["event_uuid"]);
    EXPECT_EQ(ledger["version_event_uuid"], payload["event_uuid"]);
    EXPECT_EQ(ledger["version_order_time"], payload["order_time"]);
    // The posting event stays on the row through edits. Corrections name the payment by it, so
    // replacing it would leave later ones naming an event that never posted a payment.
    EXPECT_EQ(ledger["event_uuid"], old["event_uuid"]);
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "edit_customer_payment");
    EXPECT_EQ(audit["entity_type"], "customer_ledger");
    EXPECT_EQ(audit["entity_id"], 1);
    // The audit row keeps the values from before the edit, here the credit of 100, which the
    // ledger row itself no longer holds.
    EXPECT_EQ(Json::parse(jsonString(audit["old_values"]))["credit"], 100.0);

    // New sale ids and note; then none, which drops every allocation and keeps the note trimmed.
    editCustomerPayment(db(), {.amount = 60, .id = 1, .note = "مرتبط بالفواتير: 7, 3 • rent", .saleIds = {3}});
    // The note handed in still lists 7 and 3, but the ids given are only 3. The beginning is built
    // anew from the ids, and only the part behind it is taken from the note.
    EXPECT_EQ(lastRow("customer_ledger")["note"], "مرتبط بالفواتير: 3 • rent");
    editCustomerPayment(db(), {.amount = 60, .id = 1, .note = "  back rent "});
    EXPECT_EQ(allocations(), "[]");
    EXPECT_EQ(lastRow("customer_ledger")["note"], "back rent");
    EXPECT_EQ(lastRow("cash_entries")["description"], "back rent");
    // Three edits, three events: the second and third are queued although they leave the amount at
    // 60.
    EXPECT_EQ(count("sync_outbox"), outbox + 3);
    EXPECT_EQ(lastPayload()["sale_uuids"], Json::array());
}

// An edit keeps the sales its payment names, those not here included, unless it is given others
// (none given: no sales). One that changes neither the amount nor the sales keeps the payment's
// place among her payments (the version that last changed either) and tells the others so; any
// other edit places the payment itself.
TEST_F(PaymentsTest, AnEditKeepsTheSalesAndThePlaceItLeavesUnchanged) {
    customerPayment(db(), {.amount = 100, .customerId = kAli, .saleIds = {7, 3}});
    const Json kept = Json{"uuid-elsewhere", "uuid-sale-7", "uuid-sale-3"};
    // Adds the sync id of a sale that has no row here, as a payment from another computer may name
    // one. An edit that leaves the sales alone must carry it along, or the other computers would
    // lose that link.
    db().exec("UPDATE customer_ledger SET sale_uuids = ?", {jsonText(kept)});
    const Row posted = lastRow("customer_ledger");
    // Entry 0 is the posting and entry k the version made by step k, each as order time and event
    // id. The steps point into this list to say which version the payment's place comes from.
    std::vector<SpreadPlace> versions{{jsonString(posted.at("version_order_time")), jsonString(posted.at("event_uuid"))}};
    struct Step {
        const char* name;
        EditCustomerPaymentArgs args;
        Json names;
        size_t placedBy;  // 0: the posting; k: the k-th step
    };
    // The steps build on one another and share one payment. Step 2 changes the amount and takes
    // the place; the note of step 3 leaves it there. Step 4 names the sales 7 and 3 and so drops
    // the one from elsewhere, which counts as a change. Step 5 repeats step 4 and keeps its place,
    // and step 6 drops every sale.
    const Step steps[] = {
        {"a note", {.amount = 100, .id = 1, .note = "a", .salesUnchanged = true}, kept, 0},
        {"the amount", {.amount = 90, .id = 1, .salesUnchanged = true}, kept, 2},
        {"a note again", {.amount = 90, .id = 1, .note = "b", .salesUnchanged = true}, kept, 2},
        {"the sales here given", {.amount = 90, .id = 1, .saleIds = {7, 3}}, Json{"uuid-sale-7", "uuid-sale-3"}, 4},
        {"the same sales given again", {.amount = 90, .id = 1, .saleIds = {7, 3}}, Json{"uuid-sale-7", "uuid-sale-3"}, 4},
        {"no sales", {.amount = 90, .id = 1}, Json::array(), 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = allocations();
        editCustomerPayment(db(), step.args);
        const Json payload = lastPayload();
        const Row ledger = lastRow("customer_ledger");
        versions.push_back({jsonString(payload.at("order_time")), jsonString(payload.at("event_uuid"))});
        EXPECT_EQ(payload.at("sale_uuids"), step.names);
        // The ledger stores the names as JSON text and the event as an array; both must say the
        // same, or this computer and the others would spread the payment differently.
        EXPECT_EQ(ledger.at("sale_uuids"), jsonText(step.names));
        EXPECT_EQ(_spreadPlace(ledger), versions[step.placedBy]);
        // After step k the list has k + 1 entries, so the place is kept when it points before the
        // last one. In step 3 it is 2 + 1 < 4, true; in step 4 it is 4 + 1 < 5, false, and the
        // event must then carry no place.
        const bool keepsPlace = step.placedBy + 1 < versions.size();
        EXPECT_EQ(payload.contains("spread_event"), keepsPlace);
        if (keepsPlace) {
            EXPECT_EQ(payload.at("spread_event"), versions[step.placedBy].eventId);
            EXPECT_EQ(payload.at("spread_order_time"), versions[step.placedBy].orderTime);
            // An edit that keeps its place must leave the allocations alone. The text compared
            // holds no row ids, so rows written again with the same contents would also pass.
            EXPECT_EQ(allocations(), before);
        }
    }
    EXPECT_EQ(allocations(), "[]");
}

// The platform's receipt of a payment, earlier than the time its computer stated, moves the place
// a later note kept from it, as it moves the version itself where that is still held.
TEST_F(PaymentsTest, ThePlaceANoteKeptMovesWithItsVersionsReceipt) {
    // The posting's event is kept aside because the edit below queues another one, and the receipt
    // must be reported for the posting and not for the edit.
    customerPayment(db(), {.amount = 30, .customerId = kAli, .saleIds = {7}});
    const Json posting = lastPayload();
    editCustomerPayment(db(), {.amount = 30, .id = 1, .note = "x", .salesUnchanged = true});
    const std::string receivedAt = "2020-01-01T00:00:00.000000Z";
    // The times are text of fixed width from year to microseconds in UTC, so comparing them as
    // strings compares them as times. The test means something only if the receipt is the earlier
    // one.
    ASSERT_LT(receivedAt, jsonString(posting.at("order_time")));
    EXPECT_TRUE(_retimeChanges(db(), {{"customer_payment", posting, receivedAt}}));
    // Only the time of the place moves. Its event id is still the posting's, because the place
    // still belongs to that version.
    EXPECT_EQ(_spreadPlace(lastRow("customer_ledger")), (SpreadPlace{receivedAt, jsonString(posting.at("event_uuid"))}));
}

// However the note handed to an edit begins, the stored note carries the linked beginning once;
// with no sale ids the note is kept as given, trimmed.
TEST_F(PaymentsTest, AnEditPutsTheLinkedBeginningInFrontOnlyOnce) {
    customerPayment(db(), {.amount = 10, .customerId = kAli});
    // With sale ids given, a linked beginning is taken off the front again and again until none is
    // left, then one built from the ids is put there. "7 • " followed by a second beginning and a
    // word thus ends as "3 • " and the word. One further inside the note belongs to the text and
    // stays.
    struct Case {
        const char* note;
        std::vector<long long> saleIds;
        const char* stored;
    } cases[] = {
        {"مرتبط بالفواتير: 7, 3 • rent", {3}, "مرتبط بالفواتير: 3 • rent"},
        {"مرتبط بالفواتير: 7, 3", {3}, "مرتبط بالفواتير: 3"},
        {"مرتبط بالفواتير: هام", {3}, "مرتبط بالفواتير: 3 • هام"},  // no id list after the beginning
        {"مرتبط بالفواتير: 7 • مرتبط بالفواتير: هام", {3}, "مرتبط بالفواتير: 3 • هام"},
        {"rent • مرتبط بالفواتير: 7", {3}, "مرتبط بالفواتير: 3 • rent • مرتبط بالفواتير: 7"},  // not at the start
        // White space before the beginning, or before one repeated behind it.
        {" مرتبط بالفواتير: 7 • rent", {3}, "مرتبط بالفواتير: 3 • rent"},
        {"مرتبط بالفواتير: 3 •  مرتبط بالفواتير: 7 • rent", {3}, "مرتبط بالفواتير: 3 • rent"},
        {"\n مرتبط بالفواتير: 7 • ", {3}, "مرتبط بالفواتير: 3"},
        {"مرتبط بالفواتير: 7, 3 • rent", {}, "مرتبط بالفواتير: 7, 3 • rent"},
        {" مرتبط بالفواتير: 7 • rent ", {}, "مرتبط بالفواتير: 7 • rent"},
    };
    // Every case edits the same payment. The note handed in replaces the stored one, so no case
    // depends on what the case before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        editCustomerPayment(db(), {.amount = 10, .id = 1, .note = c.note, .saleIds = c.saleIds});
        EXPECT_EQ(jsonString(lastRow("customer_ledger")["note"]), c.stored);
    }
}

// Payments tied to one sale take it in the shop's order of time (their version's order time, then
// event id; those of an earlier release first, by their time), whatever order their rows stand
// in, each no more than the sale still owes (its returns counted) and no more than it has; what a
// payment has left goes to the next sale it names. Sale 7 owes 30, sale 3 100.
TEST_F(PaymentsTest, PaymentsTiedToOneSaleTakeItInTheirOrderOfTime) {
    // One ledger row as it would stand in the file, written directly so that order times and event
    // ids can be chosen freely and need not follow the row ids.
    struct Paid {
        double amount;
        const char* orderTime;  // none: a payment of an earlier release
        const char* eventId;
        const char* createdAt;
        const char* names;  // none: stored before names were kept, allocated to sale 7 alone
    };
    struct Case {
        const char* name;
        std::vector<Paid> payments;  // in the order of their rows
        double returned;             // credited by a return of sale 7
        const char* allocated;       // "payment:sale=amount" in the payments' order
    };
    // Sale 7 owes 30 in the first three cases and two payments of 20 compete for it, so whoever
    // comes first takes 20 and the next gets 10. In the third, the payment with an order time
    // comes after both old ones and gets nothing. In the fourth, 30 - 12 = 18 go to sale 7, Sara's
    // sale 5 is passed over, and the 22 left go to sale 3.
    const Case cases[] = {
        {"the earlier order time first, whatever the rows",
         {{20, "2026-03-14T09:00:02.000000Z", "e1", "t", R"(["uuid-sale-7"])"},
          {20, "2026-03-14T09:00:01.000000Z", "e2", "t", R"(["uuid-sale-7"])"}},
         0,
         "1:7=10.0 2:7=20.0"},
        {"one order time: the event id",
         {{20, "2026-03-14T09:00:01.000000Z", "e2", "t", R"(["uuid-sale-7"])"},
          {20, "2026-03-14T09:00:01.000000Z", "e1", "t", R"(["uuid-sale-7"])"}},
         0,
         "1:7=10.0 2:7=20.0"},
        {"payments of an earlier release first, by their time, naming the sales they are allocated to",
         {{20, "2026-03-14T09:00:01.000000Z", "e1", "t", R"(["uuid-sale-7"])"},
          {20, nullptr, nullptr, "2026-03-05", nullptr},
          {20, nullptr, nullptr, "2026-03-04", nullptr}},
         0,
         "2:7=10.0 3:7=20.0"},
        {"a return lowers what the sale takes; the rest goes to the next sale named",
         {{40, "2026-03-14T09:00:01.000000Z", "e1", "t", R"(["uuid-sale-7", "uuid-sale-5", "uuid-sale-3"])"}},
         12,
         "1:7=18.0 1:3=22.0"},
        {"a return of all it owed",
         {{40, "2026-03-14T09:00:01.000000Z", "e1", "t", R"(["uuid-sale-7"])"}},
         30,
         ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share the fixture's sales, so payments, allocations and returns are cleared
        // first. Sale 7 then owes its full 30 again.
        db().exec("DELETE FROM customer_payment_allocations");
        db().exec("DELETE FROM customer_ledger");
        db().exec("DELETE FROM sale_returns");
        std::vector<long long> ids;
        for (const Paid& p : k.payments) {
            // Missing values are bound as JSON null and so stored as NULL, which is how a row
            // without an order time or names is told from one that has them.
            db().exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, credit, "
                      "balance_after, created_at, sale_uuids, version_order_time, version_event_uuid, event_uuid) "
                      "VALUES (1, 'payment', 'payment', 0, ?, 0, ?, ?, ?, ?, ?)",
                      {p.amount, p.createdAt, p.names ? Json(p.names) : Json(), p.orderTime ? Json(p.orderTime) : Json(),
                       p.eventId ? Json(p.eventId) : Json(), p.eventId ? Json(p.eventId) : Json()});
            ids.push_back(db().lastInsertId());
            // A payment without names is tied to its sale only by its allocation row, so one must
            // exist before settling. Its amount of 5 is not kept: the third case ends with 10 and
            // 20.
            if (!p.names) {
                db().exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, "
                          "created_at) VALUES (?, 1, 7, 5, 't')",
                          {ids.back()});
            }
        }
        if (k.returned > 0) {
            db().exec("INSERT INTO sale_returns (return_no, sale_id, customer_id, total, refund_amount, created_at) "
                      "VALUES ('R-1', 7, 1, ?, 0, 't')",
                      {k.returned});
        }
        // Only sale 7 is asked for, yet the fourth case also expects an allocation to sale 3.
        // Settling a sale spreads the payments that name it over their other sales as well.
        _settleAllocations(db(), {.sales = {7}});
        std::string allocated;
        for (size_t i = 0; i < ids.size(); ++i) {
            for (const Row& row : db().rows("SELECT sale_id, amount FROM customer_payment_allocations "
                                            "WHERE ledger_id = ? ORDER BY id",
                                            {ids[i]})) {
                // Payments are written by their position in the case, starting at 1, and not by
                // ledger id, so the expected text does not depend on the rows of earlier cases.
                allocated += (allocated.empty() ? "" : " ") + std::to_string(i + 1) + ":" +
                             std::to_string(jsonInt(row["sale_id"])) + "=" + jsonText(row["amount"]);
            }
        }
        EXPECT_EQ(allocated, k.allocated);
    }
}

// Ali's payments chain twelve sales: P1 (14) names sales 1 and 2, each later P(k) (10) sales k and
// k+1, so each gives its first sale what the one before left and the rest to the next; the last,
// Q (5), names sale 12 (4, already paid by P11) and then sale X (5). P1 lowered to 10 leaves sale 2
// to P2, and so on down the chain: sale 12, reached only through all the others, is now open to Q,
// which names it and held nothing of it.
TEST_F(PaymentsTest, AChangeAtOneEndOfAChainOfSalesReachesTheOther) {
    constexpr int kChain = 12;
    const auto saleId = [](int k) { return 100 + k; };  // X: 100
    const auto addSale = [&](long long id, double total) {
        db().exec("INSERT INTO sales (id, invoice_no, customer_id, customer_name, total, paid, payment_method, "
                  "created_at, sync_uuid) VALUES (?, ?, 1, 'Ali', ?, 0, 'آجل', '2026-03-01T10:00:00.000', ?)",
                  {id, std::to_string(id), total, "s-" + std::to_string(id)});
    };
    const auto addPayment = [&](int k, double amount, const Json& names) {
        char order[40];
        // The seconds are padded to two digits so that the text order is the payment order, with
        // 02 before 10. The event ids are not padded, and "e10" sorts before "e2", but as no two
        // order times are equal they never decide.
        std::snprintf(order, sizeof order, "2026-03-14T09:00:%02d.000000Z", k);
        db().exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, credit, "
                  "balance_after, created_at, sale_uuids, version_order_time, version_event_uuid, event_uuid) "
                  "VALUES (1, 'payment', 'payment', 0, ?, 0, 't', ?, ?, ?, ?)",
                  {amount, jsonText(names), order, "e" + std::to_string(k), "e" + std::to_string(k)});
        return db().lastInsertId();
    };
    addSale(saleId(0), 5);
    std::vector<long long> payments;
    for (int k = 1; k <= kChain; ++k) {
        // Sale 12 is worth only 4, exactly what P11 has left after giving 6 to sale 11. That
        // closes it to Q at first.
        addSale(saleId(k), k == kChain ? 4 : 10);
        if (k > 1) {
            // Payment k - 1 can be written only once sale k exists, which is why the first round
            // adds a sale and no payment. The chain ends up with eleven payments, and Q follows as
            // the twelfth.
            payments.push_back(addPayment(k - 1, k == 2 ? 14 : 10,
                                          Json{"s-" + std::to_string(saleId(k - 1)), "s-" + std::to_string(saleId(k))}));
        }
    }
    const long long q = addPayment(kChain, 5, Json{"s-" + std::to_string(saleId(kChain)), "s-100"});
    // Sorted by sale id and not by the order of allocation, so X, with id 100, is listed before
    // sale 112 although Q names it last.
    const auto given = [&](long long payment) {
        std::string out;
        for (const Row& row : db().rows("SELECT sale_id, amount FROM customer_payment_allocations WHERE ledger_id = ? "
                                        "ORDER BY sale_id",
                                        {payment}))
            out += std::to_string(jsonInt(row["sale_id"])) + "=" + jsonText(row["amount"]) + " ";
        return out;
    };
    // Nothing is allocated yet and only the first sale is given, so the whole chain must be
    // reached from there. P1 gives 10 and 4, P2 fills sale 2 with 6 and passes 4 on, and so on
    // down to P11.
    _settleAllocations(db(), {.sales = {saleId(1)}});
    EXPECT_EQ(given(payments.front()), "101=10.0 102=4.0 ");
    EXPECT_EQ(given(payments.back()), "111=6.0 112=4.0 ");
    EXPECT_EQ(given(q), "100=5.0 ");

    // The amount is changed in the row alone, without an edit, so that the settling below is the
    // only thing that can move the allocations.
    db().exec("UPDATE customer_ledger SET credit = 10 WHERE id = ?", {payments.front()});
    _settleAllocations(db(), {.payments = {payments.front()}});
    // With 10 each, every payment now pays exactly the first sale it names and has nothing left
    // for the next.
    for (size_t k = 0; k < payments.size(); ++k)
        EXPECT_EQ(given(payments[k]), std::to_string(saleId(static_cast<int>(k) + 1)) + "=10.0 ");
    // Q takes the 4 that sale 12 now owes and keeps 1 of its 5 for X, so its old allocation of 5
    // to X must shrink as well.
    EXPECT_EQ(given(q), "100=1.0 112=4.0 ");
}

// A supplier payment mirrors a customer's with the signs turned: it is a debit in the ledger and
// money out of the cash box, and it has no sales to be spread over.
TEST_F(PaymentsTest, SupplierPaymentAndItsEdit) {
    const Json result = supplierPayment(db(), {.amount = 40, .supplierId = kNour, .userId = 1});
    const Row ledger = lastRow("supplier_ledger");
    const std::string reference = jsonString(ledger["reference_no"]);
    EXPECT_EQ(reference.rfind("SP-", 0), 0u);
    // Unlike the customer's result, this one has no ledger id.
    EXPECT_EQ(jsonText(result), R"({"supplier_id":1,"amount":40.0,"reference":")" + reference + R"("})");
    EXPECT_EQ(jsonText(*db().row("SELECT entry_type, reference_id, debit, credit, note FROM supplier_ledger")),
              R"({"entry_type":"payment","reference_id":0,"debit":40.0,"credit":0.0,"note":null})");
    EXPECT_EQ(balance("suppliers", kNour), -40);
    EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description, reference FROM cash_entries")),
              R"({"type":"صرف","category":"دفعة مورد","amount":40.0,"description":"دفعة إلى مورد","reference":")" +
                  reference + R"("})");
    EXPECT_EQ(lastRow("audit_log")["new_values"], R"({"amount":40.0,"note":null})");
    const Json payload = lastPayload();
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "supplier_payment");
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "supplier_uuid", "amount", "note", "reference", "created_at",
                                        "order_time"}));
    EXPECT_EQ(payload["supplier_uuid"], "uuid-supplier-1");

    const long long outbox = count("sync_outbox");
    // The amount goes from 40 to 25, so the balance rises by the difference of 15, from -40 to
    // -25. The note is trimmed before it reaches the ledger, the cash entry and the event.
    editSupplierPayment(db(), {.amount = 25, .id = 1, .note = " cheque ", .userId = 1});
    EXPECT_EQ(jsonText(*db().row("SELECT debit, note FROM supplier_ledger")), R"({"debit":25.0,"note":"cheque"})");
    EXPECT_EQ(jsonText(*db().row("SELECT amount, description FROM cash_entries")),
              R"({"amount":25.0,"description":"cheque"})");
    EXPECT_EQ(balance("suppliers", kNour), -25);
    EXPECT_EQ(lastRow("audit_log")["action"], "edit_supplier_payment");
    EXPECT_EQ(count("sync_outbox"), outbox + 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "supplier_payment");
    // The correction has the customer's shape without the sale names. It names the posting by its
    // event and the version it was made on, here still the posting itself.
    EXPECT_EQ(jsonText(withoutKeys(lastPayload(), {"event_uuid", "edited_at", "order_time"})),
              R"({"action":"edited","supplier_uuid":"uuid-supplier-1","posting_event":")" +
                  jsonString(payload["event_uuid"]) + R"(","reference":")" + reference +
                  R"(","sync_version":1,"version_event_uuid":")" + jsonString(payload["event_uuid"]) +
                  R"(","new_amount":25.0,"note":"cheque"})");
}

// The rows are set up so that each ledger holds a payment with id 1 and a manual movement with id
// 2, which lets the edits below aim at a row that exists but is of the wrong kind.
TEST_F(PaymentsTest, RefusedPaymentsLeaveEveryTableAsItWas) {
    customerPayment(db(), {.amount = 10, .customerId = kAli});                                   // ledger 1
    customerManualMovement(db(), {.amount = 5, .customerId = kAli, .debit = true, .note = "x"});  // ledger 2
    supplierPayment(db(), {.amount = 10, .supplierId = kNour});                                   // ledger 1
    supplierManualMovement(db(), {.amount = 5, .credit = true, .note = "x", .supplierId = kNour});
    const std::string before = dump();
    // NaN compares false with everything, so a check for amount <= 0 alone would let it through,
    // and infinity is greater than 0. Both need a check of their own, hence their place beside 0
    // and -1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double amount : {0.0, -1.0, nan, inf}) {
        SCOPED_TRACE(amount);
        const std::string bad = "المبلغ غير صالح";
        expectError<InvalidArgument>([&] { customerPayment(db(), {.amount = amount, .customerId = kAli}); }, bad);
        expectError<InvalidArgument>([&] { supplierPayment(db(), {.amount = amount, .supplierId = kNour}); }, bad);
        expectError<InvalidArgument>([&] { editCustomerPayment(db(), {.amount = amount, .id = 1}); }, bad);
        expectError<InvalidArgument>([&] { editSupplierPayment(db(), {.amount = amount, .id = 1}); }, bad);
    }
    // Id 2 is the manual movement and id 9 has no row. Both get the same refusal, since an edit
    // looks for a payment and finds none either way.
    expectError<BadState>([&] { editCustomerPayment(db(), {.amount = 1, .id = 2}); }, "دفعة العميل غير موجودة");
    expectError<BadState>([&] { editCustomerPayment(db(), {.amount = 1, .id = 9}); }, "دفعة العميل غير موجودة");
    expectError<BadState>([&] { editSupplierPayment(db(), {.amount = 1, .id = 2}); }, "دفعة المورد غير موجودة");
    // An amount that would take the balance past any double, far beyond the largest the books take.
    expectError<InvalidArgument>([&] { customerPayment(db(), {.amount = 1e307, .customerId = kAli}); },
                                 "المبلغ أكبر من المسموح");
    expectError<InvalidArgument>([&] { editSupplierPayment(db(), {.amount = 1e307, .id = 1}); },
                                 "المبلغ أكبر من المسموح");
    expectError<InvalidArgument>(
        [&] { customerManualMovement(db(), {.amount = 1e307, .customerId = kAli, .debit = true, .note = ""}); },
        "المبلغ أكبر من المسموح");
    // A party without a row is refused by the ledger's foreign key.
    EXPECT_ANY_THROW(customerPayment(db(), {.amount = 1, .customerId = 99}));
    EXPECT_ANY_THROW(supplierPayment(db(), {.amount = 1, .supplierId = 99}));
    // One comparison for all the refusals above. It also covers those stopped by the foreign key,
    // where anything written earlier in the same call must have been rolled back.
    EXPECT_EQ(dump(), before);
}

// A payment another computer has edited up to 2^53 takes no edit here: every other computer would
// park the version it names. One below takes its edit, which names the version it was made on.
TEST_F(PaymentsTest, APaymentHeldAtTheLastVersionRefusesItsEdit) {
    constexpr long long kLast = 1LL << 53;
    customerPayment(db(), {.amount = 10, .customerId = kAli});
    supplierPayment(db(), {.amount = 10, .supplierId = kNour});
    // The limit itself and one past it are both refused, so the check must be "at least" and not
    // "equal".
    for (const long long held : {kLast, kLast + 1}) {
        SCOPED_TRACE(held);
        db().exec("UPDATE customer_ledger SET sync_version = ?", {held});
        db().exec("UPDATE supplier_ledger SET sync_version = ?", {held});
        const std::string before = dump();
        const char* refusal = "لا يمكن تعديل هذا السجل: بلغ عدد تعديلاته الحد الأقصى";
        expectError<BadState>([&] { editCustomerPayment(db(), {.amount = 4, .id = 1, .salesUnchanged = true}); },
                              refusal);
        expectError<BadState>([&] { editSupplierPayment(db(), {.amount = 4, .id = 1}); }, refusal);
        EXPECT_EQ(dump(), before);
    }
    // One below the limit is the last version that can still be edited, and that edit brings the
    // row to exactly 2^53.
    db().exec("UPDATE customer_ledger SET sync_version = ?", {kLast - 1});
    db().exec("UPDATE supplier_ledger SET sync_version = ?", {kLast - 1});
    editCustomerPayment(db(), {.amount = 4, .id = 1, .salesUnchanged = true});
    editSupplierPayment(db(), {.amount = 4, .id = 1});
    // The last event is the supplier's, queued after the customer's. It names the version before
    // the edit, 2^53 - 1, while both rows now hold 2^53.
    EXPECT_EQ(lastPayload()["sync_version"], kLast - 1);
    EXPECT_EQ(db().value("SELECT sync_version FROM customer_ledger"), kLast);
    EXPECT_EQ(db().value("SELECT sync_version FROM supplier_ledger"), kLast);
    // The accepted edit moves the balance from -10 to -4. Had a refused one above changed it, the
    // result would differ.
    EXPECT_EQ(balance("suppliers", kNour), -4);
}

// The difference between the two sides is the cash box: a customer's movement writes a cash entry
// and a supplier's does not.
TEST_F(PaymentsTest, CustomerMovementsMoveCashAndSupplierMovementsOnlyTheAccount) {
    // The expected balance is a running one, as all three cases post to Ali: +25, then -25 back to
    // 0, then -25 again. A debit is money handed to the customer and so leaves the cash box; a
    // credit comes in.
    struct Case {
        bool debit;
        const char* note;
        const char* cashType;
        const char* description;
        double balance;
    } cases[] = {
        {true, "", "صرف", "مبلغ على العميل", 25},
        {false, "   ", "قبض", "مبلغ للعميل", 0},  // the ledger keeps the spaces
        {false, " loan back ", "قبض", "loan back", -25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        customerManualMovement(db(), {.amount = 25, .customerId = kAli, .debit = c.debit, .note = c.note, .userId = 1});
        const Row ledger = lastRow("customer_ledger");
        const std::string reference = jsonString(ledger["reference_no"]);
        EXPECT_EQ(reference.rfind("CM-", 0), 0u);
        // The ledger keeps the note exactly as typed, while the cash description is trimmed and
        // falls back to a default text when nothing is left. The reference id stays 1 in all three
        // rounds though the ledger id grows: it is the customer's id.
        EXPECT_EQ(jsonText(withoutKeys(ledger, {"id", "reference_no", "created_at", "sync_uuid", "sync_version",
                                                "sync_state", "origin_device_uuid", "deleted_at", "balance_after",
                                                "event_uuid", "version_order_time", "version_event_uuid", "sale_uuids", "spread_order_time", "spread_event_uuid"})),
                  Json({{"customer_id", 1}, {"entry_type", "manual"}, {"reference_type", "manual"},
                        {"reference_id", 1}, {"debit", c.debit ? 25.0 : 0.0}, {"credit", c.debit ? 0.0 : 25.0},
                        {"note", c.note}})
                      .dump());
        EXPECT_EQ(balance("customers", kAli), c.balance);
        EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description, reference FROM cash_entries "
                                     "ORDER BY id DESC LIMIT 1")),
                  Json({{"type", c.cashType}, {"category", "حركة حساب عميل"}, {"amount", 25.0},
                        {"description", c.description}, {"reference", reference}})
                      .dump());
        const Json payload = lastPayload();
        EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "customer_adjustment");
        EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"event_uuid", "customer_uuid", "debit", "amount", "note",
                                                             "reference", "cash_type", "created_at", "order_time"}));
        EXPECT_EQ(payload["cash_type"], c.cashType);
        EXPECT_EQ(ledger["event_uuid"], payload["event_uuid"]);
        EXPECT_EQ(lastRow("audit_log")["new_values"],
                  Json({{"debit", c.debit}, {"amount", 25.0}, {"note", c.note}}).dump());
    }

    // Counted after the customer's three movements, so that any cash entry written for a supplier
    // below would show.
    const long long cash = count("cash_entries");
    supplierManualMovement(db(), {.amount = 40, .credit = true, .note = "old debt", .supplierId = kNour});
    // On the supplier side a credit raises the balance to 40 and the debit of 15 then lowers it to
    // 25.
    EXPECT_EQ(balance("suppliers", kNour), 40);
    supplierManualMovement(db(), {.amount = 15, .credit = false, .note = "", .supplierId = kNour});
    EXPECT_EQ(balance("suppliers", kNour), 25);
    EXPECT_EQ(count("cash_entries"), cash);
    EXPECT_EQ(jsonString(lastRow("supplier_ledger")["reference_no"]).rfind("SM-", 0), 0u);
    EXPECT_EQ(lastRow("supplier_ledger")["reference_id"], kNour);
    EXPECT_EQ(lastRow("audit_log")["action"], "supplier_manual_movement");
    EXPECT_EQ(keysOf(lastPayload()), (std::vector<std::string>{"event_uuid", "supplier_uuid", "credit", "amount",
                                                               "note", "reference", "created_at", "order_time"}));
    EXPECT_EQ(lastPayload()["credit"], false);

    const std::string before = dump();
    // The same bad amounts as for payments, but manual movements refuse them with a message of
    // their own.
    for (double amount : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
        expectError<InvalidArgument>([&] { customerManualMovement(db(), {.amount = amount, .customerId = kAli}); },
                                     "أدخل مبلغاً صحيحاً");
        expectError<InvalidArgument>([&] { supplierManualMovement(db(), {.amount = amount, .supplierId = kNour}); },
                                     "أدخل مبلغاً صحيحاً");
    }
    EXPECT_EQ(dump(), before);
}

// Payments and movements posted in one millisecond each get a reference of their own, so an edit
// or a deletion reaches only its own cash entry.
TEST_F(PaymentsTest, EntriesOfOneMillisecondKeepTheirOwnReferences) {
    using namespace std::chrono;
    const TimePoint moment = TimePoint(sys_days{2026y / 3 / 14} + 9h);
    // The clock stands still for the whole test, so the time part of every reference is equal and
    // only the prefix and the last number can keep them apart. The moment is captured by value, so
    // the clock function holds no reference to this local.
    setClockForTesting([moment] { return moment; });
    customerManualMovement(db(), {.amount = 5, .customerId = kAli, .debit = true, .note = "a"});    // ledger 1
    customerManualMovement(db(), {.amount = 7, .customerId = kSara, .debit = true, .note = "b"});   // ledger 2
    customerPayment(db(), {.amount = 10, .customerId = kAli});                                       // ledger 3
    const Json second = customerPayment(db(), {.amount = 20, .customerId = kAli});                  // ledger 4
    supplierPayment(db(), {.amount = 30, .supplierId = kNour});                                      // ledger 1
    supplierPayment(db(), {.amount = 40, .supplierId = kNour});                                      // ledger 2
    supplierManualMovement(db(), {.amount = 1, .credit = true, .note = "", .supplierId = kNour});  // ledger 3
    supplierManualMovement(db(), {.amount = 2, .credit = true, .note = "", .supplierId = kNour});  // ledger 4

    const std::string millis = std::to_string(millisSinceEpoch(moment));
    // The queries name their column "reference", by an alias where needed, so one helper can read
    // both ledgers and the cash box.
    const auto references = [&](const char* sql) {
        std::vector<std::string> out;
        for (const Row& r : db().rows(sql)) out.push_back(jsonString(r.at("reference")));
        return out;
    };
    using V = std::vector<std::string>;
    // The last number is the ledger row's id, counted across movements and payments alike, so the
    // first payment here ends in 3. The supplier ledger starts again at 1, and there the prefix
    // keeps the references apart.
    EXPECT_EQ(references("SELECT reference_no AS reference FROM customer_ledger ORDER BY id"),
              (V{"CM-" + millis + "-1", "CM-" + millis + "-2", "CP-" + millis + "-3", "CP-" + millis + "-4"}));
    EXPECT_EQ(references("SELECT reference_no AS reference FROM supplier_ledger ORDER BY id"),
              (V{"SP-" + millis + "-1", "SP-" + millis + "-2", "SM-" + millis + "-3", "SM-" + millis + "-4"}));
    // Six entries for eight postings, as the two supplier movements touch no cash.
    EXPECT_EQ(references("SELECT reference FROM cash_entries ORDER BY id"),
              (V{"CM-" + millis + "-1", "CM-" + millis + "-2", "CP-" + millis + "-3", "CP-" + millis + "-4",
                 "SP-" + millis + "-1", "SP-" + millis + "-2"}));
    EXPECT_EQ(second["reference"], "CP-" + millis + "-4");
    EXPECT_EQ(lastPayload()["reference"], "SM-" + millis + "-4");
    EXPECT_EQ(lastRow("audit_log")["reference"], "SM-" + millis + "-4");

    deleteManualMovement(db(), {.id = 1, .table = "customer_ledger"});
    editCustomerPayment(db(), {.amount = 15, .id = 3, .note = "x"});
    editSupplierPayment(db(), {.amount = 35, .id = 1, .note = "y"});
    // The deletion removes only the entry of 5, and the edits change only 10 to 15 and 30 to 35.
    // The entries of 7, 20 and 40, posted in the same millisecond, keep their amounts and
    // descriptions.
    EXPECT_EQ(jsonText(db().rows("SELECT amount, description FROM cash_entries ORDER BY id")),
              R"([{"amount":7.0,"description":"b"},{"amount":15.0,"description":"x"},)"
              R"({"amount":20.0,"description":"دفعة من عميل"},{"amount":35.0,"description":"y"},)"
              R"({"amount":40.0,"description":"دفعة إلى مورد"}])");
}

TEST_F(PaymentsTest, DeletingAManualMovementRestoresTheAccountAndQueuesItsDeletion) {
    // A payment stands beside the movement so that the deletion has something it must not touch: a
    // ledger row, a cash entry and 30 of the balance.
    customerPayment(db(), {.amount = 30, .customerId = kAli});  // ledger 1, stays
    customerManualMovement(db(), {.amount = 25, .customerId = kAli, .debit = true, .note = "advance"});
    // Read before the deletion, because the event and the audit row are compared with the
    // movement's posting event and reference, and its ledger row is gone afterwards.
    const Row movement = lastRow("customer_ledger");
    const long long outbox = count("sync_outbox");

    deleteManualMovement(db(), {.id = 2, .table = "customer_ledger", .userId = 1});
    EXPECT_EQ(count("customer_ledger"), 1);
    EXPECT_EQ(count("cash_entries"), 1);  // the payment's receipt stays
    // The movement had brought the balance from -30 to -5; taking its debit of 25 back leaves the
    // payment's -30.
    EXPECT_EQ(balance("customers", kAli), -30);
    EXPECT_EQ(count("sync_outbox"), outbox + 1);
    EXPECT_EQ(lastRow("sync_outbox")["entity_type"], "customer_adjustment");
    // The event carries no amount. It names the movement by its posting event and its reference,
    // which is what another computer needs to find its own copy.
    EXPECT_EQ(jsonText(withoutKeys(lastPayload(), {"event_uuid", "deleted_at", "order_time"})),
              R"({"action":"deleted","customer_uuid":"uuid-customer-1","posting_event":")" +
                  jsonString(movement["event_uuid"]) + R"(","reference":")" + jsonString(movement["reference_no"]) +
                  R"("})");
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "customer_manual_movement");
    EXPECT_EQ(audit["entity_type"], "customer");
    EXPECT_EQ(audit["entity_id"], kAli);
    EXPECT_EQ(audit["reference"], movement["reference_no"]);
    // A deletion has no new values. The old ones hold the whole movement, here its debit of 25.
    EXPECT_EQ(audit["new_values"], nullptr);
    EXPECT_EQ(Json::parse(jsonString(audit["old_values"]))["debit"], 25.0);

    supplierManualMovement(db(), {.amount = 40, .credit = true, .note = "", .supplierId = kNour});
    deleteManualMovement(db(), {.id = 1, .table = "supplier_ledger"});
    EXPECT_EQ(balance("suppliers", kNour), 0);
    EXPECT_EQ(lastRow("audit_log")["action"], "supplier_manual_movement");

    const std::string kept = dump();
    // The table name is checked before any row is looked for, so a table that is not a ledger is
    // an invalid argument and not a missing movement.
    expectError<InvalidArgument>([&] { deleteManualMovement(db(), {.id = 1, .table = "sales"}); }, "جدول غير صالح");
    // Ledger id 1 is the payment, which must not be deleted this way; id 2 is the movement already
    // deleted, so a second deletion is refused and does not change the balance again.
    expectError<BadState>([&] { deleteManualMovement(db(), {.id = 1, .table = "customer_ledger"}); },
                          "يمكن حذف الحركات اليدوية فقط");
    expectError<BadState>([&] { deleteManualMovement(db(), {.id = 2, .table = "customer_ledger"}); },
                          "يمكن حذف الحركات اليدوية فقط");
    EXPECT_EQ(dump(), kept);
}

}  // namespace
}  // namespace tpos::test
