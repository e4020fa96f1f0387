#pragma once
// The platform's routes, each a method, a path pattern, whether a signed-in device is needed, the
// body limit it takes and its handler. A request is matched on its head alone, so one that no
// route takes, or whose token is refused, is answered before its body is read.
//
// A handler answers at once, or hands slow work (the password hash) to the hashing pool with the
// step that finishes the answer on the event loop afterwards.
#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <deque>

#include "common/json.h"
#include "server/http_message.h"
#include "server/server_limits.h"

namespace tpos::platform {

struct ApiAnswer {
    int status = 200;
    Json body = Json::object();
    HttpHeaders headers;
};

// A refusal thrown by a handler: the status and the code its answer names in "error".
struct Refusal {
    int status;
    std::string code;
};
[[noreturn]] void refuse(int status, std::string code);
// Runs the step and turns a refusal it throws into its answer.
ApiAnswer answerOrRefusal(const std::function<ApiAnswer()>& step);

// Work for the hashing pool and the step that finishes the answer once it is done.
struct Deferred {
    std::function<void()> work;  // on a worker thread: touches neither the database nor Qt objects
    std::function<ApiAnswer()> finish;
};

// Hands the answer over once it is known; called once, on the event loop.
using Respond = std::function<void(ApiAnswer)>;

struct Reply {
    Reply(ApiAnswer now) : answer(std::move(now)) {}  // NOLINT: a handler returns its answer as is
    static Reply after(std::function<void()> work, std::function<ApiAnswer()> finish) {
        Reply r(ApiAnswer{});
        r.later = std::make_shared<Deferred>(Deferred{std::move(work), std::move(finish)});
        return r;
    }
    // An answer that comes from work on the event loop (a request to another server): start
    // runs at once and calls its Respond when done, however long that takes.
    static Reply pending(std::function<void(Respond)> start) {
        Reply r(ApiAnswer{});
        r.start = std::move(start);
        return r;
    }
    ApiAnswer answer;
    std::shared_ptr<Deferred> later;  // when set, the answer comes from later->finish
    std::function<void(Respond)> start;  // when set, the answer comes through the Respond it is given
};

// The signed-in device behind a bearer token.
struct Caller {
    long long sessionId = 0;
    std::string accountId;
    std::string memberId;
    std::string deviceId;
    bool isOwner = false;
    std::string lastSeenAt;  // the device's last-seen time when the token was checked
};

struct Call {
    const HttpRequest& request;
    Json body = Json::object();    // the JSON object sent, or empty without a body
    std::optional<Caller> caller;  // for routes that need a signed-in device
    QStringList params;            // the path's variable segments, in order
};

enum class Access { Anyone, SignedIn };

struct Route {
    QByteArray method;
    QString pattern;  // "/api/v2/members/*": each "*" takes one segment as a parameter
    Access access = Access::SignedIn;
    // The body limit this route takes, or none: a route without one takes no body.
    qint64 ServerLimits::*bodyLimit = nullptr;
    std::function<Reply(Call&)> handler;
};

class RouteTable {
public:
    void add(Route route);

    struct Match {
        const Route* route = nullptr;
        QStringList params;
    };
    // The route for the method and path (HEAD takes the GET routes); refuses with 404 NOT_FOUND
    // when no route has the path and 405 METHOD_NOT_ALLOWED when none has it with that method.
    Match match(const QByteArray& method, const QStringList& segments) const;

private:
    std::deque<std::pair<Route, QStringList>> routes_;  // stable addresses for Match::route
};

}  // namespace tpos::platform
