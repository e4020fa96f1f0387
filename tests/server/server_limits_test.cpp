// The platform under hostile and heavy traffic: time-outs, connection caps, the hashing pool,
// fairness between connections, the live channel's limits, failures inside the event loop, and
// stopping with requests in flight.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <qcoro/qcorowebsocket.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "server_helpers.h"

namespace tpos::test {
namespace {

using namespace std::chrono_literals;

// Runs the platform inside the test process and drives it over real loopback sockets. A test
// narrows the limits it is about, opens clients, and then waits with runUntil for a count, an
// answer or a close, because the server only moves on while an event loop runs. Raw clients send
// the hand-built request text, so a head or body can be cut short, paced or pipelined. Holding the
// hash pool freezes sign-ins at a known point until it is released. Live channels are opened
// through a coroutine and judged by the code they close with.
QByteArray postText(const QByteArray& path, const Json& body, const std::string& token = {}) {
    const QByteArray text = QByteArray::fromStdString(jsonText(body));
    // The length is counted on the encoded bytes, not on characters, so a body with non-ASCII text
    // is still framed correctly.
    QByteArray head = "POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n";
    // An empty token leaves the header out altogether, which makes the request anonymous instead
    // of one with a blank token.
    if (!token.empty()) head += "Authorization: Bearer " + QByteArray::fromStdString(token) + "\r\n";
    return head + "\r\n" + text;
}

// A GET carries no body and so no Content-Length; the blank line straight after the token ends the
// request.
QByteArray getText(const QByteArray& path, const std::string& token) {
    return "GET " + path + " HTTP/1.1\r\nAuthorization: Bearer " + QByteArray::fromStdString(token) + "\r\n\r\n";
}

// GoogleTest builds a new fixture for each test, so limits narrowed in one test never reach the
// next.
class PlatformLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registration uses a connection of its own, which may still be counted when a test
        // starts. Tests that depend on exact counts wait for it to go first.
        owner = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration());
        ASSERT_EQ(owner.status, 201);
    }
    // Returns a reference into the running platform's options, so an assignment changes what the
    // server reads from then on. Setting a copy would leave the server on its old limits.
    platform::ServerLimits& limits() { return platform->options().limits; }
    quint16 port() { return platform->port(); }

    LocalPlatform platform;
    HttpExchange owner;
};

TEST_F(PlatformLimitsTest, SlowAndIdleConnectionsAreClosedAfterTheirTimeOuts) {
    // All three are short because the cases below stop in different states, before, inside and
    // after a request, and each state may be timed by a different limit.
    limits().headTimeout = 100ms;
    limits().stallTimeout = 100ms;
    limits().idleTimeout = 100ms;
    const QByteArray cases[] = {
        "",                                                                    // nothing at all
        "GET /api/v2/me HTTP/1.1\r\nHost: x\r\n",                              // half a head
        "GET /api/v2/sync/live HTTP/1.1\r\nUpgrade: websocket\r\n",            // half an upgrade
        "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"",  // a body that stops
        "GET /api/v2/me HTTP/1.1\r\n\r\n",                                     // answered, then idle
    };
    for (const QByteArray& bytes : cases) {
        RawClient client(port());
        client.send(bytes);
        EXPECT_TRUE(client.waitForClose()) << bytes.toStdString();
    }
    // The client can see its close before the server has dropped the connection from its count, so
    // the count is polled.
    EXPECT_TRUE(runUntil([&] { return platform->openConnections() == 0; }));

    // A head that keeps trickling in is closed all the same: its time counts from its first byte.
    limits().headTimeout = 300ms;
    RawClient slow(port());
    slow.send("GET /api/v2/me HTTP/1.1\r\n");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { slow.send("X-Slow: 1\r\n"); });
    // A line every 20 ms also stays inside the 100 ms stall and idle limits still in force. If
    // each line restarted the head's 300 ms, the connection would never be closed.
    drip.start(20ms);
    EXPECT_TRUE(slow.waitForClose());
    // The blank line that ends a head is never sent, so there is no complete request that could be
    // answered with 200.
    EXPECT_FALSE(slow.received.startsWith("HTTP/1.1 200"));
}

// A body has one deadline however it is paced: a sign-in trickled in a byte at a time, each byte
// well inside the stall time-out, is answered 408 and closed; the largest body a route takes,
// sent steadily in pieces, is taken.
TEST_F(PlatformLimitsTest, ABodyMustArriveWithinItsDeadline) {
    limits().bodyTimeout = 500ms;
    // With the stall limit out of reach, only the body's own deadline can produce the 408.
    limits().stallTimeout = 1h;
    // Trailing spaces are valid after JSON, so they lengthen the body without spoiling it. At one
    // byte every 10 ms, more than 1000 bytes need over ten seconds, against a deadline of half a
    // second.
    const QByteArray body = QByteArray::fromStdString(jsonText(signInBody("03123456", "secret1", "pc"))) +
                            QByteArray(1000, ' ');
    RawClient trickle(port());
    trickle.send("POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n");
    qsizetype sent = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        // The index moves on after each byte is cut out, and the guard stops the drip from sending
        // past the announced length.
        if (sent < body.size()) trickle.send(body.mid(sent++, 1));
    });
    drip.start(10ms);
    ASSERT_TRUE(trickle.waitForAnswers(1));
    drip.stop();
    // Shows that the answer came while bytes were still owed, so it cannot be a reply to a
    // complete body.
    EXPECT_LT(sent, body.size());
    EXPECT_TRUE(trickle.received.startsWith("HTTP/1.1 408 ")) << trickle.received.toStdString();
    EXPECT_TRUE(trickle.received.endsWith(R"({"error":"REQUEST_TIMEOUT"})"));
    EXPECT_TRUE(trickle.waitForClose());
    EXPECT_TRUE(runUntil([&] { return platform->openConnections() == 0; }));

    // Back to the defaults before the second half: the 500 ms deadline must not apply to it, and
    // the body is sized from the default largeBodyBytes.
    limits() = platform::ServerLimits();
    const QByteArray operations = R"({"operations":[]})";
    // Padded to exactly the largest size accepted. One more space would put it over the limit.
    const QByteArray large = operations + QByteArray(limits().largeBodyBytes - operations.size(), ' ');
    RawClient steady(port());
    steady.send("POST /api/v2/sync/push HTTP/1.1\r\nAuthorization: Bearer " + QByteArray::fromStdString(accessOf(owner)) +
                "\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n");
    // Twenty pieces with 20 ms between them take about 400 ms. If the size does not divide by 20,
    // a short last piece follows, since mid() stops at the end of the data.
    for (qsizetype at = 0; at < large.size(); at += large.size() / 20) {
        steady.send(large.mid(at, large.size() / 20));
        // qWait keeps the event loop turning, so the piece is really written before the next one
        // is queued.
        QTest::qWait(20);
    }
    ASSERT_TRUE(steady.waitForAnswers(1));
    EXPECT_TRUE(steady.received.startsWith("HTTP/1.1 200 ")) << steady.received.left(300).toStdString();
}

TEST_F(PlatformLimitsTest, ConnectionsPastTheCapsAreRefusedAtOnce) {
    // The two caps are set one apart so that each can be hit alone: three connections fill one
    // address, a fourth from elsewhere fills the total, and a fifth from a third address can only
    // fail on the total.
    limits().maxConnections = 4;
    limits().maxConnectionsPerAddress = 3;
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<RawClient>(port()));
    // Connecting is asynchronous. Without this wait the next client could be taken before the
    // first three are counted.
    ASSERT_TRUE(runUntil([&] { return platform->openConnections() == 3; }));

    RawClient fourth(port());  // this address has its three
    // The client has sent nothing, so the 503 is given on connecting and not in answer to a
    // request.
    ASSERT_TRUE(fourth.waitForClose());
    EXPECT_TRUE(fourth.received.startsWith("HTTP/1.1 503 ")) << fourth.received.toStdString();
    EXPECT_TRUE(fourth.received.contains("Retry-After: 1"));

    RawClient otherAddress(port(), QHostAddress("127.0.0.2"));  // the last one in all
    otherAddress.send(getText("/api/v2/me", accessOf(owner)));
    ASSERT_TRUE(otherAddress.waitForAnswers(1));
    EXPECT_TRUE(otherAddress.received.startsWith("HTTP/1.1 200 "));
    RawClient fifth(port(), QHostAddress("127.0.0.3"));
    ASSERT_TRUE(fifth.waitForClose());
    EXPECT_TRUE(fifth.received.startsWith("HTTP/1.1 503 "));

    // A freed place is taken again.
    open.pop_back();
    ASSERT_TRUE(runUntil([&] { return platform->openConnections() == 3; }));
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 200);
}

TEST_F(PlatformLimitsTest, OtherRoutesAnswerWhileEveryHashingWorkerIsBusy) {
    platform::HashPool& pool = platform->hashPool();
    limits().hashQueue = 3;
    // Room is what the pool can hold at once: one job for each worker plus three queued. With four
    // workers that is 7, and one address may then have 6 of them.
    const int room = pool.workers() + 3;
    limits().hashPerAddress = room - 1;
    // Until release() no sign-in is answered, so pending() climbs to a known number and stays
    // there.
    pool.hold();
    // The client is returned to the caller because its connection has to stay open while its hash
    // waits. The number gives each sign-in its own device.
    auto signIn = [&](const char* from, int i) {
        auto client = std::make_unique<RawClient>(port(), QHostAddress(from));
        client->send(postText("/api/v2/auth/login", signInBody("03123456", "secret1", "pc-" + std::to_string(i))));
        return client;
    };
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < room - 1; ++i) waiting.push_back(signIn("127.0.0.1", i));
    // Waiting for the exact count makes sure that the next sign-in from this address is the one
    // over its share, whatever order the sockets are served in.
    ASSERT_TRUE(runUntil([&] { return pool.pending() == room - 1; }));
    auto beyondShare = signIn("127.0.0.1", 100);  // this client's share is taken
    ASSERT_TRUE(beyondShare->waitForAnswers(1));
    EXPECT_TRUE(beyondShare->received.startsWith("HTTP/1.1 503 ")) << beyondShare->received.toStdString();
    waiting.push_back(signIn("127.0.0.2", 101));  // another client's is not
    // The total counts running and queued jobs together, so reaching room means that no place is
    // left.
    ASSERT_TRUE(runUntil([&] { return pool.pending() == room; }));

    // Every worker is taken and the queue is full: reads are answered, one more hash is not.
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 200);
    // This address has no job of its own yet, so only the full queue can turn it away, not its
    // share.
    auto full = signIn("127.0.0.3", 102);
    ASSERT_TRUE(full->waitForAnswers(1));
    EXPECT_TRUE(full->received.startsWith("HTTP/1.1 503 ")) << full->received.toStdString();
    EXPECT_TRUE(full->received.contains("Retry-After: 1"));
    EXPECT_TRUE(full->received.contains(R"({"error":"SERVER_BUSY"})"));

    pool.release();
    // Every sign-in that was let in is answered in full with 200: the refusals around them cost
    // them nothing.
    for (auto& client : waiting) {
        ASSERT_TRUE(client->waitForAnswers(1));
        EXPECT_TRUE(client->received.startsWith("HTTP/1.1 200 ")) << client->received.left(200).toStdString();
    }
}

TEST_F(PlatformLimitsTest, GuessesInParallelCountBeforeTheirPasswordsAreChecked) {
    // Three guesses use up the limit while the pool is held, so not one of them has been found
    // wrong yet when the fourth arrives. Counting only after the hash would let any number through
    // in parallel.
    limits().signInFailureLimit = 3;
    platform::HashPool& pool = platform->hashPool();
    pool.hold();
    std::vector<std::unique_ptr<RawClient>> guesses;
    for (int i = 0; i < 3; ++i) {
        guesses.push_back(std::make_unique<RawClient>(port()));
        guesses.back()->send(postText("/api/v2/auth/login", signInBody("03123456", "guess" + std::to_string(i), "pc")));
    }
    ASSERT_TRUE(runUntil([&] { return pool.pending() == 3; }));
    const QByteArray fourth = rawExchange(port(), postText("/api/v2/auth/login", signInBody("03123456", "guess", "pc")));
    // Answered while the pool is still held, so this refusal did not need a hash.
    EXPECT_TRUE(fourth.startsWith("HTTP/1.1 429 ")) << fourth.toStdString();
    pool.release();
    for (auto& guess : guesses) {
        ASSERT_TRUE(guess->waitForAnswers(1));
        // The three that were let in get their ordinary answer, not the 429 of the one after them.
        EXPECT_TRUE(guess->received.startsWith("HTTP/1.1 401 "));
    }
}

TEST_F(PlatformLimitsTest, PipelinedRequestsOfOneClientDoNotHoldUpTheOthers) {
    QByteArray many;
    // The requests carry no token. Only the number of answers matters here, not their status.
    for (int i = 0; i < 200; ++i) many += "GET /api/v2/me HTTP/1.1\r\n\r\n";
    RawClient greedy(port());
    RawClient polite(port());
    // The greedy client sends first, so a server that worked through one connection's backlog
    // before turning to the next would answer all 200 before the polite one.
    greedy.send(many);
    polite.send("GET /api/v2/me HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(polite.waitForAnswers(1));
    // A wide margin, half of the backlog, so the test asks for turns between connections without
    // fixing their exact order.
    EXPECT_LT(greedy.answers(), 100);
    EXPECT_TRUE(greedy.waitForAnswers(200));
}

// The strings are taken by value because a coroutine keeps its own copies of such parameters while
// it is suspended. The socket stays the caller's and must outlive the task.
QCoro::Task<bool> openLive(std::string baseUrl, std::string token, QWebSocket* socket) {
    QNetworkRequest request(QUrl(QString::fromStdString("ws" + baseUrl.substr(4) + "/api/v2/sync/live")));
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    // Gives false when the handshake is refused or does not finish within eight seconds, so
    // callers can test for both outcomes.
    co_return co_await qCoro(socket).open(request, std::chrono::seconds(8));
}

// The code is compared only once the socket is down, because before that it does not yet hold the
// peer's reason. A wait that runs out gives false.
bool closedWith(QWebSocket& socket, QWebSocketProtocol::CloseCode code) {
    return runUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }) && socket.closeCode() == code;
}

TEST_F(PlatformLimitsTest, LiveMessagesPastTheCapCloseTheChannel) {
    QWebSocket whole;
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &whole)));
    whole.sendBinaryMessage(QByteArray(64 * 1024, 'a'));  // at the cap
    // One byte more, 65 537, is what the close code below answers.
    whole.sendBinaryMessage(QByteArray(64 * 1024 + 1, 'a'));
    EXPECT_TRUE(closedWith(whole, QWebSocketProtocol::CloseCodeTooMuchData));

    // A message in frames that each fit.
    QWebSocket fragmented;
    // 100 KiB in frames of 16 KiB makes seven frames. Four add up to exactly 64 KiB and the fifth
    // passes it, so the cap has to be kept on the running total and not on single frames.
    fragmented.setOutgoingFrameSize(16 * 1024);
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &fragmented)));
    fragmented.sendTextMessage(QString(100 * 1024, QChar('a')));
    EXPECT_TRUE(closedWith(fragmented, QWebSocketProtocol::CloseCodeTooMuchData));
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 200);
}

// Devices reconnect their channel all day: each channel, however it ends, gives its connection
// back to both caps and leaves nothing behind in the server.
TEST_F(PlatformLimitsTest, AnEndedLiveChannelGivesBackItsConnection) {
    limits().maxConnections = 4;
    // With two places for this address, connections that were not given back would have the third
    // channel refused, and twelve are opened here.
    limits().maxConnectionsPerAddress = 2;
    ASSERT_TRUE(runUntil([&] { return platform->openConnections() == 0; }));  // the registration's
    // findChildren searches the whole tree below the server, so an object left behind at any depth
    // shows up in this number.
    const qsizetype objectsBefore = platform->findChildren<QObject*>().size();
    struct Ending {
        const char* what;
        std::function<void(QWebSocket&)> end;
    };
    const Ending endings[] = {
        {"closed by the device", [](QWebSocket& s) { s.close(); }},
        {"dropped by the device", [](QWebSocket& s) { s.abort(); }},
        {"closed by the platform", [](QWebSocket& s) { s.sendBinaryMessage(QByteArray(64 * 1024 + 1, 'a')); }},
    };
    for (int round = 0; round < 4; ++round) {
        for (const Ending& e : endings) {
            QWebSocket live;
            ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &live))) << e.what << round;
            e.end(live);
            // The result is not used, since the check that matters is the server's count on the
            // next line.
            runUntil([&] { return live.state() == QAbstractSocket::UnconnectedState; });
            // Checked while the local socket still exists, so the place is given back by the
            // ending itself and not by the socket's destructor.
            ASSERT_TRUE(runUntil([&] { return platform->openConnections() == 0; })) << e.what << round;
        }
    }
    // Nor does a handshake that fails once the upgrade was let in, or one never finished.
    limits().headTimeout = 200ms;
    // Ends after a header line without the blank line that closes a head. Sent as it is, it never
    // finishes and is left to the head time-out; the other variant adds an unsupported version and
    // completes it.
    const QByteArray upgrade = "GET /api/v2/sync/live HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
                               QByteArray::fromStdString(accessOf(owner)) + "\r\n";
    for (const QByteArray& bytes : {upgrade + "Sec-WebSocket-Version: 99\r\n\r\n", upgrade}) {
        RawClient failed(port());
        failed.send(bytes);
        runUntil([&] { return failed.closed; });
        ASSERT_TRUE(runUntil([&] { return platform->openConnections() == 0; })) << bytes.toStdString();
    }
    EXPECT_EQ(platform->liveConnectionCount(), 0);
    // Polled because objects released with deleteLater go only on a later turn of the event loop.
    EXPECT_TRUE(runUntil([&] { return platform->findChildren<QObject*>().size() == objectsBefore; }))
        << platform->findChildren<QObject*>().size() << " objects, " << objectsBefore << " before";
    // Both caps still take as many connections as before.
    QWebSocket first;
    QWebSocket second;
    // Two channels fill the per-address cap exactly, so both open only if every earlier place came
    // back.
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &first)));
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &second)));
    EXPECT_EQ(platform->liveConnectionCount(), 2);
}

TEST_F(PlatformLimitsTest, TheEndOfASessionClosesItsLiveChannel) {
    const std::string ownerToken = accessOf(owner);
    ASSERT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/members", Json{{"name", "رامي"}, {"password", "worker1"}},
                       ownerToken)
                  .status,
              201);
    // Each sign-in names a device and gets a session of its own, so a case can end one session and
    // start the next afresh.
    auto employee = [&](const std::string& device) {
        return httpCall(platform.baseUrl(), "POST", "/api/v2/auth/login",
                        signInBody("03123456", "worker1", device, "رامي"));
    };
    // This session only supplies the member's id, which the password case needs; it opens no
    // channel.
    const HttpExchange till = employee("till");
    const std::string memberId = till.json["member"]["id"];
    struct Case {
        const char* what;
        std::function<HttpExchange(const HttpExchange&)> end;
    };
    const Case cases[] = {
        {"sign-out", [&](const HttpExchange& s) {
             return httpCall(platform.baseUrl(), "POST", "/api/v2/auth/logout", {}, accessOf(s));
         }},
        {"device released", [&](const HttpExchange& s) {
             return httpCall(platform.baseUrl(), "DELETE", "/api/v2/devices/" + QByteArray::fromStdString(s.json["device"]["id"]),
                             {}, ownerToken);
         }},
        {"password changed", [&](const HttpExchange&) {
             // The password is set to the value it already has. The sessions end because a
             // password was set, not because it differs.
             return httpCall(platform.baseUrl(), "PATCH", "/api/v2/members/" + QByteArray::fromStdString(memberId),
                             Json{{"password", "worker1"}}, ownerToken);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const HttpExchange session = employee("till-" + std::to_string(n++));
        QWebSocket live;
        ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(session), &live))) << c.what;
        EXPECT_EQ(c.end(session).status, 200) << c.what;
        EXPECT_TRUE(closedWith(live, QWebSocketProtocol::CloseCodePolicyViolated)) << c.what;
        // The close of the channel and the end of the token go together: ordinary routes refuse
        // the same token too.
        EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(session)).error(), "SESSION_EXPIRED")
            << c.what;
    }
    // The owner's channel stayed open throughout.
    QWebSocket ownerLive;
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), ownerToken, &ownerLive)));
    // One is the channel just opened, so the channels of the ended sessions are no longer counted.
    EXPECT_EQ(platform->liveConnectionCount(), 1);
}

TEST_F(PlatformLimitsTest, AFailureInsideTheEventLoopAnswers500AndTheServerGoesOn) {
    // Any query on this table now fails, which brings about an internal error on routes that look
    // up or create a session.
    platform->database().exec("ALTER TABLE sessions RENAME TO sessions_away");
    QWebSocket live;
    EXPECT_FALSE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &live)));
    // The same handshake is sent by hand, because the socket class reports only that opening
    // failed and not the status line.
    const QByteArray upgrade = rawExchange(port(),
                                           "GET /api/v2/sync/live HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                           "Authorization: Bearer " + QByteArray::fromStdString(accessOf(owner)) + "\r\n\r\n");
    EXPECT_TRUE(upgrade.startsWith("HTTP/1.1 500 ")) << upgrade.toStdString();
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 500);
    EXPECT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/auth/login", signInBody("03123456", "secret1", "pc")).status,
              500);
    // The token from before the failure works again once the table is back, with no restart and no
    // new sign-in.
    platform->database().exec("ALTER TABLE sessions_away RENAME TO sessions");
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 200);
}

TEST_F(PlatformLimitsTest, DrainingAnswersWhatWasReceivedThenCloses) {
    platform::HashPool& pool = platform->hashPool();
    pool.hold();
    RawClient signingIn(port());
    signingIn.send(postText("/api/v2/auth/login", signInBody("03123456", "secret1", "pc")));
    // Draining must start while this sign-in is already in the pool; otherwise it might not count
    // as received.
    ASSERT_TRUE(runUntil([&] { return pool.pending() == 1; }));
    RawClient idle(port());
    idle.send(getText("/api/v2/me", accessOf(owner)));
    ASSERT_TRUE(idle.waitForAnswers(1));
    QWebSocket live;
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(owner), &live)));

    // Attached before drain() so that the signal cannot be missed, however early it comes.
    QSignalSpy drained(&platform.server(), &platform::PlatformServer::drained);
    platform->drain();
    EXPECT_TRUE(idle.waitForClose());
    EXPECT_TRUE(closedWith(live, QWebSocketProtocol::CloseCodeGoingAway));
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 0);  // no longer listening
    // The idle and live connections are gone, but the held sign-in still keeps the drain from
    // being complete.
    EXPECT_EQ(drained.count(), 0);
    pool.release();
    ASSERT_TRUE(signingIn.waitForClose());
    EXPECT_TRUE(signingIn.received.startsWith("HTTP/1.1 200 ")) << signingIn.received.left(200).toStdString();
    EXPECT_TRUE(signingIn.received.contains("Connection: close"));
    // The signal may already have come during the wait for the close. wait() only notices later
    // ones, so the count is looked at first.
    EXPECT_TRUE(drained.count() == 1 || drained.wait(5000));
}

TEST_F(PlatformLimitsTest, AClientSendingARefusedBodyWholeReadsTheRefusal) {
    limits().lingerQuietTimeout = 1min;  // only the client's close ends these connections
    Json huge = registration("72 000 000");
    huge["name"] = std::string(7 * 1024 * 1024, 'x');
    const QByteArray text = QByteArray::fromStdString(jsonText(huge));
    const QByteArray push = QByteArray::fromStdString(
        jsonText(Json{{"operations", Json::array({Json{{"payload", std::string(3 * 1024 * 1024, 'p')}}})}}));
    // A chunk starts with its size in hexadecimal, here 400000 for 4 MiB. The request below adds
    // the line end and the zero-size chunk that finish the body.
    const QByteArray chunk = QByteArray::number(4 * 1024 * 1024, 16) + "\r\n" + QByteArray(4 * 1024 * 1024, 'c');
    struct Case {
        QByteArray request;
        const char* status;
        const char* code;
    };
    const Case cases[] = {
        {"POST /api/v2/auth/register HTTP/1.1\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text,
         "413", "PAYLOAD_TOO_LARGE"},
        // Refused for its missing token, on the head.
        {"POST /api/v2/sync/push HTTP/1.1\r\nContent-Length: " + QByteArray::number(push.size()) + "\r\n\r\n" + push,
         "401", "UNAUTHORIZED"},
        // Not framed the way this server reads bodies.
        {"POST /api/v2/sync/push HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + "\r\n0\r\n\r\n", "400",
         "INVALID_REQUEST"},
    };
    for (const Case& c : cases) {
        PlainClient client(port());
        std::atomic<bool> done = false;
        bool sentWhole = false;
        QByteArray answer;
        // The client sends and then reads on its own thread while this one keeps the event loop
        // turning. Megabytes do not fit in the socket buffers, so the sending needs the server to
        // read at the same time.
        std::thread sender([&] {
            sentWhole = client.sendAll(c.request);
            answer = client.readToEnd();
            // Set last, after the answer is stored, so a true value means that the client has
            // finished.
            done = true;
        });
        const bool finished = runUntil([&] { return done.load(); });
        // Joined before the ASSERT, which may leave the test: destroying a thread that is still
        // joinable ends the process. After the join the plain variables can also be read without a
        // race.
        sender.join();
        ASSERT_TRUE(finished) << c.status;
        // The refusal must not cut the sending short, or the client might see a broken connection
        // instead of its answer.
        EXPECT_TRUE(sentWhole) << c.status;
        EXPECT_TRUE(answer.startsWith(QByteArray("HTTP/1.1 ") + c.status + ' ')) << answer.left(300).toStdString();
        EXPECT_TRUE(answer.endsWith(QByteArray(R"({"error":")") + c.code + "\"}")) << answer.left(300).toStdString();
        client.close();
        EXPECT_TRUE(runUntil([&] { return platform->openConnections() == 0; })) << c.status;
    }
    // The same phone number registers now, so the refused attempt left no account behind.
    EXPECT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration("72 000 000")).status, 201);
}

TEST_F(PlatformLimitsTest, ARefusedClientIsHeldUntilItFallsQuietOrItsLingerEndsAndCountsMeanwhile) {
    // With one place for each address, a refused connection that is still held is enough to turn
    // the next client away.
    limits().maxConnectionsPerAddress = 1;
    ASSERT_TRUE(runUntil([&] { return platform->openConnections() == 0; }));  // the registration's
    const QByteArray refused = "POST /api/v2/auth/register HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n";

    // Quiet after its first bytes, its own side left open.
    limits().lingerQuietTimeout = 100ms;
    limits().lingerTimeout = 1h;
    PlainClient quiet(port());
    ASSERT_TRUE(quiet.sendAll(refused + QByteArray(1000, 'x')));
    ASSERT_TRUE(runUntil([&] { return quiet.poll(); }));
    EXPECT_TRUE(quiet.received.startsWith("HTTP/1.1 413 ")) << quiet.received.toStdString();
    RawClient second(port());  // this address has its one connection
    ASSERT_TRUE(second.waitForClose());
    EXPECT_TRUE(second.received.startsWith("HTTP/1.1 503 ")) << second.received.toStdString();
    // The client has not closed its side, so the place comes back through the quiet time-out
    // alone.
    EXPECT_TRUE(runUntil([&] { return platform->openConnections() == 0; }));

    // Never quiet: let go when its linger ends all the same.
    limits().lingerQuietTimeout = 1h;
    limits().lingerTimeout = 200ms;
    PlainClient dripping(port());
    ASSERT_TRUE(dripping.sendAll(refused));
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { dripping.sendAll("x"); });
    // A byte every 10 ms keeps the connection from falling quiet, and the drip runs on until the
    // count is zero.
    drip.start(10ms);
    ASSERT_TRUE(runUntil([&] { return dripping.poll(); }));
    EXPECT_TRUE(dripping.received.startsWith("HTTP/1.1 413 "));
    EXPECT_TRUE(runUntil([&] { return platform->openConnections() == 0; }));
    drip.stop();
    // Needs the address's only place, so it succeeds only because the dripping connection was let
    // go.
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(owner)).status, 200);
}

}  // namespace
}  // namespace tpos::test
