#pragma once
// The assistant's shop: a fresh shop database with a small catalogue, the platform server in this
// process with the scripted model behind it, and the owner registered through an account service
// that feeds the process-wide user (so the tools run under the owner's rights). The assistant
// client talks to the platform over real HTTP.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/account_service.h"
#include "agent/assistant_api.h"
#include "agent/assistant_orchestrator.h"
#include "server/model_backend.h"
#include "support/local_platform.h"
#include "support/temp_app_database.h"

namespace tpos::test {

class AssistantPlatformTest : public ::testing::Test {
protected:
    // Products: 10 "شاي اخضر" (sale 3, stock 50), 11 "سكر" (sale 2, stock 100).
    static constexpr long long kTea = 10;
    static constexpr long long kSugar = 11;

    AssistantPlatformTest();
    ~AssistantPlatformTest() override;

    // The owner's switch of the remote assistant.
    void enableAssistant(bool on = true);
    // An orchestrator over a new tool set and this test's client.
    std::shared_ptr<AssistantOrchestrator> orchestrator();
    AssistantRunResult run(AssistantModule module, const std::string& text, AssistantRunOptions options = {});
    // The bodies the scripted model received, in order.
    std::vector<Json> modelRequests() const;
    Json value(const std::string& sql);

    TempAppDatabase database;
    LocalPlatform platform;
    std::unique_ptr<AccountService> account;
    std::unique_ptr<AssistantApi> api;
    platform::ScriptedModelBackend* model = nullptr;  // owned by the platform
};

}  // namespace tpos::test
