#pragma once
// The platform's assistant relay: per shop account a switch (off at first, changed by the owner
// alone), a shop description, and the count of answered model requests this month (UTC) against
// the monthly limit. "/api/v2/assistant/remote" forwards a request to the model backend and
// answers when the model has.
#include <map>
#include <memory>
#include <string>

#include "common/json.h"
#include "database/sql.h"
#include "server/model_backend.h"
#include "server/route_table.h"

namespace tpos::platform {

struct PlatformOptions;

class AssistantRelay {
public:
    AssistantRelay(Db& db, PlatformOptions& options);

    // GET and PATCH "/api/v2/assistant/settings", POST "/api/v2/assistant/remote".
    void addRoutes(RouteTable& routes);

    // None: the relay answers REMOTE_ASSISTANT_NOT_CONFIGURED.
    void setBackend(std::unique_ptr<ModelBackend> backend) { backend_ = std::move(backend); }
    ModelBackend* backend() const { return backend_.get(); }

    // {enabled, configured, monthlyLimit, usedThisPeriod, shopProfile} of the account.
    Json settings(const std::string& accountId);
    // "2026-03": the month of now, UTC.
    static std::string currentPeriod();

private:
    Reply readSettings(Call& call);
    Reply changeSettings(Call& call);
    Reply remote(Call& call);
    ApiAnswer answerOf(const ModelAnswer& answer, const std::string& accountId, bool toolLoop);
    void countAnswer(const std::string& accountId);

    Db& db_;
    PlatformOptions& options_;
    std::unique_ptr<ModelBackend> backend_;
    // Requests with the model now, per account: they count against the limit until answered.
    std::shared_ptr<std::map<std::string, int>> inFlight_ = std::make_shared<std::map<std::string, int>>();
};

}  // namespace tpos::platform
