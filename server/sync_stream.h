#pragma once
// The shops' change streams: what a device pushes is checked against the platform's version of
// each record, appended to its shop's stream and handed to the shop's devices when they pull.
// Every query names the caller's account, so one shop's stream never reaches another's devices.
//
// Rows ("product", "customer", "supplier", "category", "unit", "store_setting") carry versions:
// a change must name the version it was made on (0 for a record the platform has not seen); a
// stale base is answered with the platform's version, a record deleted here with RECORD_DELETED,
// an unknown record with MISSING_BASE_RECORD. Events are appended as they come. An operation id
// seen before is answered with its first result and changes nothing.
//
// Every change keeps the time the platform received it ("createdAt" in its push result and in the
// pulled change): UTC to the microsecond, as an order time, rising strictly along the shop's stream.
// No change stands after it on any computer.
#include <deque>
#include <optional>
#include <string>

#include "common/json.h"
#include "database/sql.h"

namespace tpos::platform {

// A verdict a test imposes on every operation of the next push ("rejected" or "conflict").
struct PushVerdict {
    std::string status = "rejected";
    std::string error = "SYNC_REJECTED";
    std::optional<long long> serverVersion;
};

struct StreamAnswer {
    int status = 200;
    Json body = Json::object();
    bool changed = false;  // a push appended to the stream: the shop's other devices are told
};

class SyncStream {
public:
    // Creates the stream's tables when the data file has none yet.
    explicit SyncStream(Db& db);

    // POST /api/v2/sync/push: {"pendingOperations", "operations": [...]} → {"results": [...]}.
    StreamAnswer push(const std::string& accountId, const std::string& deviceId, const Json& body);
    // GET /api/v2/sync/pull?after=&limit= → {"items", "nextCursor", "hasMore"}.
    StreamAnswer pull(const std::string& accountId, const std::string& after, const std::string& limit);
    // POST /api/v2/sync/ack: {"cursor", "pendingOperations"}, kept per device.
    StreamAnswer ack(const std::string& accountId, const std::string& deviceId, const Json& body);

    // ---- test knobs ----
    void imposeOnNextPush(PushVerdict verdict) { imposed_.push_back(std::move(verdict)); }
    // Appends an item to the shop's stream exactly as given (any JSON value); an object gets its
    // "sequence" and, unless it names one, its "createdAt". Returns the sequence.
    long long injectChange(const std::string& accountId, const Json& item);
    // Push results and pulled changes without their time of receipt, as a platform of an earlier
    // version answered (the times are still kept).
    void leaveOutReceipts(bool leaveOut) { receiptsLeftOut_ = leaveOut; }

    static constexpr int kMaxOperations = 500;
    static constexpr int kDefaultPage = 200;
    static constexpr int kMaxPage = 500;

private:
    Json applyOperation(const std::string& accountId, const std::string& deviceId, const Json& operation,
                        bool& changed);
    // The next change's sequence and its time of receipt: the platform's clock, but at least a
    // microsecond after the receipt of the change before it in the shop's stream, so the times rise
    // strictly along the stream whatever the platform's clock does.
    std::pair<long long, std::string> nextPlace(const std::string& accountId);
    // Appends a change; its sequence and its time of receipt (an order time text).
    std::pair<long long, std::string> append(const std::string& accountId, const std::string& deviceId,
                                             const Json& operation, const Json& version, const Json& deletedAt);

    Db& db_;
    std::deque<PushVerdict> imposed_;
    bool receiptsLeftOut_ = false;
};

}  // namespace tpos::platform
