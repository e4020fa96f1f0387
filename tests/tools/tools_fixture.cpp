/*
 * Builds the shop each tool test starts from and gives the tests short ways into it. SetUp fixes
 * the clock, fills the database and signs in the owner; TearDown undoes the session and the clock,
 * which are process-wide and would otherwise reach the next test. Tool calls go through call(),
 * whose envelope data() and error() unpack. The SQL helpers hand a job to AppDatabase and wait for
 * it, so a test sees their effect on its next line.
 */
#include "tools_fixture.h"

#include <chrono>
#include <memory>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "support/temp_db.h"

namespace tpos::test {

void ToolsTest::SetUp() {
    using namespace std::chrono;
    // The clock function owns the counter, so it outlives SetUp and copies of the function share
    // it. Successive readings differ, which keeps records in the order they were made.
    auto tick = std::make_shared<long long>(0);
    setClockForTesting([tick] { return TimePoint(sys_days{2026y / 3 / 14} + 9h) + milliseconds((*tick)++); });
    // The sample products are archived before the inserts, so searches and sums see tea and sugar
    // alone. Opening_balance is replaced because the key may already be there.
    script(R"SQL(
UPDATE products SET active = 0;
INSERT INTO products (id, name, barcode, category, sale_price, wholesale_price, cost_price, quantity, low_stock, unit,
                      base_unit, purchase_unit, purchase_factor, sale_unit, sale_factor, image_path, active, created_at)
VALUES
  (10, 'شاي اخضر', '555', 'مشروبات', 3, 0, 2, 50, 5, 'قطعة', 'قطعة', 'كرتونة', 12, 'علبة', 6, 'tea.png', 1,
   '2026-01-01T08:00:00.000'),
  (11, 'سكر', NULL, 'مواد', 2, 1.5, 1, 100, 5, 'كيلو', 'كيلو', 'كيس', 25, 'كيس', 5, NULL, 1, '2026-01-01T08:00:00.000'),
  (12, 'صابون', NULL, 'منظفات', 1, 0, 0.5, 10, 5, 'قطعة', 'قطعة', 'قطعة', 1, 'قطعة', 1, NULL, 0,
   '2026-01-01T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance) VALUES
  (1, 'سامر', '0790', '2026-01-01T08:00:00.000', 1, 40),
  (2, 'ليلى', NULL, '2026-01-01T08:00:00.000', 1, 120);
INSERT INTO suppliers (id, name, created_at, active, balance) VALUES (1, 'النور', '2026-01-01T08:00:00.000', 1, 300);
INSERT OR REPLACE INTO settings (key, value) VALUES ('opening_balance', '250');
)SQL");
    signInOwner();
}

void ToolsTest::TearDown() {
    signOut();
    setClockForTesting({});
}

void ToolsTest::signInOwner() {
    AccountState state;
    state.isOwner = true;
    state.memberName = "المالك";
    AuthService::instance().adopt(&state);
}

void ToolsTest::signInEmployee() {
    AccountState state;
    state.isOwner = false;
    state.memberName = "الموظف";
    AuthService::instance().adopt(&state);
}

// Lists the permissions one by one, where the employee above gets them through AccountState.
void ToolsTest::signInClerk() {
    AuthService::instance().adoptUserForTesting(std::make_shared<const AppUser>(
        AppUser{.id = 2, .name = "الموظف", .role = "tolvane", .permissions = {"edit_product", "edit_invoice", "inventory"}}));
}

void ToolsTest::signOut() { AuthService::instance().adopt(nullptr); }

Json ToolsTest::call(const std::string& name, Json arguments) { return wait(tools_.call(name, std::move(arguments))); }

// A failed call is recorded and the test goes on; missing data comes back as null.
Json ToolsTest::data(const std::string& name, Json arguments) {
    const Json envelope = call(name, std::move(arguments));
    EXPECT_EQ(envelope["ok"], true) << name << ": " << envelope.dump();
    return envelope.value("data", Json());
}

// An unexpected success gives "ok", which matches no "code: message" text.
std::string ToolsTest::error(const std::string& name, Json arguments) {
    const Json envelope = call(name, std::move(arguments));
    if (envelope["ok"] == true) return "ok";
    return jsonString(envelope["error"]["code"]) + ": " + jsonString(envelope["error"]["message"]);
}

Json ToolsTest::rows(const std::string& sql, const Params& params) {
    auto job = [sql, params](Db& db) { return Json(db.rows(sql, params)); };
    return wait(AppDatabase::instance().run(std::move(job)));
}

Json ToolsTest::value(const std::string& sql, const Params& params) {
    auto job = [sql, params](Db& db) { return db.value(sql, params); };
    return wait(AppDatabase::instance().run(std::move(job)));
}

// Runs past the business rules: a sale inserted this way moves no stock.
void ToolsTest::script(const std::string& text) {
    auto job = [text](Db& db) { db.script(text); };
    wait(AppDatabase::instance().run(std::move(job)));
}

}  // namespace tpos::test
