/*
 * Puts a request to a language model and hands the outcome to a callback: a content list, an
 * interpretation or an error. One backend plays replies queued beforehand, the other posts JSON
 * over HTTP; in both, ask() returns before the callback runs. A tool-loop request sends its own
 * system text, messages and tools and gets the content list back untouched. Any other is wrapped
 * in a fixed instruction, and the answer's text goes through contentText and readInterpretation,
 * which reduce it to two checked fields.
 */
#include "server/model_backend.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "server/http_message.h"

namespace tpos::platform {
namespace {

// A model's answer is read no deeper than the platform reads its clients.
constexpr int kAnswerDepth = 64;
// Larger answers are no answer of a model to one turn.
constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

bool isTextOrNull(const Json& object, const char* name) {
    const auto it = object.find(name);
    // A missing member counts as null; a number or an object under the name fails.
    return it == object.end() || it->is_null() || it->is_string();
}

// The text blocks of a content list, joined by line feeds.
std::string contentText(const Json& content) {
    std::string text;
    for (const Json& block : content) {
        // The object test comes first because value() throws on anything else. Tool calls are
        // passed over: text "a", a tool call and text "b" give "a" and "b" on two lines.
        if (!block.is_object() || block.value("type", Json()) != "text") continue;
        const auto it = block.find("text");
        if (it == block.end() || !it->is_string()) continue;
        if (!text.empty()) text += '\n';
        text += it->get<std::string>();
    }
    return text;
}

}  // namespace

bool ModelRequest::isToolLoop() const {
    const auto it = body.find("mode");
    return it != body.end() && *it == "tool_loop";
}

std::string systemWithProfile(const std::string& system, const std::string& shopProfile) {
    if (shopProfile.empty()) return system;
    return system + "\n\nعن المحل:\n" + shopProfile;
}

// The two keys named here are the ones readInterpretation looks for, so both have to change
// together.
const char* const kInterpretInstruction =
    "You rewrite one request of a shop owner, spoken or typed in Arabic (often Lebanese dialect), "
    "for the shop's point-of-sale assistant, which understands short plain Arabic commands: questions "
    "about profit, best sellers, reorder needs, slow and low stock, debtors, supplier debts, the cash box, "
    "inventory value, the financial position, balances and stock, and drafts of sales, purchases and "
    "payments. Answer with exactly one JSON object and nothing else: {\"command\": the request rewritten "
    "as one such short Arabic command, or null, \"clarification\": a short Arabic question for the user "
    "when the request cannot be rewritten without one, or null}. Never invent names, quantities or prices.";

std::optional<Json> readInterpretation(const std::string& text) {
    std::string body = text;
    // A model that wraps its object in a code fence still answered with the object.
    const size_t open = body.find('{');
    // Everything outside the first opening and the last closing brace is dropped. Two objects side
    // by side are cut out as one piece and fail to parse; the order test below keeps the substr
    // length from wrapping round.
    const size_t close = body.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    body = body.substr(open, close - open + 1);
    const auto parsed = parseJsonBody(QByteArray::fromStdString(body), kAnswerDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (!isTextOrNull(*parsed, "command") || !isTextOrNull(*parsed, "clarification")) return std::nullopt;
    // Built anew so that both keys are there, null where the model left one out, and its other
    // members are dropped.
    return Json{{"command", parsed->value("command", Json())}, {"clarification", parsed->value("clarification", Json())}};
}

// ---- scripted ----

Json ScriptedModelBackend::text(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

Json ScriptedModelBackend::toolUse(const std::string& id, const std::string& name, Json input) {
    return Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}

void ScriptedModelBackend::ask(ModelRequest request, ModelDone done) {
    requests.push_back(std::move(request));
    Reply reply;
    if (replies_.empty()) {
        reply.error = kUpstreamError;
    } else {
        reply = std::move(replies_.front());
        replies_.pop_front();
    }
    ModelAnswer answer{reply.content, reply.interpretation, reply.error};
    // A held reply ignores its delay and waits for releaseHeld, which lets them go oldest first.
    if (reply.hold) {
        held_.emplace_back(std::move(done), std::move(answer));
        return;
    }
    // Always later, as a real model answers.
    QTimer::singleShot(reply.delay, this, [done = std::move(done), answer = std::move(answer)]() { done(answer); });
}

bool ScriptedModelBackend::releaseHeld() {
    if (held_.empty()) return false;
    auto [done, answer] = std::move(held_.front());
    // Taken off the queue before the callback runs, since the callback may ask or release again.
    held_.pop_front();
    done(std::move(answer));
    return true;
}

// ---- HTTP ----

HttpModelBackend::HttpModelBackend(HttpModelOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), network_(new QNetworkAccessManager(this)) {}

QByteArray HttpModelBackend::readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the model key file");
    // Trimming takes off the line end, which must not get into the header. An empty first line
    // counts as an empty file, whatever follows.
    const QByteArray key = file.readLine(4096).trimmed();
    if (key.isEmpty()) throw std::runtime_error("the model key file is empty");
    return key;
}

void HttpModelBackend::ask(ModelRequest request, ModelDone done) {
    const bool toolLoop = request.isToolLoop();
    Json body = Json::object();
    if (!options_.model.empty()) body["model"] = options_.model;
    body["max_tokens"] = options_.maxTokens;
    if (toolLoop) {
        body["system"] = systemWithProfile(jsonString(request.body.value("system", Json())), request.shopProfile);
        body["messages"] = request.body.value("messages", Json::array());
        body["tools"] = request.body.value("tools", Json::array());
    } else {
        body["system"] = systemWithProfile(kInterpretInstruction, request.shopProfile);
        body["messages"] = Json::array({Json{{"role", "user"}, {"content", request.body.value("text", Json(""))}}});
    }

    QNetworkRequest http(options_.endpoint);
    http.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!options_.key.isEmpty()) http.setRawHeader("Authorization", "Bearer " + options_.key);
    // A redirect is not followed, so the key goes to the configured address alone; the 3xx status
    // then counts as a failure below.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bounds the time without any bytes moving; when it runs out, Qt aborts the reply and finished
    // reports an error.
    http.setTransferTimeout(static_cast<int>(options_.timeout.count()));
    QNetworkReply* reply = network_->post(http, QByteArray::fromStdString(jsonText(body)));
    // Makes the reply a child of this object. With this as the context of finished as well, a
    // request under way when the backend is destroyed ends without its callback.
    reply->setParent(this);
    // An answer too large for a model's turn is cut off rather than kept in memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // abort() makes the reply finish with an error, so the callback still hears of it. Exactly
        // 8 MiB passes.
        if (received > kMaxAnswerBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, toolLoop, done = std::move(done)]() {
        // Deleted later because this runs inside the reply's own signal. Each path below calls
        // done exactly once.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            // Only the status: the endpoint's text may echo what it was sent.
            qWarning("platform: the model endpoint failed (status %d, network error %d)", status,
                     static_cast<int>(reply->error()));
            done(ModelAnswer::failed());
            return;
        }
        const auto parsed = parseJsonBody(reply->readAll(), kAnswerDepth);
        const Json content = parsed && parsed->is_object() ? parsed->value("content", Json()) : Json();
        if (!content.is_array()) {
            qWarning("platform: the model endpoint's answer has no content list");
            done(ModelAnswer::failed());
            return;
        }
        if (toolLoop) {
            done(ModelAnswer{content, {}, {}});
            return;
        }
        auto interpretation = readInterpretation(contentText(content));
        if (!interpretation) {
            qWarning("platform: the model's interpretation is no {command, clarification} object");
            done(ModelAnswer::failed());
            return;
        }
        done(ModelAnswer{{}, std::move(interpretation), {}});
    });
}

}  // namespace tpos::platform
