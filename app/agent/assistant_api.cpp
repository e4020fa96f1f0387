/*
 * Wraps the assistant's settings and model endpoints in coroutines that build a JSON body, await
 * AccountService::authed and shape the reply. The settings path is read with GET and changed with
 * PATCH, while the remote path takes both a tool-loop turn and a single sentence by POST. Missing
 * members of a reply become defaults, but a model turn or a rewriting of the wrong shape throws
 * AssistantTypeError out of the awaited task. Between calls the object holds just the account
 * reference and the timeout.
 */
#include "agent/assistant_api.h"

#include <cmath>
#include <limits>

#include "account/account_service.h"
#include "common/text.h"

namespace tpos {
namespace {

const std::string kSettingsPath = "/api/v2/assistant/settings";
const std::string kRemotePath = "/api/v2/assistant/remote";

// Cuts the fraction towards zero, so 12.9 gives 12 and -3.7 gives -3; whatever is not a number
// counts as 0. The clamp must come before the cast, because converting a double outside int's
// range is undefined: 1e12 ends as the largest int.
int truncatedInt(const Json& value) {
    if (!value.is_number()) return 0;
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number)) return 0;
    return static_cast<int>(std::clamp<double>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A member written as text: a text as it is, null or absent as "", anything else as its JSON.
std::string anyText(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : jsonText(*it);
}

// An empty text comes back as a present value, so a caller can tell it from an absent or null
// member.
std::optional<std::string> textOrNull(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw AssistantTypeError(std::string("the member ") + name + " is neither text nor null");
    return it->get<std::string>();
}

}  // namespace

AssistantSettings AssistantSettings::fromJson(const Json& reply) {
    AssistantSettings s;
    if (!reply.is_object()) return s;
    // Only JSON true switches a flag on; a 1, the text "true" or a missing member leaves it false.
    s.enabled = reply.value("enabled", Json()) == Json(true);
    s.configured = reply.value("configured", Json()) == Json(true);
    s.monthlyLimit = truncatedInt(reply.value("monthlyLimit", Json()));
    s.usedThisPeriod = truncatedInt(reply.value("usedThisPeriod", Json()));
    s.shopProfile = anyText(reply, "shopProfile");
    return s;
}

AssistantModelTurn AssistantModelTurn::fromJson(const Json& reply) {
    AssistantModelTurn turn;
    const auto member = reply.is_object() ? reply.find("content") : reply.end();
    if (!reply.is_object() || member == reply.end() || member->is_null()) return turn;
    if (!member->is_array()) throw AssistantTypeError("the reply's content is not a list");
    std::vector<std::string> texts;
    for (const Json& block : *member) {
        if (!block.is_object()) throw AssistantTypeError("a content block is not an object");
        // The block is kept before its type is looked at, so kinds not handled below still return
        // to the model when AssistantOrchestrator::run sends the content back.
        turn.content.push_back(block);
        const Json type = block.value("type", Json());
        if (type == "text") {
            texts.push_back(anyText(block, "text"));
        } else if (type == "tool_use") {
            AssistantToolUse use;
            use.id = anyText(block, "id");
            use.name = anyText(block, "name");
            const Json input = block.value("input", Json());
            // A tool is handed an object even when the model sent no input, null or a list.
            use.input = input.is_object() ? input : Json::object();
            turn.toolUses.push_back(std::move(use));
        }
    }
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? "" : "\n") + texts[i];
    turn.text = trimmedText(joined);
    return turn;
}

AssistantRemoteResult AssistantRemoteResult::fromJson(const Json& reply) {
    AssistantRemoteResult result;
    if (!reply.is_object()) return result;
    result.command = textOrNull(reply, "command");
    result.clarification = textOrNull(reply, "clarification");
    return result;
}

AssistantApi& AssistantApi::instance() {
    static AssistantApi* api = new AssistantApi(AccountService::instance());  // never released
    return *api;
}

AssistantApi::AssistantApi(AccountService& account) : account_(account) {}

QCoro::Task<AssistantSettings> AssistantApi::settings() {
    const Json reply = co_await account_.authed("GET", kSettingsPath);
    co_return AssistantSettings::fromJson(reply);
}

QCoro::Task<Json> AssistantApi::setEnabled(bool enabled) {
    // The body names just the member to change, so this call carries no shop profile, and
    // setShopProfile carries no flag.
    AuthedOptions options{.body = Json{{"enabled", enabled}}};
    co_return co_await account_.authed("PATCH", kSettingsPath, std::move(options));
}

QCoro::Task<Json> AssistantApi::setShopProfile(std::string shopProfile) {
    AuthedOptions options{.body = Json{{"shopProfile", std::move(shopProfile)}}};
    co_return co_await account_.authed("PATCH", kSettingsPath, std::move(options));
}

QCoro::Task<AssistantModelTurn> AssistantApi::turn(AssistantTurnRequest request) {
    Json body = Json::object();
    // The mode member marks this body as a tool-loop turn; interpret posts to the same path with a
    // text member alone.
    body["mode"] = "tool_loop";
    body["system"] = std::move(request.systemPrompt);
    body["messages"] = std::move(request.messages);
    body["tools"] = std::move(request.tools);
    AuthedOptions options{.body = std::move(body), .timeout = modelTimeout};
    const Json reply = co_await account_.authed("POST", kRemotePath, std::move(options));
    co_return AssistantModelTurn::fromJson(reply);
}

QCoro::Task<AssistantRemoteResult> AssistantApi::interpret(std::string text) {
    AuthedOptions options{.body = Json{{"text", std::move(text)}}, .timeout = modelTimeout};
    const Json reply = co_await account_.authed("POST", kRemotePath, std::move(options));
    co_return AssistantRemoteResult::fromJson(reply);
}

}  // namespace tpos
