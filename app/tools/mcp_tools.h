#pragma once
// The assistant's tool set: a fixed catalogue of named tools with Arabic descriptions and input
// schemas, and one entry point that runs a tool under the signed-in user's rights and always
// answers with a result envelope. Tools read the shop's figures, plan cart lines and keep drafts
// that are posted only when the user confirms them.
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "language/store_memory.h"

namespace tpos {

class AppDatabase;
class BusinessService;
class AuthService;
struct AppUser;

struct McpToolDefinition {
    std::string name;
    std::string description;  // Arabic, for the model
    Json inputSchema;

    // {name, description, inputSchema}
    Json toJson() const;
};

// A failure of a tool with its own code (lower snake case) and Arabic message.
class McpToolException : public std::runtime_error {
public:
    McpToolException(std::string failureCode, std::string text, Json detail = nullptr)
        : std::runtime_error(failureCode + ": " + text),
          code(std::move(failureCode)),
          message(std::move(text)),
          details(std::move(detail)) {}
    std::string code;
    std::string message;
    Json details;  // null, or an object (only unknown_unit fills it)
};

// Who is calling: the user read when the call began, or none. Shared with the database thread,
// where the tools' synchronous work runs.
using ToolUser = std::shared_ptr<const AppUser>;

class TolvaneMcpTools {
public:
    TolvaneMcpTools();

    AppDatabase& database;
    BusinessService& business;
    AuthService& auth;
    StoreMemory memory;

    // An object schema: {type, additionalProperties: false, properties, required (when not empty)}.
    static Json object(Json properties = Json::object(), const std::vector<std::string>& required = {});
    // {from: string, to: string, limit: integer}, nothing required.
    static Json periodSchema();
    // The 38 tools in catalogue order, built anew on every read.
    std::vector<McpToolDefinition> definitions() const;

    // Runs a tool by name; never throws: {ok: true, tool, data} or {ok: false, tool, error}.
    QCoro::Task<Json> call(std::string name, Json arguments);
    // Runs a tool by name; throws the tool's failure.
    QCoro::Task<Json> dispatch(std::string name, Json arguments);
    // Posts one pending draft exactly once; a confirmed draft answers its stored result.
    QCoro::Task<Json> confirmDraft(std::string draftId);

    // Argument readers; each refusal is an InvalidArgument with the Arabic message.
    static std::optional<std::string> string(const Json& arguments, const std::string& key, bool optional = false);
    static double number(const Json& arguments, const std::string& key);
    static long long integer(const Json& arguments, const std::string& key);
    static int limit(const Json& arguments);
    // The from bound (start of the from day) and the to bound (last millisecond of the to day).
    static std::pair<std::string, std::string> period(const Json& arguments);

    // Right checks on the current user, read again at every call.
    void require(std::string_view permission) const;
    bool can(std::string_view permission) const;
    void requireSignedIn() const;

private:
    QCoro::Task<Json> updateDraft(std::string type, Json arguments);
    QCoro::Task<Json> cancelDraft(Json arguments);
    template <class F>
    QCoro::Task<Json> onDatabase(F job);
};

}  // namespace tpos
