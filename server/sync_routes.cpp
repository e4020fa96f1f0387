/*
 * Registers the sync endpoints as thin handlers that pass the caller's ids and input to SyncStream
 * and wrap its status and body. They read call.caller unchecked, which relies on the routes asking
 * for Access::SignedIn.
 */
#include "server/sync_routes.h"

#include <QUrl>
#include <QUrlQuery>

namespace tpos::platform {

// The handlers hold the stream by reference, so it must outlive the route table.
void addSyncRoutes(RouteTable& routes, SyncStream& stream, StreamChanged changed) {
    routes.add(Route{"POST", "/api/v2/sync/push", Access::SignedIn, &ServerLimits::largeBodyBytes,
                     [&stream, changed](Call& call) -> Reply {
                         const StreamAnswer a = stream.push(call.caller->accountId, call.caller->deviceId, call.body);
                         // A push made up only of repeats, rejections and conflicts leaves
                         // a.changed false and announces nothing.
                         if (a.changed && changed) changed(call.caller->accountId, call.caller->deviceId);
                         return ApiAnswer{a.status, a.body};
                     }});
    routes.add(Route{"GET", "/api/v2/sync/pull", Access::SignedIn, nullptr, [&stream](Call& call) -> Reply {
                         // The query stays encoded until a value is picked out, so an encoded &
                         // inside a value does not split it.
                         const QUrlQuery query(QUrl::fromEncoded(call.request.target).query(QUrl::FullyEncoded));
                         const StreamAnswer a = stream.pull(
                             call.caller->accountId, query.queryItemValue("after", QUrl::FullyDecoded).toStdString(),
                             query.queryItemValue("limit", QUrl::FullyDecoded).toStdString());
                         return ApiAnswer{a.status, a.body};
                     }});
    routes.add(Route{"POST", "/api/v2/sync/ack", Access::SignedIn, &ServerLimits::accountBodyBytes,
                     [&stream](Call& call) -> Reply {
                         const StreamAnswer a = stream.ack(call.caller->accountId, call.caller->deviceId, call.body);
                         return ApiAnswer{a.status, a.body};
                     }});
}

}  // namespace tpos::platform
