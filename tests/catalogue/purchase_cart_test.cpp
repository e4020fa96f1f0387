// The purchase cart's rules and its held draft, without a display or a database.
#include <gtest/gtest.h>

#include <functional>

#include "catalogue/purchase_cart.h"

using namespace tpos;

namespace {

// A null cost or factor leaves its key out of the row, while a null wholesale price is stored as
// null, so the cases cover both a missing key and a null value.
Row product(long long id, const char* name, Json cost, Json factor, Json sale = 4.0, Json wholesale = nullptr) {
    Row row = Json::object();
    row["id"] = id;
    row["name"] = name;
    if (!cost.is_null()) row["cost_price"] = cost;
    row["sale_price"] = sale;
    row["wholesale_price"] = wholesale;
    if (!factor.is_null()) row["purchase_factor"] = factor;
    return row;
}

// One row of the table: steps act on an empty cart, and the other fields are what it must hold
// afterwards.
struct CartCase {
    const char* what;
    std::function<void(PurchaseCart&)> steps;
    const char* lines;  // the cart's lines as JSON text
    double total;
    double quantity;
};

class PurchaseCartRules : public ::testing::TestWithParam<CartCase> {};

// Lines are compared as text, so the order of lines, the order of keys and the form of numbers all
// count: 2.0 is not the same as 2.
TEST_P(PurchaseCartRules, GiveTheseLines) {
    const CartCase& c = GetParam();
    PurchaseCart cart;
    c.steps(cart);
    Json lines = Json::array();
    for (const Json& item : cart.items()) lines.push_back(item);
    EXPECT_EQ(jsonText(lines), c.lines) << c.what;
    EXPECT_DOUBLE_EQ(cart.total(), c.total) << c.what;
    EXPECT_DOUBLE_EQ(cart.totalQuantity(), c.quantity) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PurchaseCartRules,
    ::testing::Values(
        CartCase{"the same product twice keeps the first cost, takes the row's name and factor",
                 [](PurchaseCart& cart) {
                     cart.addLine(product(1, "سكر", 2.0, nullptr));
                     // The second add raises the quantity to 2 and takes the new name and factor.
                     // The cost stays 2, not 3 or 3 x 2, and the sale price stays 4, not 9, so the
                     // total is 2 x 2 = 4.
                     cart.addLine(product(1, "سكر ناعم", 3.0, 2.0, 9.0));
                 },
                 R"([{"product_id":1,"name":"سكر ناعم","quantity":2.0,"cost_price":2.0,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":2.0}])",
                 4, 2},
        CartCase{"factor 12 and base cost 0.5 give a line cost of 6",
                 [](PurchaseCart& cart) { cart.addLine(product(2, "علبة", 0.5, 12.0, 8.0, 7.5)); },
                 R"([{"product_id":2,"name":"علبة","quantity":1.0,"cost_price":6.0,"sale_price":8.0,"wholesale_price":7.5,"conversion_factor":12.0}])",
                 6, 1},
        CartCase{"an amount of 2.5 on a product with no cost",
                 [](PurchaseCart& cart) { cart.addLine(product(3, "جبنة", nullptr, nullptr), 2.5); },
                 R"([{"product_id":3,"name":"جبنة","quantity":2.5,"cost_price":0.0,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":1.0}])",
                 0, 2.5},
        CartCase{"three lines of 0.333 total 0.99: each line to the cent, as the purchase posts them",
                 [](PurchaseCart& cart) {
                     // Rounding only the sum would give 0.999, so 1.00. Each line rounds to 0.33
                     // first, and three of them make 0.99, while the stored cost keeps its 0.333.
                     for (long long id : {4, 5, 6}) cart.addLine(product(id, "x", 0.333, nullptr));
                 },
                 R"([{"product_id":4,"name":"x","quantity":1.0,"cost_price":0.333,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":1.0},{"product_id":5,"name":"x","quantity":1.0,"cost_price":0.333,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":1.0},{"product_id":6,"name":"x","quantity":1.0,"cost_price":0.333,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":1.0}])",
                 0.99, 3},
        CartCase{"a quantity brought to 0, or set to 0, removes the line; a changed line keeps its place",
                 [](PurchaseCart& cart) {
                     cart.addLine(product(7, "a", 1.0, nullptr));
                     cart.addLine(product(8, "b", 1.0, nullptr));
                     cart.addLine(product(9, "c", 1.0, nullptr));
                     // 1 - 1 leaves 0, so the line goes and the call still answers true.
                     EXPECT_TRUE(cart.changeLineQuantity(7, -1));
                     EXPECT_TRUE(cart.setQuantity(9, 0));
                     // An id with no line answers false and adds nothing.
                     EXPECT_FALSE(cart.changeLineQuantity(42, 1));
                     cart.addLine(product(10, "d", 1.0, nullptr));
                     // Set after "d" was added, yet "b" stays ahead of it. The total is 3 x 1 + 1
                     // x 1 = 4.
                     EXPECT_TRUE(cart.setQuantity(8, 3));
                 },
                 R"([{"product_id":8,"name":"b","quantity":3.0,"cost_price":1.0,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":1.0},{"product_id":10,"name":"d","quantity":1.0,"cost_price":1.0,"sale_price":4.0,"wholesale_price":0.0,"conversion_factor":1.0}])",
                 4, 4},
        CartCase{"the price dialog applies prices of 0 and refuses a quantity of 0 or a price below 0",
                 [](PurchaseCart& cart) {
                     cart.addLine(product(11, "e", 1.0, nullptr));
                     // The arguments after the id are quantity, cost, sale price and wholesale
                     // price. Here only the quantity is refused, and in the next call only the
                     // cost.
                     EXPECT_FALSE(cart.setLine(11, 0, 1, 1, 1));
                     EXPECT_FALSE(cart.setLine(11, 2, -1, 1, 1));
                     EXPECT_FALSE(cart.setCost(11, -0.5));
                     // Zero is a valid price, so only the quantity has a lower bound above 0. Two
                     // units at a cost of 0 total 0.
                     EXPECT_TRUE(cart.setLine(11, 2, 0, 0, 0));
                 },
                 R"([{"product_id":11,"name":"e","quantity":2.0,"cost_price":0.0,"sale_price":0.0,"wholesale_price":0.0,"conversion_factor":1.0}])",
                 0, 2}));

// Kept at namespace scope because onlyActive hands out its address.
const Row kActive = product(5, "زيت", 3.0, nullptr);

// The product look-up given to restoreDraft. A null answer means the product cannot be sold into
// the cart any more, and its line is dropped.
const Row* onlyActive(long long id) { return id == 5 ? &kActive : nullptr; }

TEST(PurchaseDraft, TheStoredDraftRestoresExactly) {
    const std::string stored =
        R"({"supplier_id":3,"supplier_name":"أبو سمير ","paid":"10","due_date":null,"items":[)"
        R"({"product_id":5,"name":"زيت قديم","quantity":2.0,"cost_price":7.25,"sale_price":9.0,"wholesale_price":8.0,"conversion_factor":1.0},)"
        R"({"product_id":6,"name":"معطّل","quantity":1.0,"cost_price":1.0,"sale_price":1.0,"wholesale_price":1.0,"conversion_factor":1.0}]})";
    PurchaseCart cart;
    PurchaseDraftFields fields;
    ASSERT_TRUE(cart.restoreDraft(stored, onlyActive, fields));
    EXPECT_EQ(fields.supplierId, 3);
    // The trailing space survives: the name is restored as typed, not trimmed.
    EXPECT_EQ(fields.supplierName, QStringLiteral("أبو سمير "));
    EXPECT_EQ(fields.paid, "10");
    EXPECT_FALSE(fields.dueDate);
    ASSERT_EQ(cart.ids(), std::vector<long long>{5});
    EXPECT_EQ(jsonText(*cart.find(5)),
              R"({"product_id":5,"name":"زيت قديم","quantity":2.0,"cost_price":7.25,"sale_price":9.0,"wholesale_price":8.0,"conversion_factor":1.0})");
    // Written again, it is the same text less the dropped line.
    const std::string again = cart.draftText(fields);
    // The expected text is the stored one cut at the comma before product 6 and closed again. This
    // works only because that line is the last in the draft.
    EXPECT_EQ(again, stored.substr(0, stored.find(R"(,{"product_id":6)")) + "]}");
}

// Reading stops at the first part that does not fit, and what was already read stays in the cart
// and the fields. The item 7 is no object, so that restore fails with the supplier "x" and one
// line kept. An item with no product id is merely skipped, 5.9 is read as product 5, and blank
// text counts as an empty draft that succeeds.
TEST(PurchaseDraft, WhatCannotBeReadFailsAndKeepsWhatWasRead) {
    struct Case {
        const char* text;
        bool ok;
        const char* supplierName;
        size_t lines;
    };
    for (const Case& c : {
             Case{"not json", false, "", 0},
             Case{"[1,2]", false, "", 0},
             Case{R"({"supplier_id":"3"})", false, "", 0},
             Case{R"({"supplier_name":"x","items":[{"product_id":5,"quantity":1.0},7]})", false, "x", 1},
             Case{R"({"supplier_name":"y","items":[{"name":"no id"},{"product_id":5.9,"quantity":1.0}]})", true, "y", 1},
             Case{"   ", true, "", 0},
         }) {
        // A new cart and new fields for each text, so that nothing left from an earlier case can
        // pass for what this one read.
        PurchaseCart cart;
        PurchaseDraftFields fields;
        EXPECT_EQ(cart.restoreDraft(c.text, onlyActive, fields), c.ok) << c.text;
        EXPECT_EQ(fields.supplierName, QString::fromUtf8(c.supplierName)) << c.text;
        EXPECT_EQ(cart.size(), c.lines) << c.text;
    }
}

TEST(PurchaseDraft, ASupplierNameAloneStoresNoItemsAndABlankOneNothing) {
    PurchaseCart cart;
    PurchaseDraftFields fields{.supplierName = QStringLiteral("مورد")};
    EXPECT_EQ(cart.draftText(fields), R"({"supplier_id":null,"supplier_name":"مورد","paid":"","due_date":null,"items":[]})");
    fields.supplierName = QStringLiteral("  ");
    // Spaces alone do not count as a name, and with an empty cart there is nothing to hold, so the
    // text is empty instead of a JSON object.
    EXPECT_EQ(cart.draftText(fields), "");
    fields.dueDate = QDateTime(QDate(2024, 5, 1), QTime(0, 0));
    cart.addLine(kActive);
    // The name is still blank, but the cart now has a line, so a draft is written. Its due date
    // carries milliseconds and no time zone.
    EXPECT_NE(cart.draftText(fields).find(R"("due_date":"2024-05-01T00:00:00.000")"), std::string::npos);
}

// Values the stored line has are kept, such as its cost of 2 against the product's 3. The null
// sale price becomes the product's 4, and the factor, null here and absent from the product,
// becomes 1. The line's own id and total are left out, and product_name becomes name.
TEST(PurchaseDraft, AStoredLineOfACorrectionTakesMissingPricesFromItsProduct) {
    const Row stored = Json::parse(R"({"id":1,"product_id":5,"product_name":"زيت","quantity":3,"cost_price":2,)"
                                   R"("sale_price":null,"wholesale_price":6.5,"conversion_factor":null,"total":6})");
    EXPECT_EQ(jsonText(PurchaseCart::storedLine(stored, &kActive)),
              R"({"product_id":5,"name":"زيت","quantity":3.0,"cost_price":2.0,"sale_price":4.0,"wholesale_price":6.5,"conversion_factor":1.0})");
    // With no product to ask, the missing sale price falls to 0, and the rest of the line is
    // unchanged.
    EXPECT_EQ(jsonText(PurchaseCart::storedLine(stored, nullptr)),
              R"({"product_id":5,"name":"زيت","quantity":3.0,"cost_price":2.0,"sale_price":0.0,"wholesale_price":6.5,"conversion_factor":1.0})");
}

}  // namespace
