#pragma once
// The only client of the platform's assistant endpoints: the shop's remote-assistant settings,
// one model turn of the tool loop, and the rewriting of a sentence the chat rules cannot read.
// Every request goes through AccountService::authed; nothing is caught here, so the caller sees
// the platform's code, a time-out or a lost connection as the account service raised it.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/json.h"

namespace tpos {

class AccountService;

struct AssistantSettings {
    bool enabled = false;
    bool configured = false;
    int monthlyLimit = 0;
    int usedThisPeriod = 0;
    std::string shopProfile;

    static AssistantSettings fromJson(const Json& reply);
};

struct AssistantToolUse {
    std::string id;
    std::string name;
    Json input = Json::object();
};

struct AssistantModelTurn {
    std::vector<Json> content;  // the reply's blocks as received, in order
    std::vector<AssistantToolUse> toolUses;
    std::string text;  // the text blocks joined by line feeds, trimmed

    // Throws AssistantTypeError for a content that is no list, or a block that is no object.
    static AssistantModelTurn fromJson(const Json& reply);
};

struct AssistantRemoteResult {
    std::optional<std::string> command;
    std::optional<std::string> clarification;

    // Throws AssistantTypeError for a member that is neither text nor null.
    static AssistantRemoteResult fromJson(const Json& reply);
};

// A platform reply of the wrong shape.
class AssistantTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The named arguments of a model turn.
struct AssistantTurnRequest {
    std::string systemPrompt;
    Json messages = Json::array();
    Json tools = Json::array();
};

class AssistantApi {
public:
    // Over the process-wide account service.
    static AssistantApi& instance();
    explicit AssistantApi(AccountService& account);

    QCoro::Task<AssistantSettings> settings();
    QCoro::Task<Json> setEnabled(bool enabled);
    QCoro::Task<Json> setShopProfile(std::string shopProfile);
    QCoro::Task<AssistantModelTurn> turn(AssistantTurnRequest request);
    QCoro::Task<AssistantRemoteResult> interpret(std::string text);

    // What turn and interpret wait for the model's answer; tests shorten it.
    std::chrono::milliseconds modelTimeout{120'000};

private:
    AccountService& account_;
};

}  // namespace tpos
