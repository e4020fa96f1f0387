/*
 * Saves and archives products, customers and suppliers against the fixture's database, then reads
 * back what each call left behind: the record itself, its audit_log line, its sync_outbox entry
 * and, for products, the stock movement. The checks read the newest row or payload after a call,
 * so they have to stand before the next save that succeeds. Refused calls are checked by comparing
 * a dump of the database taken before them with one taken after, so a refusal may leave no partial
 * write in any of the dumped tables.
 */
#include <limits>

#include "business/catalogue_rows.h"
#include "business_fixture.h"
#include "common/errors.h"
#include "database/settings_store.h"

namespace tpos::test {
namespace {

// Reads the column list from the live schema, so a column added to the table is expected in the
// sync payload without touching the tests. The table's column order is kept, and a dropped name
// that the table lacks is silently ignored.
std::vector<std::string> columnsWithout(Db& db, const std::string& table, std::initializer_list<std::string> drop) {
    std::vector<std::string> out;
    for (const std::string& c : db.columns(table))
        if (std::find(drop.begin(), drop.end(), c) == drop.end()) out.push_back(c);
    return out;
}

using ProductsTest = BusinessTest;
using PartiesTest = BusinessTest;

TEST_F(ProductsTest, NewProductNormalisesItsBarcodeLogsOpeningStockAndQueuesTheRow) {
    // The barcode holds a right-to-left mark, Arabic-Indic digits and a newline, and must be
    // stored as plain "0123". It stays text, so the leading zero survives.
    const long long id = saveProduct(db(), {.product = {{"name", " قهوة "},
                                                        {"barcode", "\u200f٠١٢٣\n"},
                                                        {"sale_price", 3},
                                                        {"cost_price", 1.5},
                                                        {"quantity", 12},
                                                        {"image_path", "/pictures/coffee.png"},
                                                        {"cart_quantity", 2}},
                                            .userId = 1});
    const Row row = lastRow("products");
    EXPECT_EQ(row["id"], id);
    EXPECT_EQ(row["name"], "قهوة");
    EXPECT_EQ(row["barcode"], "0123");
    EXPECT_EQ(row["image_path"], "/pictures/coffee.png");
    EXPECT_EQ(row["warehouse_id"], 1);
    EXPECT_EQ(row["active"], 1);
    EXPECT_EQ(row["sync_version"], 1);
    EXPECT_EQ(row["sync_state"], "pending");

    const std::string reference = "PRODUCT-" + std::to_string(id);
    // Asserted rather than expected, because the next check dereferences the row it reads and
    // there would be nothing to dereference without a movement.
    ASSERT_EQ(count("inventory_movements"), 1);
    // Opening stock is logged as an adjustment from zero: 12 in, 0 out, balance 12, with the cost
    // price 1.5 as unit cost. Comparing the JSON text also fixes that the quantities come back as
    // reals.
    EXPECT_EQ(jsonText(*db().row("SELECT movement_type, reference_id, reference_no, quantity_in, quantity_out, "
                                 "balance_after, unit_cost FROM inventory_movements")),
              R"({"movement_type":"adjustment","reference_id":)" + std::to_string(id) + R"(,"reference_no":")" +
                  reference + R"(","quantity_in":12.0,"quantity_out":0.0,"balance_after":12.0,"unit_cost":1.5})");
    EXPECT_EQ(lastRow("audit_log")["action"], "create_product");
    EXPECT_EQ(lastRow("audit_log")["reference"], reference);

    const Row outbox = lastRow("sync_outbox");
    EXPECT_EQ(outbox["entity_type"], "product");
    EXPECT_EQ(outbox["operation_type"], "upsert");
    // The base version is the one the row had before the save: 0 for a new product that is now at
    // 1. The edit further down gives 1 and 2 in the same way.
    EXPECT_EQ(outbox["base_version"], 0);
    EXPECT_EQ(outbox["entity_uuid"], row["sync_uuid"]);
    const Json payload = lastPayload();
    // The payload carries the table's columns except the local id, the image path and the sync
    // state, followed by order_time. Vectors are compared, so both the set of keys and their order
    // count.
    std::vector<std::string> members = columnsWithout(db(), "products", {"id", "image_path", "sync_state"});
    members.push_back("order_time");
    EXPECT_EQ(keysOf(payload), members);
    EXPECT_EQ(payload["sync_version"], 1);
    EXPECT_EQ(payload["quantity"], 12.0);

    // The same code on another active product is refused, naming the holder.
    const std::string before = dump();
    expectError<BadState>([&] { saveProduct(db(), {.product = {{"name", "شاي"}, {"barcode", "0123"}}}); },
                          "الباركود مستخدم للمنتج قهوة");
    EXPECT_EQ(dump(), before);

    // Edits keep the product's own code; a quantity change logs the difference.
    const Json edit = {{"name", "قهوة"}, {"barcode", "0123"}, {"quantity", 10}, {"cost_price", 1.5}};
    saveProduct(db(), {.product = edit, .userId = 1, .productId = id});
    // The stock goes from 12 to 10, and the fall is written as 2 out rather than as a negative
    // quantity in.
    EXPECT_EQ(lastRow("inventory_movements")["quantity_out"], 2.0);
    EXPECT_EQ(lastRow("inventory_movements")["balance_after"], 10.0);
    EXPECT_EQ(lastRow("sync_outbox")["base_version"], 1);
    EXPECT_EQ(lastPayload()["sync_version"], 2);
    EXPECT_EQ(lastRow("audit_log")["action"], "edit_product");
    // Saving the same edit again finds 10 already in stock. The difference is zero, so the count
    // stays at two movements: the opening 12 and the 2 taken out.
    saveProduct(db(), {.product = edit, .productId = id});
    EXPECT_EQ(count("inventory_movements"), 2);
}

TEST_F(ProductsTest, EditNeverTakesIdentityOrSyncColumnsAndKeepsUnnamedStock) {
    // The row to edit is chosen by productId alone; the id of 99 inside the product is ignored, as
    // are the sync members. Quantity is not named, so the stock of 100 must stay and no movement
    // may appear.
    saveProduct(db(), {.product = {{"id", 99},
                                   {"name", "عصير"},
                                   {"sale_price", 2.75},
                                   {"sync_uuid", "forged"},
                                   {"sync_version", 50},
                                   {"sync_state", "synced"},
                                   {"origin_device_uuid", "elsewhere"},
                                   {"deleted_at", "2020-01-01"}},
                       .productId = kJuice});
    const auto row = *db().row("SELECT id, sale_price, quantity, sync_uuid, sync_version, sync_state, "
                               "origin_device_uuid, deleted_at FROM products WHERE id = 4");
    // The version is 2, one step up from the stored one, and not the 50 passed in; the state is
    // pending although the caller said synced.
    EXPECT_EQ(jsonText(row), R"({"id":4,"sale_price":2.75,"quantity":100.0,"sync_uuid":"uuid-product-4",)"
                             R"("sync_version":2,"sync_state":"pending","origin_device_uuid":null,"deleted_at":null})");
    EXPECT_EQ(db().value("SELECT COUNT(*) FROM products WHERE id = 99"), 0);
    EXPECT_EQ(count("inventory_movements"), 0);
}

TEST_F(ProductsTest, WarehouseBarcodeAndValueRules) {
    writeSetting(db(), "active_warehouse_id", "3");
    // A barcode of blanks is stored as null, not as an empty string. A wholesale price of -1 is
    // accepted, whereas the sale and cost prices below are refused when negative.
    const long long a = saveProduct(db(), {.product = {{"name", "a"}, {"barcode", "  "}, {"wholesale_price", -1}}});
    EXPECT_EQ(db().value("SELECT warehouse_id FROM products WHERE id = ?", {a}), 3);
    EXPECT_EQ(db().value("SELECT barcode FROM products WHERE id = ?", {a}), nullptr);
    EXPECT_EQ(db().value("SELECT wholesale_price FROM products WHERE id = ?", {a}), -1.0);
    // The setting is text, so it may not be a number; the product then falls back to warehouse 1.
    writeSetting(db(), "active_warehouse_id", "three");
    const long long b = saveProduct(db(), {.product = {{"name", "b"}}});
    EXPECT_EQ(db().value("SELECT warehouse_id FROM products WHERE id = ?", {b}), 1);
    EXPECT_EQ(count("inventory_movements"), 0);  // no stock, no movement

    // An archived product does not hold on to its code.
    db().exec("UPDATE products SET barcode = '999' WHERE id = ?", {kArchived});
    EXPECT_NO_THROW(saveProduct(db(), {.product = {{"name", "c"}, {"barcode", "999"}}}));

    const std::string before = dump();
    // NaN makes every ordered comparison false, so a plain "below zero" test would let it through;
    // it has to be refused in its own right.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry breaks a single rule, so one missing check shows up as one failing entry. A
    // factor is refused at zero as well as below it.
    for (const Json& bad : {Json{{"name", " "}}, Json{{"name", "x"}, {"sale_factor", 0}},
                            Json{{"name", "x"}, {"cost_price", -1}}, Json{{"name", "x"}, {"quantity", nan}},
                            Json{{"name", "x"}, {"purchase_factor", -2}}, Json{{"name", "x"}, {"sale_price", -0.5}}}) {
        expectError<InvalidArgument>([&] { saveProduct(db(), {.product = bad}); }, "بيانات المنتج غير صالحة");
    }
    // A quantity given as text is a type error, not converted to 12 and not reported as invalid
    // product data.
    EXPECT_THROW(saveProduct(db(), {.product = {{"name", "x"}, {"quantity", "12"}}}), TypeError);
    // An unknown id is refused; an edit never turns into an insert.
    expectError<BadState>([&] { saveProduct(db(), {.product = {{"name", "x"}}, .productId = 999}); },
                          "المنتج غير موجود");
    expectError<BadState>([&] { archiveProduct(db(), {.id = 999}); }, "المنتج غير موجود");
    EXPECT_EQ(dump(), before);
}

TEST_F(ProductsTest, ArchiveRaisesTheVersionAndQueuesADelete) {
    // Starting from 4 separates the two numbers checked below: the row moves to 5 while the outbox
    // names 4 as its base.
    db().exec("UPDATE products SET sync_version = 4 WHERE id = ?", {kJuice});
    archiveProduct(db(), {.id = kJuice, .userId = 1});
    const Row row = *db().row("SELECT * FROM products WHERE id = 4");
    EXPECT_EQ(row["active"], 0);
    EXPECT_EQ(row["sync_version"], 5);
    // Archiving keeps the row and its stock; only the active flag and the deletion time mark it as
    // gone.
    EXPECT_EQ(row["quantity"], 100.0);
    EXPECT_FALSE(row["deleted_at"].is_null());
    const Row outbox = lastRow("sync_outbox");
    EXPECT_EQ(outbox["operation_type"], "delete");
    EXPECT_EQ(outbox["base_version"], 4);
    // A delete sends just the uuid and the deletion time, and that time must be the very one
    // stored in the row.
    EXPECT_EQ(jsonString(outbox["payload_json"]),
              R"({"sync_uuid":"uuid-product-4","deleted_at":")" + jsonString(row["deleted_at"]) + R"("})");
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "deactivate_product");
    EXPECT_EQ(audit["new_values"], R"({"active":0})");
}

TEST_F(PartiesTest, NewCustomerWithAnActiveNameIsThatCustomer) {
    const std::string before = dump();
    // The name matches after trimming and without regard to case. The call returns the existing id
    // and writes nothing, not even an audit line or an outbox entry.
    EXPECT_EQ(saveParty(db(), {.party = {{"name", " ALI "}}, .type = "customer"}), kAli);
    EXPECT_EQ(dump(), before);

    // Only archived "Omar" carries the name: a new customer.
    EXPECT_EQ(saveParty(db(), {.party = {{"name", "Omar"}}, .type = "customer"}), 4);
    // Suppliers are never matched by name.
    const long long s1 = saveParty(db(), {.party = {{"name", "Ali"}}, .type = "supplier"});
    const long long s2 = saveParty(db(), {.party = {{"name", "Ali"}}, .type = "supplier"});
    EXPECT_NE(s1, s2);
}

TEST_F(PartiesTest, SavedPartyTakesOnlyItsContactColumnsAndQueuesTheRow) {
    // Members outside the contact columns are dropped without an error. The last key would change
    // the statement if member names were pasted into the SQL as columns.
    const long long id = saveParty(db(), {.party = {{"name", " Zaid "},
                                                    {"phone", "0791"},
                                                    {"notes", "أضيف أثناء فاتورة بيع"},
                                                    {"balance", 500},
                                                    {"id", 77},
                                                    {"active", 0},
                                                    {"sync_state", "synced"},
                                                    {"name); DROP TABLE sales; --", 1}},
                                          .type = "customer",
                                          .userId = 1});
    const Row row = *db().row("SELECT * FROM customers WHERE id = ?", {id});
    EXPECT_NE(id, 77);
    EXPECT_EQ(row["name"], "Zaid");
    EXPECT_EQ(row["phone"], "0791");
    EXPECT_EQ(row["balance"], 0.0);
    EXPECT_EQ(row["active"], 1);
    EXPECT_EQ(row["sync_state"], "pending");
    EXPECT_EQ(row["sync_version"], 1);

    const Row outbox = lastRow("sync_outbox");
    EXPECT_EQ(outbox["entity_type"], "customer");
    EXPECT_EQ(outbox["base_version"], 0);
    // Unlike a product's stock, a party's balance is left out of the payload, along with the local
    // id and the sync state.
    EXPECT_EQ(keysOf(lastPayload()), columnsWithout(db(), "customers", {"id", "balance", "sync_state"}));
    const Row audit = lastRow("audit_log");
    EXPECT_EQ(audit["action"], "create_customer");
    EXPECT_EQ(audit["reference"], "CUSTOMER-" + std::to_string(id));

    // An edit writes what it names and leaves the balance alone.
    db().exec("UPDATE customers SET sync_version = 3, balance = 12.5 WHERE id = ?", {id});
    // The balance of 0 passed here must not overwrite the stored 12.5, and the phone, which is not
    // named, must keep its value. The version goes from 3 to 4.
    saveParty(db(), {.party = {{"name", "Zaid"}, {"address", "عمّان"}, {"balance", 0}}, .type = "customer", .id = id});
    const Row edited = *db().row("SELECT * FROM customers WHERE id = ?", {id});
    EXPECT_EQ(edited["phone"], "0791");
    EXPECT_EQ(edited["address"], "عمّان");
    EXPECT_EQ(edited["balance"], 12.5);
    EXPECT_EQ(edited["sync_version"], 4);
    EXPECT_EQ(lastRow("sync_outbox")["base_version"], 3);
    EXPECT_EQ(lastRow("audit_log")["action"], "edit_customer");

    const long long supplier = saveParty(db(), {.party = {{"name", "Sup"}}, .type = "supplier"});
    EXPECT_EQ(keysOf(lastPayload()), columnsWithout(db(), "suppliers", {"id", "balance", "sync_state"}));
    EXPECT_EQ(lastRow("audit_log")["reference"], "SUPPLIER-" + std::to_string(supplier));
}

TEST_F(PartiesTest, ArchiveAndRefusals) {
    archiveParty(db(), {.id = kAli, .type = "customer", .userId = 1});
    const Row row = *db().row("SELECT * FROM customers WHERE id = 1");
    EXPECT_EQ(row["active"], 0);
    EXPECT_EQ(row["sync_version"], 2);
    EXPECT_EQ(jsonString(lastRow("sync_outbox")["payload_json"]),
              R"({"sync_uuid":"uuid-customer-1","deleted_at":")" + jsonString(row["deleted_at"]) + R"("})");
    EXPECT_EQ(lastRow("sync_outbox")["operation_type"], "delete");
    EXPECT_EQ(lastRow("audit_log")["action"], "deactivate_customer");
    EXPECT_EQ(lastRow("audit_log")["reference"], "CUSTOMER-1");

    const std::string before = dump();
    // An unknown type gives the general account-data message when saving, but a message of its own
    // when archiving.
    expectError<InvalidArgument>([&] { saveParty(db(), {.party = {{"name", "x"}}, .type = "vendor"}); },
                                 "بيانات الحساب غير صالحة");
    expectError<InvalidArgument>([&] { saveParty(db(), {.party = {{"name", " "}}, .type = "customer"}); },
                                 "بيانات الحساب غير صالحة");
    // A missing name is treated like a blank one.
    expectError<InvalidArgument>([&] { saveParty(db(), {.party = {{"phone", "1"}}, .type = "supplier"}); },
                                 "بيانات الحساب غير صالحة");
    expectError<InvalidArgument>([&] { archiveParty(db(), {.id = 1, .type = "vendor"}); }, "نوع الحساب غير صالح");
    // The type is valid here, so the failure is the missing row: BadState, not InvalidArgument.
    expectError<BadState>([&] { archiveParty(db(), {.id = 99, .type = "supplier"}); }, "الحساب غير موجود");
    expectError<BadState>([&] { saveParty(db(), {.party = {{"name", "x"}}, .type = "customer", .id = 99}); },
                          "الحساب غير موجود");
    EXPECT_EQ(dump(), before);

    // Renaming onto another active customer's name is refused by the database.
    db().exec("UPDATE customers SET active = 1 WHERE id = 3");
    const std::string beforeRename = dump();
    // A new customer with a taken name resolves to the holder, but a rename cannot, since that
    // would merge two records. No error type or text is pinned because the refusal comes from the
    // database.
    EXPECT_ANY_THROW(saveParty(db(), {.party = {{"name", "sara "}}, .type = "customer", .id = 3}));
    // The failed rename must also undo whatever the save had written before the database refused
    // it.
    EXPECT_EQ(dump(), beforeRename);
}

}  // namespace
}  // namespace tpos::test
