#pragma once
// The synchronisation routes of the platform: push, pull and acknowledge on the caller's shop
// stream. A push that changed the stream is announced to the shop's other devices.
#include <functional>
#include <string>

#include "server/route_table.h"
#include "server/sync_stream.h"

namespace tpos::platform {

// Called with the shop whose stream grew and the device that pushed.
using StreamChanged = std::function<void(const std::string& accountId, const std::string& deviceId)>;

void addSyncRoutes(RouteTable& routes, SyncStream& stream, StreamChanged changed);

}  // namespace tpos::platform
