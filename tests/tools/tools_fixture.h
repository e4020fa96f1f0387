#pragma once
// The tool tests' shop: a fresh shop database behind the process-wide services, a small
// catalogue with units and costs, parties, a cash box of 250, and the owner or the employee
// signed in through AuthService. The clock stands at 2026-03-14 09:00 and moves 1 ms per reading.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "support/temp_app_database.h"
#include "tools/mcp_tools.h"

namespace tpos::test {

class ToolsTest : public ::testing::Test {
protected:
    // Products (besides the three samples of a new file, all archived here):
    //   10 "شاي اخضر"  sale 3, wholesale 0, cost 2, stock 50, قطعة / كرتونة 12 (purchase) / علبة 6 (sale)
    //   11 "سكر"       sale 2, wholesale 1.5, cost 1, stock 100, base كيلو, purchase كيس 25, sale كيس 5
    //   12 "صابون"     archived
    // Customers 1 "سامر" (balance 40) and 2 "ليلى" (120); suppliers 1 "النور" (balance 300).
    static constexpr long long kTea = 10;
    static constexpr long long kSugar = 11;
    static constexpr long long kArchived = 12;

    void SetUp() override;
    void TearDown() override;

    void signInOwner();
    void signInEmployee();
    // An employee who may not change a price: the employee's rights without change_price.
    void signInClerk();
    void signOut();

    // Runs a tool through the envelope and waits for it.
    Json call(const std::string& name, Json arguments = Json::object());
    // The data of a call that must succeed.
    Json data(const std::string& name, Json arguments = Json::object());
    // "code: message" of a call that must fail.
    std::string error(const std::string& name, Json arguments = Json::object());

    // Plain SQL on the shop database.
    Json rows(const std::string& sql, const Params& params = {});
    Json value(const std::string& sql, const Params& params = {});
    void script(const std::string& text);

    TolvaneMcpTools& tools() { return tools_; }

private:
    TempAppDatabase temp_;
    TolvaneMcpTools tools_;
};

}  // namespace tpos::test
