/*
 * Posts sales through saveSale against the fixture's database and checks what each one leaves
 * behind. A first save has to agree across stock, cost layers, movements, cash, the customer
 * ledger, the audit log and one outgoing sync event. Edits must undo the old posting before making
 * the new one, while keeping the identity that other computers refer to. Refused sales are
 * compared with a full dump, so partial writes show up. The tests share two argument builders and
 * read the tables back, often by literal id, so they rely on the fixture's starting rows and on
 * the order of saves.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "business/remote_events.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "common/errors.h"

namespace tpos::test {
namespace {

// Both builders return a new SaveSaleArgs by value, so a test can change its copy, for example set
// saleId to turn it into an edit, without touching any other sale.
class SalesTest : public BusinessTest {
protected:
    // A credit sale to Ali: 3 juice at 2.5, and 2 cartons of 12 water at 30; 30 paid.
    SaveSaleArgs creditSale() {
        // The two lines are spelled differently on purpose: saveSale must take product_id with
        // cart_quantity as well as id with quantity. The juice line gives neither price nor
        // factor, so these come from the product, 2.5 and 1. The water price is per carton, so the
        // total is 3 x 2.5 + 2 x 30 = 67.5, not 24 x 30.
        return {.customerId = kAli,
                .customerName = "Ali",
                .items = {Json{{"product_id", kJuice}, {"cart_quantity", 3}},
                          Json{{"id", kWater}, {"quantity", 2}, {"conversion_factor", 12}, {"price", 30}}},
                .paid = 30,
                .paymentMethod = "آجل",
                .priceMode = "retail",
                .userId = 1,
                .dueDate = "2026-04-01",
                .auditSource = "till"};
    }
    static SaveSaleArgs confirmed(SaveSaleArgs args, double total) {
        // expectedTotal is the total the caller saw before saving. The builders leave it unset,
        // and such a sale posts without the comparison.
        args.expectedTotal = total;
        return args;
    }
    // A walk-in cash sale of n juice at 2.5.
    SaveSaleArgs cashSale(double n, double paid) {
        // No customerId is set, so paid must cover the total: 5 juice need 12.5. Tests that sell
        // something dearer through this builder raise paid to 1000 and rely on the cap.
        return {.customerName = "عميل نقدي",
                .items = {Json{{"product_id", kJuice}, {"cart_quantity", n}}},
                .paid = paid,
                .paymentMethod = "نقدي",
                .priceMode = "retail",
                .userId = 1};
    }
};

TEST_F(SalesTest, CreditSalePostsStockLayersMovementsCashLedgerAuditAndOneEvent) {
    const Json result = saveSale(db(), creditSale());
    // Comparing the text also fixes the key order. The quantity of 5 adds the units sold, 3 + 2
    // cartons, and not the 27 base pieces that leave stock.
    EXPECT_EQ(jsonText(result), R"({"id":1,"invoice_no":"1","total":67.5,"paid":30.0,"balance":37.5,"quantity":5.0})");

    EXPECT_EQ(stock(kJuice), 97);
    EXPECT_EQ(stock(kWater), 24);
    EXPECT_EQ(layers(kJuice), "57@2.5 40@2.75");
    EXPECT_EQ(layers(kWater), "0@30 24@28");  // oldest layer first, then the next

    const Row sale = lastRow("sales");
    EXPECT_EQ(sale["customer_id"], kAli);
    // Cost is counted in base pieces: the 2 cartons become 24 pieces at 2, while their price stays
    // per carton.
    EXPECT_EQ(sale["cost_total"], 52.5);  // 3 x 1.5 + 24 x 2
    EXPECT_EQ(sale["due_date"], "2026-04-01");
    EXPECT_EQ(sale["status"], "completed");
    EXPECT_EQ(sale["sync_state"], "pending");
    EXPECT_EQ(sale["version"], 1);
    EXPECT_EQ(sale["sync_version"], 1);

    const auto items = db().rows("SELECT product_name, quantity, conversion_factor, base_quantity, price, cost_price, "
                                 "total FROM sale_items ORDER BY id");
    ASSERT_EQ(items.size(), 2u);
    // Each stored line keeps both measures: quantity and price in the unit sold, base_quantity and
    // cost_price in pieces. For water, 2 x 12 = 24 pieces, and the total is 2 x 30 = 60.
    EXPECT_EQ(jsonText(items[0]), R"({"product_name":"عصير","quantity":3.0,"conversion_factor":1.0,)"
                                  R"("base_quantity":3.0,"price":2.5,"cost_price":1.5,"total":7.5})");
    EXPECT_EQ(jsonText(items[1]), R"({"product_name":"ماء","quantity":2.0,"conversion_factor":12.0,)"
                                  R"("base_quantity":24.0,"price":30.0,"cost_price":2.0,"total":60.0})");

    const auto movements = db().rows("SELECT product_id, movement_type, reference_type, reference_id, reference_no, "
                                     "quantity_in, quantity_out, balance_after, unit_cost, user_id, warehouse_id "
                                     "FROM inventory_movements ORDER BY id");
    // One movement is written per sale line, in base pieces, with the stock left after that line:
    // 100 - 3 = 97 for juice and 48 - 24 = 24 for water.
    ASSERT_EQ(movements.size(), 2u);
    EXPECT_EQ(jsonText(movements[0]), R"({"product_id":4,"movement_type":"sale","reference_type":"sale",)"
                                      R"("reference_id":1,"reference_no":"1","quantity_in":0.0,"quantity_out":3.0,)"
                                      R"("balance_after":97.0,"unit_cost":1.5,"user_id":1,"warehouse_id":1})");
    EXPECT_EQ(movements[1]["quantity_out"], 24.0);
    EXPECT_EQ(movements[1]["balance_after"], 24.0);

    // Only the 30 actually paid reaches the cash book; the other 37.5 of the 67.5 shows up in the
    // customer ledger alone.
    ASSERT_EQ(count("cash_entries"), 1);
    EXPECT_EQ(jsonText(*db().row("SELECT type, category, amount, description, reference FROM cash_entries")),
              R"({"type":"قبض","category":"مبيعات","amount":30.0,"description":"فاتورة بيع 1","reference":"1"})");

    // A single ledger row carries both sides of the sale: the whole total as debit and the paid
    // part as credit. The running balance, 67.5 - 30 = 37.5, must match the balance held on the
    // customer row.
    ASSERT_EQ(count("customer_ledger"), 1);
    const Row ledger = lastRow("customer_ledger");
    EXPECT_EQ(ledger["entry_type"], "sale");
    EXPECT_EQ(ledger["debit"], 67.5);
    EXPECT_EQ(ledger["credit"], 30.0);
    EXPECT_EQ(ledger["balance_after"], 37.5);
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE id = 1"), 37.5);

    ASSERT_EQ(count("audit_log"), 1);
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "create_sale");
    EXPECT_EQ(audit["entity_type"], "sale");
    EXPECT_EQ(audit["entity_id"], 1);
    EXPECT_EQ(audit["reference"], "1");
    // A new sale has no earlier state, so old_values is null; an edit fills it with the sale as it
    // was.
    EXPECT_EQ(audit["old_values"], nullptr);
    EXPECT_EQ(audit["source"], "till");
    EXPECT_EQ(Json::parse(jsonString(audit["new_values"]))["sale"]["total"], 67.5);

    ASSERT_EQ(count("sync_outbox"), 1);
    const Row outbox = lastRow("sync_outbox");
    const Json payload = lastPayload();
    EXPECT_EQ(outbox["entity_type"], "sale");
    EXPECT_EQ(outbox["operation_type"], "event");
    EXPECT_EQ(outbox["base_version"], 0);
    // The outbox row is identified by the event and not by the sale, so a later edit of the same
    // sale queues a row of its own. The sale's own sync id travels inside the payload as
    // aggregate_uuid.
    EXPECT_EQ(outbox["entity_uuid"], payload["event_uuid"]);
    // The hash is taken over the exact stored text. Parsing the payload and writing it out again
    // could change its bytes and break the match.
    EXPECT_EQ(outbox["payload_hash"], sha256Hex(jsonString(outbox["payload_json"])));
    EXPECT_EQ(outbox["created_at"], sale["created_at"]);

    // Comparing vectors checks the order of the keys as well as their names.
    EXPECT_EQ(keysOf(payload),
              (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "customer_uuid", "order_time", "invoice",
                                        "items"}));
    EXPECT_EQ(payload["aggregate_uuid"], sale["sync_uuid"]);
    EXPECT_EQ(payload["action"], "created");
    EXPECT_EQ(payload["customer_uuid"], "uuid-customer-1");
    EXPECT_EQ(keysOf(payload["invoice"]), eventKeys(db(), "sales", {}));
    EXPECT_EQ(payload["invoice"]["invoice_no"], "1");
    ASSERT_EQ(payload["items"].size(), 2u);
    // An item carries one key beyond those expected of its table: product_uuid, which names the
    // product for a receiver that numbers its products differently.
    EXPECT_EQ(keysOf(payload["items"][1]), eventKeys(db(), "sale_items", {"product_uuid"}));
    EXPECT_EQ(payload["items"][1]["product_uuid"], "uuid-product-5");
    // Row ids mean something only in this database, so the customer, product and sale are referred
    // to by sync ids, and no local id may slip into the event.
    EXPECT_FALSE(holdsLocalId(payload));
}

TEST_F(SalesTest, WalkInSaleIsCappedAtItsTotalAndNeedsNoLedger) {
    const Json result = saveSale(db(), cashSale(5, 20));  // total 12.5
    EXPECT_EQ(result["paid"], 12.5);
    EXPECT_EQ(result["balance"], 0.0);
    const Row sale = lastRow("sales");
    EXPECT_EQ(sale["paid"], 12.5);
    EXPECT_EQ(sale["customer_id"], nullptr);
    EXPECT_EQ(sale["due_date"], nullptr);
    EXPECT_EQ(db().value("SELECT amount FROM cash_entries"), 12.5);
    EXPECT_EQ(count("customer_ledger"), 0);
    EXPECT_EQ(lastPayload()["customer_uuid"], nullptr);
    // The unpaid rest within the tolerance counts as paid.
    EXPECT_NO_THROW(saveSale(db(), cashSale(40, 99.9999995)));
}

TEST_F(SalesTest, TheConfirmedTotalPostsWhenTheLinesGiveIt) {
    EXPECT_EQ(saveSale(db(), confirmed(cashSale(5, 12.5), 12.5))["total"], 12.5);
    // The confirmed figure is only compared, never stored: 12.504 differs from 12.5 by 0.004,
    // which is accepted, and the total remains the one computed from the lines.
    EXPECT_EQ(saveSale(db(), confirmed(cashSale(5, 12.5), 12.504))["total"], 12.5);  // within half a cent
}

// A price on the line wins even when it is 0, so presence is what counts and not the value. A
// product's wholesale price of 0, by contrast, means it has none, and the retail price applies.
TEST_F(SalesTest, UnitPriceComesFromTheLineTheWholesalePriceOrTheRetailPrice) {
    struct Case {
        const char* mode;
        Json line;
        double price;
    } cases[] = {
        {"retail", Json{{"product_id", kJuice}, {"cart_quantity", 1}}, 2.5},
        {"wholesale", Json{{"product_id", kJuice}, {"cart_quantity", 1}}, 2.0},
        {"wholesale", Json{{"product_id", 1}, {"cart_quantity", 1}}, 4.5},  // wholesale price 0: retail
        {"wholesale", Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"price", 0}}, 0.0},
    };
    for (const Case& c : cases) {
        // The customer is needed because nothing is paid: without one, the cases with a price
        // above 0 would be refused as credit to nobody.
        saveSale(db(), {.customerId = kAli, .items = {c.line}, .paid = 0, .priceMode = c.mode});
        EXPECT_EQ(lastRow("sale_items")["price"], c.price) << c.mode << " " << c.line.dump();
    }
}

TEST_F(SalesTest, EditKeepsNumberAndIdentityRestoresOldStockFirstAndQueuesUpdated) {
    saveSale(db(), creditSale());
    const Row before = lastRow("sales");

    SaveSaleArgs edit = creditSale();
    // Setting saleId is what makes the save an edit of sale 1 instead of a second sale.
    edit.saleId = 1;
    edit.items = {Json{{"product_id", kJuice}, {"cart_quantity", 5}}};
    edit.paid = 0;
    const Json result = saveSale(db(), edit);
    EXPECT_EQ(result["invoice_no"], "1");

    const Row after = lastRow("sales");
    EXPECT_EQ(count("sales"), 1);
    EXPECT_EQ(after["invoice_no"], "1");
    EXPECT_EQ(after["sync_uuid"], before["sync_uuid"]);
    EXPECT_EQ(after["created_at"], before["created_at"]);
    // This holds only if the two saves are stamped with different times, while created_at stays
    // that of the first save.
    EXPECT_NE(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(after["version"], 2);
    EXPECT_EQ(after["sync_version"], 2);
    EXPECT_EQ(after["total"], 12.5);

    // The old 3 juice came back before the new 5 left: 100 - 5, not 97 - 5.
    EXPECT_EQ(stock(kJuice), 95);
    EXPECT_EQ(stock(kWater), 48);
    EXPECT_EQ(layers(kWater), "24@30 24@28");  // back into the newest layer at the current prices
    EXPECT_EQ(layers(kJuice), "55@2.5 40@2.75");
    // The old sale's two movements are replaced, not balanced by opposite entries, so only the new
    // juice movement is left. Its cash entry of 30 and its ledger row go the same way, which
    // leaves the customer owing 5 x 2.5 = 12.5.
    ASSERT_EQ(count("inventory_movements"), 1);
    EXPECT_EQ(lastRow("inventory_movements")["balance_after"], 95.0);
    EXPECT_EQ(count("sale_items"), 1);
    EXPECT_EQ(count("cash_entries"), 0);
    ASSERT_EQ(count("customer_ledger"), 1);
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE id = 1"), 12.5);

    // The audit log and the outbox grow with each save, unlike the postings above. The old values
    // still list two items, so they have to be captured before the edit replaces the lines.
    ASSERT_EQ(count("audit_log"), 2);
    EXPECT_EQ(lastRow("audit_log")["action"], "edit_sale");
    EXPECT_EQ(Json::parse(jsonString(lastRow("audit_log")["old_values"]))["items"].size(), 2u);
    ASSERT_EQ(count("sync_outbox"), 2);
    EXPECT_EQ(lastPayload()["action"], "updated");
    EXPECT_EQ(lastPayload()["invoice"]["version"], 2);
}

// Returns made on other computers point to a line by its sync id: an edit keeps the row and sync id
// of each line it keeps or changes, matched by product in order of appearance; only new lines get
// new ones.
TEST_F(SalesTest, AnEditKeepsTheRowAndSyncIdOfEachLineItKeeps) {
    SaveSaleArgs args = cashSale(1, 0);
    const auto line = [](long long product, double quantity) {
        return Json{{"product_id", product}, {"cart_quantity", quantity}};
    };
    args.items = {line(kJuice, 1), line(kWater, 1), line(kJuice, 2)};
    args.paid = 1000;  // capped at the total
    saveSale(db(), args);
    // Read before the edit, since afterwards the table no longer shows which row belonged to which
    // line.
    const std::vector<Row> held = db().rows("SELECT id, sync_uuid FROM sale_items ORDER BY id");

    args.saleId = 1;
    args.items = {line(kWater, 3), line(kJuice, 5), line(1, 1)};
    saveSale(db(), args);
    const std::vector<Row> lines = db().rows("SELECT id, product_id, quantity, sync_uuid FROM sale_items ORDER BY id");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["id"], held[0]["id"]);  // the first juice, now 5
    EXPECT_EQ(lines[0]["sync_uuid"], held[0]["sync_uuid"]);
    EXPECT_EQ(lines[0]["quantity"], 5.0);
    EXPECT_EQ(lines[1]["id"], held[1]["id"]);  // the water, now 3
    EXPECT_EQ(lines[1]["sync_uuid"], held[1]["sync_uuid"]);
    EXPECT_EQ(lines[1]["quantity"], 3.0);
    EXPECT_EQ(lines[2]["product_id"], 1);  // the second juice gone, a new line of notebooks
    EXPECT_NE(lines[2]["sync_uuid"], held[2]["sync_uuid"]);
    EXPECT_EQ(stock(kJuice), 95);
    // These water lines give no conversion_factor, so the product's own 12 applies: 3 cartons take
    // 36 pieces, after the 12 of the first save have come back.
    EXPECT_EQ(stock(kWater), 48 - 36);

    const Json payload = lastPayload();
    std::vector<Json> sent;
    for (const Json& item : payload["items"]) sent.push_back(item["sync_uuid"]);
    // The event lists the lines in the order the edit sent them, water, juice, then the new one,
    // while the table read by id starts with the juice row.
    EXPECT_EQ(sent, (std::vector<Json>{held[1]["sync_uuid"], held[0]["sync_uuid"], lines[2]["sync_uuid"]}));
}

// A line sent with the stored line it came from (sale_item_id) keeps that line's row and sync id,
// whatever was removed before it or how the lines were reordered; a line of another unit never
// takes a row it did not come from. A return made elsewhere against a line then finds it at its
// own factor.
TEST_F(SalesTest, AnEditKeepsEachLineOnTheRowItCameFrom) {
    struct Sent {
        int names;  // the stored line it names: 0 the carton, 1 the pieces, -1 none
        int keeps;  // the stored line whose row it keeps, -1 none
        // Also used below to find the stored line, so the quantities within one case must differ.
        double quantity;
        double factor;
        double price;
    };
    const struct {
        const char* name;
        std::vector<Sent> lines;
    } cases[] = {
        {"the carton removed", {{1, 1, 2, 1, 2.75}}},
        {"both, in the other order", {{1, 1, 2, 1, 2.75}, {0, 0, 3, 12, 30}}},
        {"a new line of another unit", {{-1, -1, 1, 6, 15}}},
        {"a line naming none keeps the first of its product and unit", {{-1, 1, 4, 1, 2.75}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the first save, so the check at the end also proves that the 12 + 2 = 14
        // pieces of that save came back in full. The cases share one database: water goes from 48
        // to 46, 8, 2 and finally -2, so the last case also needs saveSale to let stock fall below
        // zero.
        const double stockBefore = stock(kWater);
        SaveSaleArgs args = cashSale(1, 1000);  // paid capped at the total
        args.items = {Json{{"product_id", kWater}, {"quantity", 1}, {"conversion_factor", 12}, {"price", 30}},
                      Json{{"product_id", kWater}, {"quantity", 2}, {"conversion_factor", 1}, {"price", 2.75}}};
        const long long saleId = jsonInt(saveSale(db(), args)["id"]);
        const std::vector<Row> held =
            db().rows("SELECT id, sync_uuid FROM sale_items WHERE sale_id = ? ORDER BY id", {saleId});
        ASSERT_EQ(held.size(), 2u);

        args.saleId = saleId;
        args.items.clear();
        double base = 0;
        for (const Sent& line : c.lines) {
            Json item{{"id", kWater}, {"cart_quantity", line.quantity}, {"conversion_factor", line.factor}, {"price", line.price}};
            // Without this key the line can be matched only by product and unit, which is what the
            // cases with -1 exercise.
            if (line.names >= 0) item["sale_item_id"] = held[static_cast<size_t>(line.names)]["id"];
            args.items.push_back(std::move(item));
            base += line.quantity * line.factor;
        }
        saveSale(db(), args);
        const std::vector<Row> lines = db().rows(
            "SELECT id, sync_uuid, quantity, conversion_factor, base_quantity FROM sale_items WHERE sale_id = ?", {saleId});
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const Sent& sent = c.lines[i];
            const auto stored = std::find_if(lines.begin(), lines.end(), [&](const Row& row) {
                return row.at("quantity") == sent.quantity;
            });
            ASSERT_NE(stored, lines.end()) << i;
            EXPECT_EQ((*stored)["conversion_factor"], sent.factor) << i;
            EXPECT_EQ((*stored)["base_quantity"], sent.quantity * sent.factor) << i;
            for (size_t h = 0; h < held.size(); ++h) {
                // Its stored line's row and sync id, and no other's.
                const bool own = sent.keeps == static_cast<int>(h);
                EXPECT_EQ((*stored)["id"] == held[h]["id"], own) << i << " " << h;
                EXPECT_EQ((*stored)["sync_uuid"] == held[h]["sync_uuid"], own) << i << " " << h;
            }
        }
        EXPECT_EQ(stock(kWater), stockBefore - base);
    }
}

// Another computer's version of a sale of 20,000 lines, its lines in the other order: each meets
// its own held line by sync id, whatever the order, and the replay takes time in proportion to the
// lines (a version is bounded only by the platform's 10 MB a change).
TEST_F(SalesTest, AReplayedVersionOfManyLinesMeetsEachHeldLineByItsSyncId) {
    constexpr int kLines = 20'000;
    SaveSaleArgs args = cashSale(1, 0);
    args.items.clear();
    for (int i = 0; i < kLines; ++i) {
        // Juice and water alternate, so once the list is reversed, pairing lines by product in
        // order of appearance would give the first juice row the sync id of the last one.
        args.items.push_back(Json{{"product_id", i % 2 == 0 ? kJuice : kWater}, {"cart_quantity", 0.001}});
    }
    args.paid = 1000;  // capped at the total
    saveSale(db(), args);
    const std::vector<Row> held = db().rows("SELECT id, sync_uuid FROM sale_items ORDER BY id");
    ASSERT_EQ(held.size(), static_cast<size_t>(kLines));

    // The event queued by the local save serves as the template. It gets a new event id and a
    // sync_version one above the stored 1, so that it stands for a later edit made elsewhere.
    Json version = lastPayload();
    version["action"] = "updated";
    version["event_uuid"] = "other-computer-edit";
    version["invoice"]["sync_version"] = 2;
    std::reverse(version["items"].begin(), version["items"].end());
    for (Json& item : version["items"]) item["quantity"] = 0.002;
    {
        Transaction tx(db());  // as a pulled page applies it
        applyRemoteSaleEvent(db(), version);
        tx.commit();
    }

    const std::vector<Row> lines = db().rows("SELECT id, sync_uuid, quantity FROM sale_items ORDER BY id");
    ASSERT_EQ(lines.size(), held.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // ASSERT stops at the first mismatch, where EXPECT could report up to 20,000 lines.
        ASSERT_EQ(lines[i]["id"], held[i]["id"]) << i;
        ASSERT_EQ(lines[i]["sync_uuid"], held[i]["sync_uuid"]) << i;
        ASSERT_EQ(lines[i]["quantity"], 0.002) << i;
    }
}

TEST_F(SalesTest, RepeatedOperationIdReturnsTheStoredResultAndWritesNothing) {
    SaveSaleArgs args = cashSale(2, 5);
    // The id is trimmed before it is stored and looked up, so " op-7 " and "op-7" are the same
    // request.
    args.operationId = " op-7 ";
    const Json first = saveSale(db(), args);
    EXPECT_EQ(db().value("SELECT request_id FROM assistant_operations"), "op-7");
    EXPECT_EQ(db().value("SELECT action FROM assistant_operations"), "confirm_sale");

    const std::string before = dump();
    args.items = {Json{{"product_id", kWater}, {"cart_quantity", 1}}};  // other arguments, same request
    args.operationId = "op-7";
    EXPECT_EQ(saveSale(db(), args), first);
    EXPECT_EQ(dump(), before);

    // An id of only spaces is no id: both calls post, nothing is stored for them.
    args.operationId = "   ";
    // The walk-in sale now holds a water line, and paid must cover it or the save would be refused
    // for want of a customer.
    args.paid = 1000;
    saveSale(db(), args);
    saveSale(db(), args);
    EXPECT_EQ(count("sales"), 3);
    EXPECT_EQ(count("assistant_operations"), 1);
}

TEST_F(SalesTest, RefusedSaleLeavesEveryTableAsItWas) {
    saveSale(db(), creditSale());  // sale 1, edited by some cases below
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The quantity is taken as Json so that the cases can pass text or NaN as well as a number.
    const auto juice = [](Json quantity) { return Json{{"product_id", kJuice}, {"cart_quantity", quantity}}; };
    const auto priced = [](double quantity, double price) {
        return Json{{"product_id", kJuice}, {"cart_quantity", quantity}, {"price", price}};
    };
    // Sara already owes 1e306: one more sale of 1e306 takes her balance past any double.
    db().exec("INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, debit, credit, "
              "balance_after, created_at) VALUES (?, 'manual', 'manual', ?, 1e306, 0, 1e306, 't')",
              {kSara, kSara});
    struct Case {
        const char* name;
        SaveSaleArgs args;
        // True expects BadState and false InvalidArgument. The cases use the second for arguments
        // that are unusable in themselves, such as a negative price, and the first for a sale that
        // clashes with stored data or the rules for credit.
        bool badState;
        // The exact text tells apart refusals of the same type. For instance, 1e300 x 1e10 is
        // infinite and fails as a bad price, while two lines of 1e300 x 1e6 add up to a finite
        // 2e306 and fail as too large an amount.
        const char* message;
    } cases[] = {
        {"paid 99.99 of 100 without a customer", cashSale(40, 99.99), true,
         "يجب اختيار عميل عند البيع الآجل أو الدفع الجزئي"},
        {"inactive product", {.items = {Json{{"product_id", kArchived}, {"cart_quantity", 1}}}, .paid = 1}, true,
         "أحد المنتجات غير موجود أو غير فعال"},
        {"unknown product", {.items = {Json{{"product_id", 999}, {"cart_quantity", 1}}}, .paid = 1}, true,
         "أحد المنتجات غير موجود أو غير فعال"},
        {"zero factor",
         {.items = {Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"conversion_factor", 0}}}, .paid = 3}, false,
         "معامل وحدة البيع غير صالح"},
        {"no lines", {.items = {}, .paid = 0}, false, "لا يمكن حفظ فاتورة فارغة"},
        {"paid not a number", cashSale(1, nan), false, "المبلغ المدفوع غير صالح"},
        {"paid negative", cashSale(1, -1), false, "المبلغ المدفوع غير صالح"},
        {"quantity missing", {.items = {Json{{"product_id", kJuice}}}, .paid = 0}, false, "كمية البيع غير صالحة"},
        {"quantity text", {.items = {juice("2")}, .paid = 0}, false, "كمية البيع غير صالحة"},
        {"quantity zero", {.items = {juice(0)}, .paid = 0}, false, "الكمية يجب أن تكون أكبر من صفر"},
        {"quantity NaN", {.items = {juice(nan)}, .paid = 0}, false, "الكمية يجب أن تكون أكبر من صفر"},
        {"negative price",
         {.items = {Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"price", -1}}}, .paid = 0}, false,
         "سعر صنف البيع غير صالح"},
        {"edited sale missing", {.items = {juice(1)}, .paid = 3, .saleId = 42}, true, "الفاتورة غير موجودة"},
        // Fails after the edited sale was already undone: the undo goes too.
        {"edit with an inactive product",
         {.customerId = kAli, .items = {Json{{"product_id", kArchived}, {"cart_quantity", 1}}}, .paid = 0, .saleId = 1},
         true, "أحد المنتجات غير موجود أو غير فعال"},
        {"edit to a walk-in sale with credit", {.items = {juice(4)}, .paid = 0, .saleId = 1}, true,
         "يجب اختيار عميل عند البيع الآجل أو الدفع الجزئي"},
        // Totals and balances beyond any double: nothing infinite is stored or sent. A total that
        // stays finite is far beyond the largest amount the books take.
        {"line total overflows", {.customerId = kAli, .items = {priced(1e300, 1e10)}, .paid = 0}, false,
         "سعر صنف البيع غير صالح"},
        {"document total overflows",
         {.customerId = kAli, .items = {priced(1e300, 1e6), priced(1e300, 1e6)}, .paid = 0}, false,
         "المبلغ أكبر من المسموح"},
        {"base quantity overflows",
         {.customerId = kAli,
          .items = {Json{{"product_id", kJuice}, {"cart_quantity", 1e300}, {"price", 0}, {"conversion_factor", 1e10}}},
          .paid = 0},
         false, "الكمية يجب أن تكون أكبر من صفر"},
        {"customer balance overflows", {.customerId = kSara, .items = {priced(1e300, 1e6)}, .paid = 0}, false,
         "المبلغ أكبر من المسموح"},
        // The till confirmed 12 for five juice now at 2.5: another total than the one shown and
        // collected, refused before it could read as a credit sale.
        {"a total other than the one confirmed", confirmed(cashSale(5, 12), 12), true,
         "تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد"},
        {"a total confirmed as not a number", confirmed(cashSale(5, 12.5), nan), true,
         "تغيّرت أسعار بعض الأصناف منذ عرضها؛ راجع الفاتورة ثم احفظها من جديد"},
    };
    // Taken once, after the setup rows are in. Each case is held to the same snapshot, so the undo
    // done at the start of a failed edit must be rolled back too.
    const std::string before = dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.badState) {
            expectError<BadState>([&] { saveSale(db(), c.args); }, c.message);
        } else {
            expectError<InvalidArgument>([&] { saveSale(db(), c.args); }, c.message);
        }
        EXPECT_EQ(dump(), before);
    }
    // Malformed values are type faults of the caller; they write nothing either.
    EXPECT_THROW(saveSale(db(), {.items = {Json{{"product_id", "4"}, {"cart_quantity", 1}}}, .paid = 0}), TypeError);
    // Text is treated differently by field: a quantity of "2" is refused above with
    // InvalidArgument and a message, while a price of "2" or a product id of "4" raises TypeError.
    EXPECT_THROW(saveSale(db(), {.items = {Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"price", "2"}}}}),
                 TypeError);
    EXPECT_EQ(dump(), before);
}

TEST_F(SalesTest, ChangingTheCustomerDropsTheOldCustomersAllocations) {
    saveSale(db(), {.customerId = kAli, .items = {Json{{"product_id", kJuice}, {"cart_quantity", 40}}}, .paid = 0});
    // The sale of 40 x 2.5 = 100 is unpaid at this point, so the payment of 30 can be allocated to
    // it in full.
    allocatedPayment(kAli, 1, 30);

    // Same customer: the allocation is only trimmed to what is still owed (100 - 80).
    saveSale(db(), {.customerId = kAli,
                    .items = {Json{{"product_id", kJuice}, {"cart_quantity", 40}}},
                    .paid = 80,
                    .saleId = 1});
    EXPECT_EQ(db().value("SELECT amount FROM customer_payment_allocations"), 20.0);

    saveSale(db(), {.customerId = kSara,
                    .items = {Json{{"product_id", kJuice}, {"cart_quantity", 40}}},
                    .paid = 0,
                    .saleId = 1});
    EXPECT_EQ(count("customer_payment_allocations"), 0);
    // The payment itself belongs to Ali and survives. With the sale moved to Sara, his 30 is no
    // longer set against anything and becomes a credit, while she owes the full 100.
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE id = 1"), -30.0);  // only Ali's payment remains
    EXPECT_EQ(db().value("SELECT balance FROM customers WHERE id = 2"), 100.0);
    EXPECT_EQ(count("customer_ledger"), 2);  // Ali's payment, Sara's sale
}

TEST_F(SalesTest, NextVisibleNumberFollowsIdsAndSkipsTakenNumbers) {
    EXPECT_EQ(_nextVisibleNumber(db(), "sales"), "1");
    db().script(
        "INSERT INTO sales (id, invoice_no, customer_name, total, paid, payment_method, created_at) VALUES "
        "(6, '8', 'x', 1, 1, 'نقدي', 't'), (7, 'A-7', 'x', 1, 1, 'نقدي', 't');");
    // The count starts after the highest id, 7 + 1 = 8, and moves on to 9 because invoice number 8
    // is taken. The number A-7 plays no part, and purchases are numbered on their own.
    EXPECT_EQ(_nextVisibleNumber(db(), "sales"), "9");
    EXPECT_EQ(_nextVisibleNumber(db(), "purchases"), "1");
    // Only the tables that carry visible numbers are accepted; another table name is refused, not
    // numbered.
    expectError<InvalidArgument>([&] { _nextVisibleNumber(db(), "products"); }, "جدول ترقيم غير صالح");
    EXPECT_EQ(saveSale(db(), cashSale(1, 2.5))["invoice_no"], "9");
}

}  // namespace
}  // namespace tpos::test
