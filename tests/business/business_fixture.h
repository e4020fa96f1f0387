#pragma once
// The one fixture of the business tests: a new shop database with a small known catalogue,
// price layers and customers, and a clock that starts at a fixed moment and moves 1 ms per reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business/business_frame.h"
#include "support/expect_error.h"
#include "support/table_dump.h"
#include "support/temp_db.h"

namespace tpos::test {

class BusinessTest : public ::testing::Test {
protected:
    // Seed rows (beside the three sample products of a new file):
    //   product 4 "عصير"  sale 2.5, wholesale 2, cost 1.5, stock 100, layers 60 @2.5 then 40 @2.75
    //   product 5 "ماء"   sale 30 per carton of 12, wholesale 26, cost 2 per bottle, stock 48,
    //                     layers 20 @30/26 then 28 @28/26
    //   product 6 "صابون" archived
    //   customers 1 "Ali" and 2 "Sara" active, 3 "Omar" archived
    static constexpr long long kJuice = 4;
    static constexpr long long kWater = 5;
    static constexpr long long kArchived = 6;
    static constexpr long long kAli = 1;
    static constexpr long long kSara = 2;

    void SetUp() override;
    void TearDown() override;

    Db& db() { return temp_.db(); }
    std::string path() const { return temp_.path(); }
    std::string dump() { return dumpTables(db()); }
    long long count(const std::string& table) { return rowCount(db(), table); }
    double stock(long long productId);
    // The layers of a product as "remaining@retail" in id order, e.g. "57@2.5 40@2.75".
    std::string layers(long long productId);
    Row lastRow(const std::string& table);
    Json lastPayload();  // payload of the newest outbox row

    // Suppliers for the tests that buy or pay: 1 "Nour" and 2 "Hadi" active, 3 "Rami" archived.
    static constexpr long long kNour = 1;
    static constexpr long long kHadi = 2;
    static constexpr long long kRami = 3;
    void addSuppliers();
    double balance(const char* table, long long id);  // the balance column of a party row

    // Records a customer payment of amount and allocates it to a sale (payments are posted by
    // their own operation; tests need only the rows).
    void allocatedPayment(long long customerId, long long saleId, double amount);

private:
    TempDatabase temp_;
};

// The member names of a JSON object in their order.
inline std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Member names of a stored table's row as an event carries it: the columns in table order
// without the device-local ones, then the extra members.
std::vector<std::string> eventKeys(Db& db, const std::string& table, const std::vector<std::string>& extra);

// Whether a payload holds, at any depth, a device-local id or the local sync state.
bool holdsLocalId(const Json& value);


}  // namespace tpos::test
