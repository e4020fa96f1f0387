/*
 * Builds a small shop with a registered owner, then lets a test run requests through an
 * orchestrator whose model turns pass through the API client to a scripted model. Construction
 * goes in steps: catalogue, model backend, account, and last the client, which needs the account.
 * The database and the signed-in user are process-wide.
 */
#include "assistant_fixture.h"

#include "account/auth_service.h"
#include "account/session_store.h"
#include "database/app_database.h"
#include "support/temp_db.h"
#include "tools/mcp_tools.h"

namespace tpos::test {

AssistantPlatformTest::AssistantPlatformTest() {
    // Products already in the database are switched off, not deleted, so the two inserted here are
    // the active ones. Sugar has no barcode, and a علبة of tea holds 6 قطعة, so two make 12.
    auto job = [](Db& db) {
        db.script(R"SQL(
UPDATE products SET active = 0;
INSERT INTO products (id, name, barcode, category, sale_price, wholesale_price, cost_price, quantity, low_stock, unit,
                      base_unit, purchase_unit, purchase_factor, sale_unit, sale_factor, active, created_at)
VALUES
  (10, 'شاي اخضر', '555', 'مشروبات', 3, 0, 2, 50, 5, 'قطعة', 'قطعة', 'كرتونة', 12, 'علبة', 6, 1, '2026-01-01T08:00:00.000'),
  (11, 'سكر', NULL, 'مواد', 2, 1.5, 1, 100, 5, 'كيلو', 'كيلو', 'كيس', 25, 'كيس', 5, 1, '2026-01-01T08:00:00.000');
)SQL");
        return 0;
    };
    wait(AppDatabase::instance().run(std::move(job)));
    auto backend = std::make_unique<platform::ScriptedModelBackend>();
    // Taken before the move, which leaves the unique_ptr empty; the tests read the recorded
    // requests through it.
    model = backend.get();
    platform->setModelBackend(std::move(backend));
    account = std::make_unique<AccountService>(std::make_unique<MemorySessionStore>(), AuthService::instance());
    wait(account->registerAccount("سامي", "secret1", "03 123 456", "دكان سامي"));
    api = std::make_unique<AssistantApi>(*account);
}

AssistantPlatformTest::~AssistantPlatformTest() {
    account.reset();
    // AuthService outlives the fixture, so the owner must be cleared here or the next test would
    // start signed in.
    AuthService::instance().adopt(nullptr);
}

void AssistantPlatformTest::enableAssistant(bool on) { wait(api->setEnabled(on)); }

std::shared_ptr<AssistantOrchestrator> AssistantPlatformTest::orchestrator() {
    // The orchestrator holds a plain pointer to the client, so it must not be used after the
    // fixture is gone.
    AssistantApi* client = api.get();
    return std::make_shared<AssistantOrchestrator>(std::make_shared<TolvaneMcpTools>(),
                                                   [client](AssistantTurnRequest request) {
                                                       return client->turn(std::move(request));
                                                   });
}

AssistantRunResult AssistantPlatformTest::run(AssistantModule module, const std::string& text,
                                              AssistantRunOptions options) {
    // The local variable keeps the orchestrator alive until the run is finished. Each call makes a
    // new one.
    auto runner = orchestrator();
    return wait(runner->run(module, text, std::move(options)));
}

std::vector<Json> AssistantPlatformTest::modelRequests() const {
    std::vector<Json> out;
    for (const platform::ModelRequest& r : model->requests) out.push_back(r.body);
    return out;
}

Json AssistantPlatformTest::value(const std::string& sql) {
    // The query is copied into the job, so the job does not depend on the caller's string.
    auto job = [sql](Db& db) { return db.value(sql); };
    return wait(AppDatabase::instance().run(std::move(job)));
}

}  // namespace tpos::test
