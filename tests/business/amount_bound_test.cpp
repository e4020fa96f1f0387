// The largest amount the books take: every amount, price and total an operation stores for a user
// of this computer stays below 2^46, where a double still holds every cent. The replays of the
// other devices' events are not held to it.
#include <functional>

#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "common/errors.h"

namespace tpos::test {
namespace {

// At 2^46 neighbouring doubles lie 1/64 (0.015625) apart, more than a cent, so two amounts a cent
// apart could fall on one value. Just below it the step is 1/128 (0.0078125), which still keeps
// cents apart.
constexpr double kBound = 70368744177664.0;         // 2^46: refused
// The nearest double is 70368744177663.9921875. The tests compare with this same constant, so a
// stored amount has to come back as exactly that double.
constexpr double kLargest = 70368744177663.99;      // the largest amount taken
constexpr const char* kTooLarge = "المبلغ أكبر من المسموح";

// Starts each test with one small row of each kind that can be edited, so the edit cases below
// have something to raise to the bound.
class AmountBoundTest : public BusinessTest {
protected:
    // The suppliers come before the supplier payment, which names one of them. Each MAX(id) is
    // read straight after its own post, while the newest row of the table is still the one meant;
    // move a post in between and the edit cases would work on the wrong row.
    void SetUp() override {
        BusinessTest::SetUp();
        addSuppliers();
        customerPaymentId = jsonInt(customerPayment(db(), {.amount = 5, .customerId = kAli})["ledger_id"]);
        supplierPayment(db(), {.amount = 5, .supplierId = kNour});
        supplierPaymentId = jsonInt(db().value("SELECT MAX(id) FROM supplier_ledger"));
        addExpense(db(), {.amount = 5, .category = "كهرباء", .date = "2026-03-01"});
        expenseId = jsonInt(db().value("SELECT MAX(id) FROM expenses"));
        cashAdjustment(db(), {.amount = 5, .description = "إيداع", .type = "قبض"});
        depositId = jsonInt(db().value("SELECT MAX(id) FROM cash_entries"));
    }
    // Row ids filled by SetUp. The stored queries of the edit cases are built from them, because
    // by then the edited row need not be the newest of its table.
    long long customerPaymentId = 0, supplierPaymentId = 0, expenseId = 0, depositId = 0;

    // A cash sale with no customer id. The 1e15 paid is above any total the bound admits, so the
    // largest sale is still covered in full.
    Json sale(std::vector<Json> items) {
        return saveSale(db(), {.customerName = "عميل نقدي", .items = std::move(items), .paid = 1e15,
                               .paymentMethod = "نقدي", .priceMode = "retail"});
    }
    // The caller gives quantity and prices, the product is set here. The price cases read product
    // 4 back by its id, so this has to stay kJuice.
    Json purchase(Json line) {
        line["product_id"] = kJuice;
        return createPurchase(db(), {.items = {std::move(line)}, .supplierId = kNour});
    }
};

// Each operation at 2^46 is refused with one message and writes nothing; a cent less is stored as
// given, to the cent.
TEST_F(AmountBoundTest, EveryStoredAmountIsRefusedFromTwoToTheFortySixUp) {
    // One operation with a single figure left open. The post puts that figure where the case needs
    // it: as a price, as a quantity at price 1, or as the amount itself.
    struct Case {
        const char* what;
        std::function<void(double)> post;
        std::string stored;  // the amount as stored by the accepted post
    };
    // All cases run on one database, in this order, and accepted posts stay in it. A query for the
    // newest row is therefore right only directly after its own post.
    const Case cases[] = {
        {"sale price", [&](double a) { sale({Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"price", a}}}); },
         "SELECT price FROM sale_items ORDER BY id DESC LIMIT 1"},
        {"sale line total through its quantity",
         [&](double a) { sale({Json{{"product_id", kJuice}, {"cart_quantity", a}, {"price", 1.0}}}); },
         "SELECT total FROM sale_items ORDER BY id DESC LIMIT 1"},
        {"sale total of two lines each in range",
         [&](double a) {
             // Neither line reaches the bound alone. With 2^46 the second price is 1.0 and the sum
             // is exactly 2^46, so it is the total that must be refused; with the largest amount
             // it is 0.9921875 and the sum is kLargest again.
             sale({Json{{"product_id", kJuice}, {"cart_quantity", 1}, {"price", 70368744177663.0}},
                   Json{{"product_id", kWater}, {"cart_quantity", 1}, {"price", a - 70368744177663.0}}});
         },
         "SELECT total FROM sales ORDER BY id DESC LIMIT 1"},
        {"purchase cost", [&](double a) { purchase(Json{{"quantity", 1}, {"cost_price", a}}); },
         "SELECT cost_price FROM purchase_items ORDER BY id DESC LIMIT 1"},
        {"purchase line total through its quantity",
         [&](double a) { purchase(Json{{"quantity", a}, {"cost_price", 1.0}}); },
         "SELECT total FROM purchases ORDER BY id DESC LIMIT 1"},
        {"purchase retail price", [&](double a) { purchase(Json{{"quantity", 1}, {"cost_price", 1.0}, {"sale_price", a}}); },
         "SELECT sale_price FROM products WHERE id = 4"},
        {"purchase wholesale price",
         [&](double a) { purchase(Json{{"quantity", 1}, {"cost_price", 1.0}, {"wholesale_price", a}}); },
         "SELECT wholesale_price FROM products WHERE id = 4"},
        {"customer payment", [&](double a) { customerPayment(db(), {.amount = a, .customerId = kSara}); },
         "SELECT credit FROM customer_ledger ORDER BY id DESC LIMIT 1"},
        {"customer payment edited", [&](double a) { editCustomerPayment(db(), {.amount = a, .id = customerPaymentId}); },
         "SELECT credit FROM customer_ledger WHERE id = " + std::to_string(customerPaymentId)},
        {"customer movement",
         [&](double a) { customerManualMovement(db(), {.amount = a, .customerId = kSara, .debit = true}); },
         "SELECT debit FROM customer_ledger ORDER BY id DESC LIMIT 1"},
        {"supplier payment", [&](double a) { supplierPayment(db(), {.amount = a, .supplierId = kHadi}); },
         "SELECT debit FROM supplier_ledger ORDER BY id DESC LIMIT 1"},
        {"supplier payment edited", [&](double a) { editSupplierPayment(db(), {.amount = a, .id = supplierPaymentId}); },
         "SELECT debit FROM supplier_ledger WHERE id = " + std::to_string(supplierPaymentId)},
        {"supplier movement",
         [&](double a) { supplierManualMovement(db(), {.amount = a, .credit = true, .supplierId = kHadi}); },
         "SELECT credit FROM supplier_ledger ORDER BY id DESC LIMIT 1"},
        {"expense", [&](double a) { addExpense(db(), {.amount = a, .category = "إيجار", .date = "2026-03-02"}); },
         "SELECT amount FROM expenses ORDER BY id DESC LIMIT 1"},
        {"expense edited",
         [&](double a) { editExpense(db(), {.amount = a, .category = "كهرباء", .date = "2026-03-01", .id = expenseId}); },
         "SELECT amount FROM expenses WHERE id = " + std::to_string(expenseId)},
        {"voucher", [&](double a) { cashAdjustment(db(), {.amount = a, .description = "سحب", .type = "صرف"}); },
         "SELECT amount FROM cash_entries ORDER BY id DESC LIMIT 1"},
        {"voucher edited", [&](double a) { editCashAdjustment(db(), {.amount = a, .id = depositId, .type = "قبض"}); },
         "SELECT amount FROM cash_entries WHERE id = " + std::to_string(depositId)},
        {"cash count", [&](double a) { closeCashbox(db(), {.counted = a}); },
         "SELECT counted_amount FROM cash_closings ORDER BY id DESC LIMIT 1"},
        {"product sale price", [&](double a) { saveProduct(db(), {.product = {{"name", "غالٍ"}, {"sale_price", a}}}); },
         "SELECT sale_price FROM products ORDER BY id DESC LIMIT 1"},
        {"product cost", [&](double a) { saveProduct(db(), {.product = {{"name", "غالٍ"}, {"cost_price", a}}}); },
         "SELECT cost_price FROM products ORDER BY id DESC LIMIT 1"},
        {"product wholesale price",
         [&](double a) { saveProduct(db(), {.product = {{"name", "غالٍ"}, {"wholesale_price", a}}, .productId = kWater}); },
         "SELECT wholesale_price FROM products WHERE id = 5"},
    };
    // The refusals come first and the accepted post last, so the comparison of the dumps sees
    // nothing but what a refused post might have left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, since the case before it has stored its largest amount.
        const std::string before = dump();
        // The bound itself is already too large: the range taken ends below 2^46, not at it.
        expectError<InvalidArgument>([&] { c.post(kBound); }, kTooLarge);
        // A figure far outside gets the same message as one just outside, so no other check may
        // answer first.
        expectError<InvalidArgument>([&] { c.post(1e24); }, kTooLarge);
        EXPECT_EQ(dump(), before);
        c.post(kLargest);
        // An exact comparison with no tolerance: a value rounded or scaled on its way to the table
        // would fail here.
        EXPECT_EQ(db().value(c.stored), kLargest);
    }
}

// Amounts of every day, and a price of a currency of small units, are stored as typed.
TEST_F(AmountBoundTest, AmountsWellInsideAreStoredExactly) {
    // The line total is worked out from the price and quantity: 3 x 12000000 = 36000000.
    sale({Json{{"product_id", kJuice}, {"cart_quantity", 3}, {"price", 12000000.0}}});
    EXPECT_EQ(db().value("SELECT total FROM sales ORDER BY id DESC LIMIT 1"), 36000000.0);
    // 1234567.89 has no exact binary form, so what is checked is that the same double comes back.
    supplierPayment(db(), {.amount = 1234567.89, .supplierId = kHadi});
    EXPECT_EQ(db().value("SELECT debit FROM supplier_ledger ORDER BY id DESC LIMIT 1"), 1234567.89);
}

// A replayed event was taken on the device that made it: refusing it here would leave it waiting
// for ever, so it is posted as it comes.
TEST_F(AmountBoundTest, ReplaysAreNotBounded) {
    // The replay runs inside a transaction that its caller opens and commits, here the test.
    Transaction tx(db());
    // The event names its supplier by sync uuid, looked up here from local id 2 (Hadi), and
    // carries the 1e24 that every operation above refuses.
    applyRemoteMoneyEvent(db(), "supplier_adjustment",
                          Json{{"event_uuid", "e-large"}, {"supplier_uuid", jsonString(db().value("SELECT sync_uuid FROM suppliers WHERE id = 2"))},
                               {"credit", true}, {"amount", 1e24}, {"note", ""}, {"reference", "SM-9"},
                               {"created_at", "2026-03-14T10:00:00.000"}});
    tx.commit();
    EXPECT_EQ(db().value("SELECT credit FROM supplier_ledger ORDER BY id DESC LIMIT 1"), 1e24);
}

}  // namespace
}  // namespace tpos::test
