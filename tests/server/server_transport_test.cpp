// The platform's HTTP reader, its live channel, its test knobs, its data file and its program.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <qcoro/qcoroabstractsocket.h>

#include <csignal>
#include <qcoro/qcorowebsocket.h>

#include "server_helpers.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

// Drives the platform at three levels: raw bytes where the framing of requests matters, httpCall
// and QWebSocket for well-formed traffic, and the built program with curl. LocalPlatform runs
// inside the test, which gives direct access to its request log, scripted answers and live
// connection count. Several tests use a 401 from /api/v2/me without a token as a cheap sign that
// the server is answering. Tests that reopen a data file first end the platform that held it, by
// leaving a scope or by a stop signal.
TEST(PlatformTransport, KeepsTheConnectionForSeveralRequests) {
    LocalPlatform platform;
    // Both requests leave in one write, so the reader has to find the border itself: the first
    // ends at its blank line, the second two bytes after its own.
    const QByteArray two =
        "GET /api/v2/me HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /api/v2/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
    const QByteArray got = rawExchange(platform->port(), two, 2);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 401 ")) << got.toStdString();
    EXPECT_TRUE(got.contains(R"({"error":"UNAUTHORIZED"})"));
    EXPECT_TRUE(got.contains(R"({"error":"INVALID_PHONE"})"));
    ASSERT_EQ(platform->requests().size(), 2u);
    EXPECT_EQ(platform->requests()[1].body, "{}");
    // The header was sent as Host; lookup in the log ignores case.
    EXPECT_EQ(platform->requests()[0].header("HOST"), "x");
}

TEST(PlatformTransport, RefusesMalformedRequests) {
    LocalPlatform platform;
    // What these share is a head that cannot be read in one certain way, so the answer must be 400
    // whatever body follows. Two equal lengths are refused just like two different ones.
    const QByteArray cases[] = {
        "NOT A REQUEST\r\n\r\n",
        "GET /api/v2/me HTTP/2\r\n\r\n",
        "GET /api/v2/me HTTP/1.1\r\nno colon here\r\n\r\n",
        "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: -3\r\n\r\n",
        "POST /api/v2/auth/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        // Two lengths, which a proxy in front might read apart from this server.
        "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}",
        "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
        "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}",
        "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n{}",
        // Bare line feeds, at once and without ever sending the blank line.
        "GET /api/v2/me HTTP/1.1\nHost: x\n\n",
        "GET /api/v2/me HTTP/1.1\r\nHost: x\n",
        "GET /api/v2/me HTTP/1.1\r\nX: folded\r\n  on two lines\r\n\r\n",
        "GET /api/v2/me HTTP/1.1\r\nX: a\x01b\r\n\r\n",
        "GET  /api/v2/me HTTP/1.1\r\n\r\n",
        // An upgrade the handshake cannot answer.
        "GET /api/v2/sync/live HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n",
    };
    for (const QByteArray& request : cases) {
        EXPECT_TRUE(rawExchange(platform->port(), request).startsWith("HTTP/1.1 400 ")) << request.toStdString();
    }
    // Only the head is sent. The 413 has to come from the declared length, since waiting for that
    // body would never end.
    const QByteArray huge = "POST /api/v2/auth/login HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n";
    EXPECT_TRUE(rawExchange(platform->port(), huge).startsWith("HTTP/1.1 413 "));
    // A single header of 20,000 bytes passes the limit on the head, which has its own status, 431.
    const QByteArray longHead = "GET /api/v2/me HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n";
    EXPECT_TRUE(rawExchange(platform->port(), longHead).startsWith("HTTP/1.1 431 "));
    // Requests refused by the reader never reach the log. This must come before the call below,
    // which does get logged.
    EXPECT_TRUE(platform->requests().empty());
    // The server goes on answering.
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me").status, 401);
}

TEST(PlatformTransport, AHeadAnswerHasNoBody) {
    LocalPlatform platform;
    const HttpExchange reg = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration());
    const QByteArray auth = "Authorization: Bearer " + QByteArray::fromStdString(accessOf(reg)) + "\r\n";
    RawClient client(platform->port());
    // Two requests on one connection: stray body bytes after the HEAD answer would stand where the
    // second answer should begin. Closing after the second lets waitForClose mark the end of
    // everything received.
    client.send("HEAD /api/v2/me HTTP/1.1\r\n" + auth + "\r\nGET /api/v2/me HTTP/1.1\r\nConnection: close\r\n" + auth + "\r\n");
    ASSERT_TRUE(client.waitForClose());
    const qsizetype firstEnd = client.received.indexOf("\r\n\r\n");
    ASSERT_TRUE(client.received.startsWith("HTTP/1.1 200 ")) << client.received.toStdString();
    EXPECT_TRUE(client.received.left(firstEnd).contains("Content-Length: ")) << "the length GET would have";
    // The 4 skips the blank line's own "\r\n\r\n".
    EXPECT_TRUE(client.received.mid(firstEnd + 4).startsWith("HTTP/1.1 200 ")) << client.received.toStdString();
    const QByteArray refused = rawExchange(platform->port(), "HEAD /api/v2/auth/login HTTP/1.1\r\nConnection: close\r\n\r\n", 2);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 405 ")) << refused.toStdString();
    // An error answer to HEAD has no body either: it ends with the blank line of its head.
    EXPECT_TRUE(refused.endsWith("\r\n\r\n"));
}

TEST(PlatformTransport, NestedBodiesAreRefusedBeforeTheyAreBuilt) {
    EXPECT_FALSE(platform::parseJsonBody(QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']'), 64));
    // The object is one level itself, so 1 + 65 = 66 is above the limit of 64.
    EXPECT_FALSE(platform::parseJsonBody(R"({"a":"[[[","b":)" + QByteArray(65, '[') + QByteArray(65, ']') + "}", 64));
    // Here 1 + 63 = 64 is just allowed. Counting the three brackets inside the string would give
    // more than 64, so this also shows that text is skipped.
    EXPECT_TRUE(platform::parseJsonBody(R"({"a":"[[[","b":)" + QByteArray(63, '[') + QByteArray(63, ']') + "}", 64));
    // A scan that took the escaped quote for the end of the string would count the 70 brackets and
    // refuse the body.
    EXPECT_TRUE(platform::parseJsonBody("{\"a\\\"" + QByteArray(70, '[') + "\":1}", 64));  // after an escaped quote

    LocalPlatform platform;
    // The same check through the server, on a route that needs no token and therefore does read
    // its body.
    const QByteArray deep = QByteArray(30'000, '[') + QByteArray(30'000, ']');
    const QByteArray request = "POST /api/v2/auth/register HTTP/1.1\r\nContent-Length: " +
                               QByteArray::number(deep.size()) + "\r\n\r\n" + deep;
    const QByteArray got = rawExchange(platform->port(), request);
    EXPECT_TRUE(got.startsWith("HTTP/1.1 400 ")) << got.left(200).toStdString();
    EXPECT_TRUE(got.contains(R"({"error":"INVALID_REQUEST"})"));
    // A normal registration afterwards shows that the server came through the nested body still
    // working.
    EXPECT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration()).status, 201);

    // A request no route takes, or without a valid token, is answered on its head: its body is
    // never read and the connection ends after the answer.
    for (const QByteArray& head : {QByteArray("POST /api/v2/nowhere HTTP/1.1\r\n"),
                                   QByteArray("POST /api/v2/members HTTP/1.1\r\nAuthorization: Bearer forged\r\n")}) {
        RawClient client(platform->port());
        // Four bytes of the five million declared: a server that waited for the rest would never
        // answer or close.
        client.send(head + "Content-Length: 5000000\r\n\r\n[[[[");
        ASSERT_TRUE(client.waitForClose()) << head.toStdString();
        // The prefix fits both a 404 for the unknown route and a 401 for the forged token.
        EXPECT_TRUE(client.received.startsWith("HTTP/1.1 40")) << client.received.toStdString();
    }
}

TEST(PlatformTransport, ScriptedAnswersAndTheRequestLog) {
    LocalPlatform platform;
    platform::ScriptedAnswer html;
    html.status = 502;
    html.body = "<html>bad gateway</html>";
    html.contentType = "text/html";
    // Scripts are kept by path alone: the request below adds ?x=1 and still takes this one.
    platform->scriptNext("/api/v2/me", html);

    const HttpExchange first = httpCall(platform.baseUrl(), "GET", "/api/v2/me?x=1", {}, "tok");
    // The token "tok" is not valid, yet the answer is 502: a scripted answer goes out in place of
    // the route's own checks.
    EXPECT_EQ(first.status, 502);
    EXPECT_EQ(first.body, "<html>bad gateway</html>");
    const HttpExchange second = httpCall(platform.baseUrl(), "GET", "/api/v2/me");
    EXPECT_EQ(second.error(), "UNAUTHORIZED");  // the script was used up

    // The scripted exchange is logged too. requestsTo compares without the query, while the logged
    // target keeps it.
    ASSERT_EQ(platform->requestsTo("/api/v2/me").size(), 2u);
    const platform::LoggedRequest& logged = platform->requests()[0];
    EXPECT_EQ(logged.method, "GET");
    EXPECT_EQ(logged.target, "/api/v2/me?x=1");
    EXPECT_EQ(logged.header("authorization"), "Bearer tok");
}

TEST(PlatformTransport, StopsAndListensAgainOnTheSamePort) {
    LocalPlatform platform;
    const quint16 port = platform->port();
    platform->stopListening();
    // Status 0 means that no HTTP answer came at all.
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me").status, 0);
    ASSERT_TRUE(platform->listenAgain());
    // The base URL handed out earlier stays usable only if the port is the same.
    EXPECT_EQ(platform->port(), port);
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me").status, 401);
}

// The strings are taken by value so that the coroutine has its own copies while suspended. The
// socket stays the caller's and must outlive the wait.
QCoro::Task<bool> openLive(std::string baseUrl, std::string token, QWebSocket* socket) {
    QNetworkRequest request(QUrl(QString::fromStdString("ws" + baseUrl.substr(4) + "/api/v2/sync/live")));
    // An empty token sends no Authorization header at all, which is a different case from a forged
    // one.
    if (!token.empty()) request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    // Gives false when the handshake is refused or not finished within eight seconds.
    co_return co_await qCoro(socket).open(request, std::chrono::seconds(8));
}

TEST(PlatformTransport, LiveChannelOpensOnlyWithAValidToken) {
    LocalPlatform platform;
    const HttpExchange reg = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration());
    ASSERT_EQ(reg.status, 201);

    QWebSocket refused;
    EXPECT_FALSE(QCoro::waitFor(openLive(platform.baseUrl(), "forged", &refused)));
    QWebSocket anonymous;
    EXPECT_FALSE(QCoro::waitFor(openLive(platform.baseUrl(), "", &anonymous)));
    // A refused handshake must not leave a counted connection behind.
    EXPECT_EQ(platform->liveConnectionCount(), 0);

    QWebSocket live;
    ASSERT_TRUE(QCoro::waitFor(openLive(platform.baseUrl(), accessOf(reg), &live)));
    EXPECT_EQ(platform->liveConnectionCount(), 1);
    // The spy is in place before the notice is sent, so the message cannot slip past it.
    QSignalSpy messages(&live, &QWebSocket::textMessageReceived);
    platform->notifyLive(reg.json["account"]["id"]);
    EXPECT_TRUE(messages.wait(5000));
    // Forged, anonymous and valid attempts: refused handshakes are logged as well.
    EXPECT_EQ(platform->requestsTo("/api/v2/sync/live").size(), 3u);

    // The HTTP routes still answer on the same port.
    EXPECT_EQ(httpCall(platform.baseUrl(), "GET", "/api/v2/me", {}, accessOf(reg)).status, 200);
}

TEST(PlatformTransport, DataFileKeepsNoPasswordOrTokenInTheClear) {
    TempFolder folder;
    const std::string path = folder.file("platform.db");
    // Declared outside the block because the tokens are compared with the file after the platform
    // has closed it.
    std::string tokens[2];
    {
        LocalPlatform platform(path);
        const HttpExchange reg = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register",
                                          registration("03 123 456", "Sesame-Pass-77"));
        ASSERT_EQ(reg.status, 201);
        // The tokens checked are the renewed pair, so the refresh route's way of storing them is
        // covered.
        const HttpExchange renewed = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/refresh",
                                              Json{{"refreshToken", refreshOf(reg)}});
        tokens[0] = accessOf(renewed);
        tokens[1] = refreshOf(renewed);
        EXPECT_EQ(httpCall(platform.baseUrl(), "POST", "/api/v2/members",
                           Json{{"name", "رامي"}, {"password", "Worker-Pass-88"}}, tokens[0])
                      .status,
                  201);
    }
    QByteArray bytes;
    // SQLite may still hold recent pages in the -wal file, so both are searched; one that does not
    // exist is skipped.
    for (const char* suffix : {"", "-wal"}) {
        QFile file(QString::fromStdString(path + suffix));
        if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    // Proves that the account's data was really read. Without it, the checks for absence would
    // also pass on empty bytes. The phone is stored without the spaces it was typed with.
    ASSERT_TRUE(bytes.contains("03123456"));
    EXPECT_FALSE(bytes.contains("Sesame-Pass-77"));
    EXPECT_FALSE(bytes.contains("Worker-Pass-88"));
    for (const std::string& token : tokens) {
        // An empty text is found in any byte array, so a missing token would otherwise fail below
        // with a misleading message.
        ASSERT_FALSE(token.empty());
        EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(token)));
    }
    // The prefix of an Argon2id hash in its encoded form: the passwords are kept as hashes.
    EXPECT_TRUE(bytes.contains("$argon2id$"));

    // The account survives the restart.
    LocalPlatform again(path);
    EXPECT_EQ(httpCall(again.baseUrl(), "POST", "/api/v2/auth/login",
                       signInBody("03123456", "Sesame-Pass-77", "owner-pc"))
                  .status,
              200);
}

// The -w option appends a line feed and the status to the body, so callers check the ending, such
// as "\n201". If curl cannot start, the output is empty and those checks fail.
QByteArray curl(const QStringList& args) {
    QProcess p;
    p.start("curl", QStringList{"-s", "-w", "\n%{http_code}"} + args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

TEST(PlatformProgramTest, AnswersCurlAndKeepsTheAccountAcrossARestart) {
    TempFolder folder;
    const std::string data = folder.file("platform.db");
    const QString body = QString::fromStdString(jsonText(registration()));
    {
        PlatformProgram program(data);
        ASSERT_FALSE(program.url().empty());
        const QByteArray out = curl({"-X", "POST", "-H", "content-type: application/json", "--data-binary", body,
                                     QString::fromStdString(program.url() + "/api/v2/auth/register")});
        EXPECT_TRUE(out.endsWith("\n201")) << out.toStdString();
        EXPECT_TRUE(out.contains("\"storeName\":\"دكان سامي\""));
    }
    PlatformProgram program(data);
    ASSERT_FALSE(program.url().empty());
    const QString login = QString::fromStdString(jsonText(signInBody("03 123 456", "secret1", "owner-pc")));
    // No content type is given here, so curl sends its default form type; the platform reads the
    // body as JSON all the same.
    const QByteArray out = curl({"-X", "POST", "--data-binary", login,
                                 QString::fromStdString(program.url() + "/api/v2/auth/login")});
    EXPECT_TRUE(out.endsWith("\n200")) << out.toStdString();
}

TEST(PlatformProgramTest, AnEmptyDataFileStartsOnlyWhenToldToCreate) {
    TempFolder folder;
    const std::string data = folder.file("platform.db");
    // Opening for writing creates the file with no bytes in it, and the temporary QFile closes it
    // at once.
    QFile(QString::fromStdString(data)).open(QIODevice::WriteOnly);  // cut to nothing
    {
        PlatformProgram refused(data);
        // An empty url means that the program did not start serving; its first line then has to
        // name the option that allows it.
        EXPECT_TRUE(refused.url().empty());
        EXPECT_TRUE(refused.firstLine().contains("--create")) << refused.firstLine().toStdString();
    }
    // The same empty file is still there, so only the option makes the difference.
    PlatformProgram created(data, {"--create"});
    EXPECT_FALSE(created.url().empty()) << created.firstLine().toStdString();
}

TEST(PlatformProgramTest, StopSignalsCloseTheDataFileCleanly) {
    // Each signal gets its own folder, so files left by one cannot affect the other.
    for (const int signal : {SIGTERM, SIGINT}) {
        TempFolder folder;
        const std::string data = folder.file("platform.db");
        PlatformProgram program(data);
        ASSERT_FALSE(program.url().empty());
        const QString body = QString::fromStdString(jsonText(registration()));
        EXPECT_TRUE(curl({"--data-binary", body, QString::fromStdString(program.url() + "/api/v2/auth/register")})
                        .endsWith("\n201"));
        // Exit code 0 means that the program ended by itself in an orderly way after the signal.
        EXPECT_EQ(program.stop(signal), 0) << signal;
        // SQLite removes its -wal and -shm files when the last connection closes properly, so a
        // leftover would mean the database was not closed.
        for (const char* journal : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(QFile::exists(QString::fromStdString(data + journal))) << journal;
        }
        // The program object is still in scope, but its process has ended, so the data file can be
        // opened here.
        LocalPlatform again(data);
        EXPECT_EQ(httpCall(again.baseUrl(), "POST", "/api/v2/auth/login", signInBody("03123456", "secret1", "pc")).status,
                  200);
    }
}

}  // namespace
}  // namespace tpos::test
