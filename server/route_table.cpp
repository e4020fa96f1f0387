/*
 * Keeps routes in the order they were added, finds the one for a request by comparing path
 * segments, and carries refusals as exceptions that become error answers.
 */
#include "server/route_table.h"

namespace tpos::platform {

void refuse(int status, std::string code) { throw Refusal{status, std::move(code)}; }

ApiAnswer answerOrRefusal(const std::function<ApiAnswer()>& step) {
    try {
        return step();
    } catch (const Refusal& r) {
        return ApiAnswer{r.status, Json{{"error", r.code}}, {}};
    }
}

void RouteTable::add(Route route) {
    const QStringList pattern = route.pattern.mid(1).split('/');
    routes_.emplace_back(std::move(route), pattern);
}

RouteTable::Match RouteTable::match(const QByteArray& method, const QStringList& segments) const {
    const QByteArray wanted = method == "HEAD" ? QByteArray("GET") : method;
    bool pathKnown = false;
    for (const auto& [route, pattern] : routes_) {
        if (pattern.size() != segments.size()) continue;
        Match m;
        bool fits = true;
        for (qsizetype i = 0; i < pattern.size() && fits; ++i) {
            if (pattern[i] == "*") {
                fits = !segments[i].isEmpty();
                m.params << segments[i];
            } else {
                fits = pattern[i] == segments[i];
            }
        }
        if (!fits) continue;
        pathKnown = true;
        // A later route may have the same path with the wanted method, so the search goes on; only
        // when it ends does a known path give 405.
        if (route.method != wanted) continue;
        m.route = &route;
        return m;
    }
    refuse(pathKnown ? 405 : 404, pathKnown ? "METHOD_NOT_ALLOWED" : "NOT_FOUND");
}

}  // namespace tpos::platform
