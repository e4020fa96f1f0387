#pragma once
// The one fixture of the read tests: a new shop file with a small known shop on top of its
// sample rows, a clock standing at 2026-03-14 09:00 local time, and a terse way to add rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "support/expect_error.h"
#include "support/table_dump.h"
#include "support/temp_db.h"

namespace tpos::test {

class QueriesTest : public ::testing::Test {
protected:
    // Rows beside the three sample products (1 to 3, warehouse 1) of a new file:
    //   customers 1 "Ali" balance 500, 2 "Sara" balance -600, 3 "Omar" balance 80 archived
    //   suppliers 1 "Nour" balance 200, 2 "Hadi" balance -50
    //   product 4 "عصير برتقال" barcode 6291001 category "مشروبات", stock 100 at cost 1.5
    //   product 5 "ماء" barcode 6291002 category "مشروبات", stock 3 (low stock 5) at cost 2
    //   product 6 "صابون" archived; product 7 "شاي" in warehouse 2
    static constexpr long long kAli = 1;
    static constexpr long long kSara = 2;
    static constexpr long long kNour = 1;
    static constexpr long long kHadi = 2;
    static constexpr long long kJuice = 4;
    static constexpr long long kWater = 5;
    static constexpr long long kTea = 7;

    void SetUp() override;
    void TearDown() override;

    Db& db() { return temp_.db(); }
    long long count(const std::string& table) { return rowCount(db(), table); }

    // Inserts a row of the table: the given members over the table's usual defaults (a
    // completed cash sale of 0 on 2026-03-10, a line of 1 unit, ...). Returns its id.
    long long add(const std::string& table, const Json& values);

    // A local date-time.
    static TimePoint at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

private:
    TempDatabase temp_;
};

// The member names of a JSON object in their order.
std::vector<std::string> keysOf(const Json& object);


}  // namespace tpos::test
