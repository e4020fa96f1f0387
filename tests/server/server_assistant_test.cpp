// The assistant relay: the shop's settings, the refusals of the remote route in their order, the
// monthly count, and the HTTP model backend against a small endpoint of the test's own.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>

#include "common/time_text.h"
#include "server/model_backend.h"
#include "server_helpers.h"

namespace tpos::test {
namespace {

using platform::ScriptedModelBackend;

// Checks the route by which a shop's computer reaches a language model through the platform
// server. The fixture registers an owner, a test installs a backend and switches the assistant on,
// and remote then sends a turn like this one or a plain text to interpret. Most tests use
// ScriptedModelBackend, which plays queued replies and records what it was asked. The HTTP backend
// is tested against TinyEndpoint, a local server that records the outgoing request. Both show what
// reaches the model, what comes back to the client and what counts against the monthly limit.
Json turnBody() {
    return Json{{"mode", "tool_loop"},
                {"system", "أنت مساعد"},
                {"messages", Json::array({Json{{"role", "user"}, {"content", "كم بعت اليوم؟"}}})},
                {"tools", Json::array({Json{{"name", "get_sales_summary"}, {"description", "d"}, {"input_schema", Json::object()}}})}};
}

class PlatformAssistantTest : public ::testing::Test {
protected:
    // Every assistant route needs a signed-in member, so an owner is registered first. The
    // assertion stops a test whose token would be empty.
    void SetUp() override {
        const HttpExchange owner = call("POST", "/api/v2/auth/register", registration());
        ASSERT_EQ(owner.status, 201);
        ownerToken = accessOf(owner);
    }
    // Runs also when an assertion ends a test early, so a fixed clock does not leak into the tests
    // that follow.
    void TearDown() override { setClockForTesting({}); }

    HttpExchange call(const QByteArray& method, const QByteArray& path, const std::optional<Json>& body = {},
                      const std::string& token = {}) {
        return httpCall(platform.baseUrl(), method, path, body, token);
    }
    HttpExchange settings(const std::string& token) { return call("GET", "/api/v2/assistant/settings", {}, token); }
    // A partial change: a field that is not in the body keeps its value, so the switch and the
    // profile can be set apart.
    HttpExchange patch(const Json& body, const std::string& token) {
        return call("PATCH", "/api/v2/assistant/settings", body, token);
    }
    HttpExchange remote(const Json& body) { return call("POST", "/api/v2/assistant/remote", body, ownerToken); }
    // Ownership of the backend moves to the server. The reference is taken before the move, which
    // empties the pointer, and is good only until another backend is set or the platform ends.
    ScriptedModelBackend& scripted() {
        auto backend = std::make_unique<ScriptedModelBackend>();
        ScriptedModelBackend& ref = *backend;
        platform->setModelBackend(std::move(backend));
        return ref;
    }
    // Adds the employee and then signs in as that member, so each call creates a member. It uses
    // EXPECT because Google Test's ASSERT macros can only stand in functions that return void.
    std::string employeeToken() {
        EXPECT_EQ(call("POST", "/api/v2/members", Json{{"name", "رامي"}, {"password", "worker1"}}, ownerToken).status, 201);
        return accessOf(call("POST", "/api/v2/auth/login", signInBody("03 123 456", "worker1", "till-2", "رامي")));
    }

    LocalPlatform platform;
    std::string ownerToken;
};

TEST_F(PlatformAssistantTest, SettingsStartOffAndOnlyTheOwnerTurnsTheSwitch) {
    const HttpExchange first = settings(ownerToken);
    ASSERT_EQ(first.status, 200);
    // Compares the whole object, so a field added to the settings has to be added here as well.
    EXPECT_EQ(first.json, (Json{{"enabled", false}, {"configured", false}, {"monthlyLimit", 500},
                                {"usedThisPeriod", 0}, {"shopProfile", ""}}));
    EXPECT_EQ(settings("").error(), "UNAUTHORIZED");

    // Configured follows from a backend being present; the owner's switch is separate and still
    // off at this point.
    scripted();
    EXPECT_EQ(settings(ownerToken).json["configured"], true);
    const HttpExchange on = patch(Json{{"enabled", true}}, ownerToken);
    ASSERT_EQ(on.status, 200);
    EXPECT_EQ(on.json["enabled"], true);

    const std::string employee = employeeToken();
    EXPECT_EQ(patch(Json{{"enabled", false}}, employee).error(), "FORBIDDEN");
    // The refused change left the switch on, and an employee may read the settings.
    EXPECT_EQ(settings(employee).json["enabled"], true);
    // The description is the shop's, kept whole up to 4,000 characters.
    const std::string profile(4000, 'x');
    // The employee may change the description though not the switch. At 4000 characters it is
    // accepted; the next line adds one and is refused outright, not cut to fit.
    EXPECT_EQ(patch(Json{{"shopProfile", profile}}, employee).status, 200);
    EXPECT_EQ(patch(Json{{"shopProfile", profile + "y"}}, ownerToken).error(), "SHOP_PROFILE_TOO_LONG");
    // Still the text from before the refusal.
    EXPECT_EQ(settings(ownerToken).json["shopProfile"], profile);
    const std::string arabic = "دكان سامي، دخان ومعلبات";
    EXPECT_EQ(patch(Json{{"shopProfile", arabic}}, ownerToken).json["shopProfile"], arabic);

    // A change must hold at least one known field of the right type: the text "true" is not taken
    // for a boolean, nor 5 for a text.
    for (const Json& bad : {Json::object(), Json{{"enabled", "true"}}, Json{{"shopProfile", 5}}}) {
        EXPECT_EQ(patch(bad, ownerToken).error(), "INVALID_REQUEST") << bad.dump();
    }
}

TEST_F(PlatformAssistantTest, RemoteRefusesInItsOrderAndCountsAnsweredRequests) {
    using namespace std::chrono;
    // 31 March 2026, 23:00 UTC, one hour before the month ends, so the later step to April needs a
    // move of only two hours.
    setClockForTesting([] { return TimePoint(sys_days{2026y / 3 / 31} + 23h); });
    // No backend wins over the switch.
    EXPECT_EQ(remote(turnBody()).error(), "REMOTE_ASSISTANT_NOT_CONFIGURED");
    ScriptedModelBackend& model = scripted();
    // With a backend in place the next refusal in the order shows: the owner has not switched the
    // assistant on.
    EXPECT_EQ(remote(turnBody()).error(), "REMOTE_ASSISTANT_DISABLED");
    patch(Json{{"enabled", true}, {"shopProfile", "دكان"}}, ownerToken);
    platform->options().assistantMonthlyLimit = 2;

    model.queueContent(Json::array({ScriptedModelBackend::text("بعت 30 اليوم")}));
    const HttpExchange answered = remote(turnBody());
    ASSERT_EQ(answered.status, 200) << answered.body.toStdString();
    EXPECT_EQ(answered.json, (Json{{"content", Json::array({ScriptedModelBackend::text("بعت 30 اليوم")})}}));
    ASSERT_EQ(model.requests.size(), 1u);
    // The backend gets the client's body unchanged and the shop's description beside it; joining
    // the two is left to the backend.
    EXPECT_EQ(model.requests[0].body, turnBody());
    EXPECT_EQ(model.requests[0].shopProfile, "دكان");

    // A failed model answer is refused and not counted.
    model.queueError();
    EXPECT_EQ(remote(turnBody()).error(), "REMOTE_ASSISTANT_UPSTREAM_ERROR");
    model.queueInterpretation("كم الربح اليوم", nullptr);
    const HttpExchange interpreted = remote(Json{{"text", "شو ربحت"}});
    EXPECT_EQ(interpreted.json, (Json{{"command", "كم الربح اليوم"}, {"clarification", nullptr}}));
    // One turn and one interpretation. The upstream error between them is left out, which is why
    // the interpretation still fitted under the limit of 2.
    EXPECT_EQ(settings(ownerToken).json["usedThisPeriod"], 2);
    EXPECT_EQ(remote(turnBody()).error(), "USAGE_LIMIT_REACHED");
    // The answered turn, the failed one and the interpretation.
    EXPECT_EQ(model.requests.size(), 3u);  // the refused one never reached the model

    for (const Json& bad : {Json{{"mode", "tool_loop"}, {"system", "s"}, {"messages", Json::array()}, {"tools", Json::array()}},
                            Json{{"text", 5}}, Json{{"mode", "chat"}, {"text", "x"}}}) {
        // Two requests already count against the limit of 2. Raising it to 10 leaves room, so that
        // these bodies are refused for their form and not for usage.
        platform->options().assistantMonthlyLimit = 10;
        EXPECT_EQ(remote(bad).error(), "INVALID_REQUEST") << bad.dump();
    }
    // A new month (UTC) starts a new count.
    setClockForTesting([] { return TimePoint(sys_days{2026y / 4 / 1} + 1h); });
    // 1 April, 01:00 UTC. The two requests of March no longer count, without anything having reset
    // them.
    EXPECT_EQ(settings(ownerToken).json["usedThisPeriod"], 0);
}

TEST_F(PlatformAssistantTest, ParallelRequestsCannotPassTheLimit) {
    ScriptedModelBackend& model = scripted();
    patch(Json{{"enabled", true}}, ownerToken);
    // With room for one request, the second can pass only if the first is not counted while it is
    // still unanswered.
    platform->options().assistantMonthlyLimit = 1;
    ScriptedModelBackend::Reply held;
    held.content = Json::array({ScriptedModelBackend::text("a")});
    // The model takes the request but withholds its answer until releaseHeld, which keeps the
    // first request in flight for as long as the test needs.
    held.hold = true;
    model.queue(held);
    HttpExchange second;
    // The second request arrives while the first is still with the model.
    QTimer::singleShot(0, [&] {
        // Without this wait the second request could reach the server ahead of the first and be
        // the one that is counted.
        runUntil([&] { return model.requests.size() == 1; });
        second = remote(turnBody());
        // Released only after the second answer is in; until then the first call cannot return.
        model.releaseHeld();
    });
    const HttpExchange first = remote(turnBody());
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.error(), "USAGE_LIMIT_REACHED");
    EXPECT_EQ(model.requests.size(), 1u);
}

// One HTTP endpoint that records each request and answers with what the test queued.
class TinyEndpoint {
public:
    TinyEndpoint() {
        // Port 0 lets the system pick a free one; url() reads it back from the server.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // A request may arrive in pieces. Each connection collects into its own buffer,
                // which the handler's copy of the pointer keeps alive.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = buffer->left(end);
                    // The name is searched in lower case because header names may be written
                    // either way; 16 is the length of "content-length: ". Without the header the
                    // body counts as empty.
                    const qsizetype at = head.toLower().indexOf("content-length: ");
                    const qsizetype length = at < 0 ? 0 : head.mid(at + 16).split('\r')[0].toLongLong();
                    // With a head of 100 bytes and a length of 50 the request is complete at 154
                    // bytes, the 4 being the blank line. Until then the next readyRead continues.
                    if (buffer->size() < end + 4 + length) return;
                    heads.push_back(head);
                    bodies.push_back(Json::parse(buffer->mid(end + 4, length).toStdString()));
                    const QByteArray body = QByteArray::fromStdString(answerBody);
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Qt sends what is still waiting to be written before it closes, so the answer
                    // goes out whole. Each connection serves one request.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl("http://127.0.0.1:" + QString::number(server.serverPort()) + "/v1/messages"); }

    QTcpServer server;
    int status = 200;
    // Read when a request is answered, so a test can change it, like the status, between two
    // calls.
    std::string answerBody;
    std::vector<QByteArray> heads;
    std::vector<Json> bodies;
};

// Qt's message handler is a plain function pointer and cannot carry state, so the log lives in a
// static that lasts as long as the process.
QStringList& captured() {
    static QStringList log;
    return log;
}
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { captured() << message; }

TEST_F(PlatformAssistantTest, HttpBackendSendsTheKeyAsBearerAndNowhereElse) {
    const QByteArray key = "sk-test-4f1d2c9a8b7e6d5c";
    TinyEndpoint endpoint;
    platform::HttpModelOptions options{endpoint.url(), key, "shop-model", 1024, std::chrono::milliseconds(5000)};
    platform->setModelBackend(std::make_unique<platform::HttpModelBackend>(options));
    patch(Json{{"enabled", true}, {"shopProfile", "دكان سامي"}}, ownerToken);
    // Installed around the calls to the model, so that whatever they log is collected instead of
    // printed. The earlier handler is kept to be put back.
    const QtMessageHandler previous = qInstallMessageHandler(capture);

    const Json blocks = Json::array({ScriptedModelBackend::text("أحسب"), ScriptedModelBackend::toolUse("t1", "get_sales_summary")});
    endpoint.answerBody = jsonText(Json{{"id", "m1"}, {"content", blocks}});
    const HttpExchange turn = remote(turnBody());
    ASSERT_EQ(turn.status, 200) << turn.body.toStdString();
    // The endpoint also sent an "id"; only the content is passed on to the client.
    EXPECT_EQ(turn.json, (Json{{"content", blocks}}));
    ASSERT_EQ(endpoint.bodies.size(), 1u);
    // The head is lowered to ignore the case of the header name, so the key has to be lowered too.
    EXPECT_TRUE(endpoint.heads[0].toLower().contains("authorization: bearer " + key.toLower()));
    // A reference into the vector, used only before the next request, since adding another body
    // may move the elements.
    const Json& sent = endpoint.bodies[0];
    EXPECT_EQ(sent["model"], "shop-model");
    // Here the backend joins the shop's description to the client's system text, after a blank
    // line and a heading.
    EXPECT_EQ(sent["system"], "أنت مساعد\n\nعن المحل:\nدكان سامي");
    EXPECT_EQ(sent["messages"], turnBody()["messages"]);
    EXPECT_EQ(sent["tools"], turnBody()["tools"]);

    // An interpretation: one user message under the relay's own instruction; a fenced object still reads.
    endpoint.answerBody = jsonText(Json{{"content", Json::array({ScriptedModelBackend::text(
                                         "```json\n{\"command\": null, \"clarification\": \"أي صنف؟\"}\n```")})}});
    const HttpExchange interpreted = remote(Json{{"text", "بدي هيداك"}});
    EXPECT_EQ(interpreted.json, (Json{{"command", nullptr}, {"clarification", "أي صنف؟"}}));
    EXPECT_EQ(endpoint.bodies[1]["messages"], Json::array({Json{{"role", "user"}, {"content", "بدي هيداك"}}}));
    EXPECT_FALSE(endpoint.bodies[1].contains("tools"));

    // Unreadable or failed answers are the upstream error, whatever the endpoint said.
    endpoint.answerBody = jsonText(Json{{"content", Json::array({ScriptedModelBackend::text("لا أعرف")})}});
    // The endpoint answered 200 with well-formed JSON, but its text holds no object to read a
    // command from.
    EXPECT_EQ(remote(Json{{"text", "x"}}).error(), "REMOTE_ASSISTANT_UPSTREAM_ERROR");
    // The endpoint's error text repeats the key, which tests that the text is neither handed to
    // the client nor logged.
    endpoint.status = 401;
    endpoint.answerBody = jsonText(Json{{"error", "bad key " + key.toStdString()}});
    const HttpExchange refused = remote(turnBody());
    EXPECT_EQ(refused.error(), "REMOTE_ASSISTANT_UPSTREAM_ERROR");
    // Back to 200, so that the next failure comes from a content that is not a list and not from
    // the status.
    endpoint.status = 200;
    endpoint.answerBody = "{\"content\": \"no list\"}";
    EXPECT_EQ(remote(turnBody()).error(), "REMOTE_ASSISTANT_UPSTREAM_ERROR");
    qInstallMessageHandler(previous);

    // The first turn and the fenced interpretation; the three failed calls are not counted.
    EXPECT_EQ(settings(ownerToken).json["usedThisPeriod"], 2);
    EXPECT_FALSE(refused.body.contains(key));
    EXPECT_FALSE(captured().join('\n').contains(QString::fromLatin1(key)));
    // Without any logged message the check for the key above would pass on an empty log and prove
    // nothing.
    EXPECT_FALSE(captured().isEmpty());  // the failures were logged, without the key
    for (const platform::LoggedRequest& logged : platform->requests()) {
        EXPECT_FALSE(logged.body.contains(key));
        EXPECT_FALSE(logged.header("authorization").contains(key));
    }
}

TEST_F(PlatformAssistantTest, HttpBackendGivesUpBeforeTheApplication) {
    TinyEndpoint silent;  // takes the request and never answers
    // Removes the endpoint's own handler. The system still accepts the connection, but nobody
    // reads it, so the backend's timeout of 200 ms has to end the call.
    QObject::disconnect(&silent.server, nullptr, nullptr, nullptr);
    platform::HttpModelOptions options{silent.url(), "k", "", 1024, std::chrono::milliseconds(200)};
    platform->setModelBackend(std::make_unique<platform::HttpModelBackend>(options));
    patch(Json{{"enabled", true}}, ownerToken);
    EXPECT_EQ(remote(turnBody()).error(), "REMOTE_ASSISTANT_UPSTREAM_ERROR");
    // Pins the default, which the short timeout used above does not touch.
    EXPECT_EQ(platform::HttpModelOptions{}.timeout, std::chrono::milliseconds(100'000));
}

TEST(ModelInterpretation, ReadsOneObjectOfTextsOrNulls) {
    // A key that is absent reads as null, and words around the object are skipped. A value that is
    // neither text nor null rejects the whole answer, as does a list or a text without an object.
    const std::pair<std::string, std::optional<Json>> cases[] = {
        {R"({"command": "كم الربح", "clarification": null})", Json{{"command", "كم الربح"}, {"clarification", nullptr}}},
        {R"(Here: {"clarification": "أي يوم؟"})", Json{{"command", nullptr}, {"clarification", "أي يوم؟"}}},
        {R"({"command": 5})", std::nullopt},
        {"[1, 2]", std::nullopt},
        {"no object", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(platform::readInterpretation(text), expected) << text;
}

}  // namespace
}  // namespace tpos::test
