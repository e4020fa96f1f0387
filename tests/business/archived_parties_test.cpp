// A customer or supplier archived on one computer while another still deals with them: what the
// other computer posts to them is theirs here too, never parked for good.
#include "business/payments.h"
#include "business/purchases.h"
#include "replay_fixture.h"

namespace tpos::test {
namespace {

TEST_F(RemoteEventsTest, PaymentsMovementsAndPurchasesOfAPartyArchivedHereAreTheirs) {
    b().exec("UPDATE customers SET active = 0 WHERE id = ?", {kAli});
    b().exec("UPDATE suppliers SET active = 0 WHERE id = ?", {kNour});
    saveSale(db(), sale(kJuice, 4, 0, kAli));
    customerPayment(db(), {.amount = 3, .customerId = kAli, .userId = 1});
    customerManualMovement(db(), {.amount = 2, .customerId = kAli, .debit = true, .note = "", .userId = 1});
    createPurchase(db(), {.items = {Json{{"product_id", kJuice}, {"quantity", 5}, {"cost_price", 1.0}, {"conversion_factor", 1}}},
                          .paid = 1,
                          .supplierId = kNour,
                          .userId = 1});
    supplierPayment(db(), {.amount = 2, .supplierId = kNour, .userId = 1});
    supplierManualMovement(db(), {.amount = 4, .credit = true, .note = "", .supplierId = kNour, .userId = 1});

    EXPECT_EQ(deliver(stream()), 0);
    for (const char* sql : {"SELECT balance FROM customers WHERE id = 1", "SELECT balance FROM suppliers WHERE id = 1",
                            "SELECT COUNT(*) FROM customer_ledger WHERE customer_id = 1",
                            "SELECT COUNT(*) FROM supplier_ledger WHERE supplier_id = 1",
                            "SELECT COUNT(*) FROM purchases WHERE supplier_id = 1", "SELECT SUM(amount) FROM cash_entries",
                            "SELECT quantity FROM products WHERE id = 4"}) {
        EXPECT_EQ(b().value(sql), db().value(sql)) << sql;
    }
    EXPECT_EQ(b().value("SELECT active FROM customers WHERE id = 1"), 0);  // still archived here
}

}  // namespace
}  // namespace tpos::test
