// A correction spreads again only the payments that follow the earliest one it touches; whatever
// Ali's and Sara's sales and payments go through, that leaves what spreading every payment of the
// shop by the rule gives, to the bit, and no payment gives more than it has nor a sale takes more
// than it owes.
#include <random>

#include "business/payments.h"
#include "business/sales.h"
#include "business_fixture.h"
#include "database/payment_spreading.h"
#include "sale_args.h"
#include "support/shop_books.h"

namespace tpos::test {
namespace {

// Gives the test one text of the allocation table, so that what a correction left behind and what
// a full respread writes can be compared whole.
class SpreadingTest : public BusinessTest {
protected:
    // Ordering by payment and then by sale makes the text independent of the order rows were
    // written in. Without it, a respread that deletes and inserts the same rows again could look
    // like a difference.
    std::string allocations() {
        return jsonText(db().rows("SELECT ledger_id, sale_id, amount FROM customer_payment_allocations "
                                  "ORDER BY ledger_id, sale_id"));
    }
};

TEST_F(SpreadingTest, EveryCorrectionLeavesWhatSpreadingEveryPaymentGives) {
    // 400 steps of at most 5 pieces each cannot use up a million, so no step depends on the juice
    // that is left.
    db().exec("UPDATE products SET quantity = 1000000 WHERE id = ?", {kJuice});
    // The fixed seed makes a failing step come back on the next run, under the number the trace
    // prints.
    std::mt19937 random(66);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // From 0.01 up to the given amount in steps of a hundredth: cents(12) draws 1 to 1200 and
    // divides by 100. Zero cannot come out.
    const auto cents = [&](int most) { return (1 + below(most * 100)) / 100.0; };
    std::vector<long long> sales;
    std::vector<long long> payments;
    // Draws none to three sales, with repetition and from both customers, so a payment may name no
    // sale, the same sale twice, or a sale of the other customer.
    const auto someSales = [&] {
        std::vector<long long> named;
        for (int i = below(4); i > 0 && !sales.empty(); --i) named.push_back(sales[below(static_cast<int>(sales.size()))]);
        return named;
    };
    // Names for the trace only, but in the order of the switch's cases, because the same number
    // picks both.
    const char* const kinds[] = {"sale", "payment", "return", "payment's amount", "payment's note",
                                 "payment's sales", "sale deleted", "sale edited"};
    for (int step = 0; step < 400; ++step) {
        // Without a sale only a new sale is possible. With sales but no payment yet, half the
        // steps make a payment and the rest draw from all eight kinds, so the payment edits below
        // must cope with an empty list.
        const int kind = sales.empty() ? 0 : payments.empty() && below(2) == 0 ? 1 : below(8);
        SCOPED_TRACE(std::string("step ") + std::to_string(step) + ": " + kinds[kind]);
        const long long customer = below(2) == 0 ? kAli : kSara;
        // Needs at least one payment, since below(0) would divide by zero. The cases that call it
        // leave first when the list is empty.
        const auto payment = [&] { return payments[below(static_cast<int>(payments.size()))]; };
        try {
            switch (kind) {
                case 0: {
                    SaveSaleArgs args = sale(kJuice, 1 + below(4), below(3) == 0 ? cents(2) : 0, customer);
                    args.paymentMethod = "آجل";
                    sales.push_back(jsonInt(saveSale(db(), args)["id"]));
                    break;
                }
                case 1:
                    // The ledger row's id is kept because the edits below name a payment by it.
                    payments.push_back(jsonInt(
                        customerPayment(db(), {.amount = cents(12), .customerId = customer, .saleIds = someSales()})
                            ["ledger_id"]));
                    break;
                case 2: {
                    const long long saleId = sales[below(static_cast<int>(sales.size()))];
                    // Returns one piece at a time, so the same sale can be drawn for several
                    // returns until the books refuse another.
                    returnSale(db(), {.items = {Json{{"sale_item_id", db().value("SELECT id FROM sale_items WHERE "
                                                                                 "sale_id = ?",
                                                                                 {saleId})},
                                                     {"quantity", 1}}},
                                      .saleId = saleId});
                    break;
                }
                case 3:
                    if (payments.empty()) break;
                    editCustomerPayment(db(), {.amount = cents(12), .id = payment(), .salesUnchanged = true});
                    break;
                case 4: {
                    if (payments.empty()) break;
                    const long long id = payment();
                    // Hands the stored credit back as the amount, so only the note differs and the
                    // allocations have no reason to move.
                    editCustomerPayment(db(), {.amount = jsonDouble(db().value("SELECT credit FROM customer_ledger "
                                                                               "WHERE id = ?",
                                                                               {id})),
                                               .id = id,
                                               .note = "n",
                                               .salesUnchanged = true});
                    break;
                }
                case 5:
                    if (payments.empty()) break;
                    editCustomerPayment(db(), {.amount = cents(12), .id = payment(), .saleIds = someSales()});
                    break;
                case 6: {
                    const size_t at = static_cast<size_t>(below(static_cast<int>(sales.size())));
                    // The id leaves the list only after the deletion went through. A refusal
                    // throws past the erase, and the sale stays available to later steps.
                    deleteSale(db(), {.id = sales[at], .userId = 1});
                    sales.erase(sales.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                }
                case 7: {
                    const long long saleId = sales[below(static_cast<int>(sales.size()))];
                    const Json owner = db().value("SELECT customer_id FROM sales WHERE id = ?", {saleId});
                    // One edit in four takes the customer drawn for this step, which can move the
                    // sale from one account to the other. The rest keep the owner read from the
                    // row.
                    SaveSaleArgs args = sale(kJuice, 1 + below(5), 0,
                                             below(4) == 0 ? OptionalId(customer) : OptionalId(jsonInt(owner)));
                    args.paymentMethod = "آجل";
                    args.saleId = saleId;
                    saveSale(db(), args);
                    break;
                }
            }
        } catch (const std::exception&) {
            // A correction the books refuse (a sale with returns, a return beyond what was sold).
        }
        // Taken before the respread overwrites the table. The check also runs after a refused
        // correction, which must leave the allocations just as consistent.
        const std::string held = allocations();
        spreadEveryPayment(db());
        // A fatal check, because later steps build on these books and would only repeat the first
        // difference.
        ASSERT_EQ(allocations(), held);
        ASSERT_EQ(unsoundBooks(db()), "[]");
    }
}

}  // namespace
}  // namespace tpos::test
