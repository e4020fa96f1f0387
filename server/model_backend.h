#pragma once
// The language model behind the platform's assistant relay. A backend takes one request of a shop
// (a tool-loop turn or a sentence to interpret) and answers later on the event loop, with the
// model's content blocks, a {command, clarification} object, or a failure code.
//
// Two backends: the scripted one that tests load into the server, and the HTTP one that the
// program builds from its command line. No model runs inside the platform.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

class QNetworkAccessManager;

namespace tpos::platform {

inline constexpr const char* kUpstreamError = "REMOTE_ASSISTANT_UPSTREAM_ERROR";

struct ModelRequest {
    std::string accountId;
    // The client's body as received: {mode: "tool_loop", system, messages, tools} or {text}.
    Json body;
    // The shop's stored description ("" when none).
    std::string shopProfile;

    bool isToolLoop() const;
};

struct ModelAnswer {
    // The reply's content blocks, for a tool-loop turn.
    std::optional<Json> content;
    // {command, clarification}, for an interpretation.
    std::optional<Json> interpretation;
    // A failure: the code the route answers with.
    std::optional<std::string> error;

    static ModelAnswer failed(std::string code = kUpstreamError) { return ModelAnswer{{}, {}, std::move(code)}; }
};

using ModelDone = std::function<void(ModelAnswer)>;

class ModelBackend {
public:
    virtual ~ModelBackend() = default;
    // Starts the request; done is called exactly once, later, on the event loop.
    virtual void ask(ModelRequest request, ModelDone done) = 0;
};

// The system prompt the model gets: the client's, then the shop's description when there is one.
std::string systemWithProfile(const std::string& system, const std::string& shopProfile);

// The fixed instruction of an interpretation, and the reading of the model's text as
// {command, clarification} (each a text or null); none when the text is no such object.
extern const char* const kInterpretInstruction;
std::optional<Json> readInterpretation(const std::string& text);

// Answers from a queue the test fills, in order, and records every request it got.
class ScriptedModelBackend final : public QObject, public ModelBackend {
public:
    struct Reply {
        std::optional<Json> content;         // a list of blocks
        std::optional<Json> interpretation;  // {command, clarification}
        std::optional<std::string> error;    // fail with this code
        std::chrono::milliseconds delay{0};
        bool hold = false;  // answered only at releaseHeld()
    };
    // Text blocks and tool uses, in order.
    static Json text(const std::string& text);
    static Json toolUse(const std::string& id, const std::string& name, Json input = Json::object());

    void queue(Reply reply) { replies_.push_back(std::move(reply)); }
    void queueContent(Json blocks, std::chrono::milliseconds delay = {}) {
        queue(Reply{std::move(blocks), {}, {}, delay});
    }
    void queueInterpretation(Json command, Json clarification) {
        queue(Reply{{}, Json{{"command", std::move(command)}, {"clarification", std::move(clarification)}}, {}, {}});
    }
    void queueError(std::string code = kUpstreamError) { queue(Reply{{}, {}, std::move(code), {}}); }

    void ask(ModelRequest request, ModelDone done) override;
    // Answers the oldest held request now; false when none is held.
    bool releaseHeld();

    // Every request received, in order (an empty queue answers with the upstream failure).
    std::vector<ModelRequest> requests;

private:
    std::deque<Reply> replies_;
    std::deque<std::pair<ModelDone, ModelAnswer>> held_;
};

struct HttpModelOptions {
    QUrl endpoint;
    QByteArray key;      // sent as "Bearer " + key; never logged or answered
    std::string model;   // the "model" member, left out when empty
    int maxTokens = 4096;
    // The application waits 120 s for its answer; the relay gives up before that.
    std::chrono::milliseconds timeout{100'000};
};

// Posts each request as {model, max_tokens, system, messages, tools} to the endpoint and reads
// {content: [...]} back. An interpretation is one user message under kInterpretInstruction.
class HttpModelBackend final : public QObject, public ModelBackend {
public:
    explicit HttpModelBackend(HttpModelOptions options, QObject* parent = nullptr);
    void ask(ModelRequest request, ModelDone done) override;

    // The key in a key file: its first line, trimmed. Throws when the file cannot be read or is blank.
    static QByteArray readKeyFile(const QString& path);

private:
    HttpModelOptions options_;
    QNetworkAccessManager* network_;
};

}  // namespace tpos::platform
