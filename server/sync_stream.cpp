/*
 * Keeps one numbered stream of changes per account, which devices push to, page through and
 * acknowledge. A push runs its operations in one transaction: each is looked up by its id,
 * checked, compared with the record's version if it is a row kind, appended to sync_changes and
 * remembered with its result. nextPlace gives out the sequence and receipt time for pushed and
 * injected changes alike, so both share one order. A pull reads that order after a cursor, and an
 * ack stores how far a device says it has come.
 */
#include "server/sync_stream.h"

#include <array>
#include <charconv>
#include <string_view>

#include "common/time_text.h"

namespace tpos::platform {
namespace {

// Run at each construction, hence IF NOT EXISTS. sync_records holds the current version of a row,
// sync_changes the stream itself, sync_operations the results of applied operations, sync_cursors
// one row per device. Most columns of sync_changes may be null because an injected change fills
// only raw_json besides its place.
constexpr const char* kStreamTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_records (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  version INTEGER NOT NULL,
  deleted_at TEXT,
  PRIMARY KEY (account_id, entity_type, entity_uuid)
);
CREATE TABLE IF NOT EXISTS sync_changes (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL,
  operation_id TEXT,
  origin_device_id TEXT,
  entity_type TEXT,
  entity_uuid TEXT,
  operation_type TEXT,
  version INTEGER,
  payload_json TEXT,
  deleted_at TEXT,
  created_at TEXT NOT NULL,
  raw_json TEXT,
  PRIMARY KEY (account_id, sequence)
);
CREATE TABLE IF NOT EXISTS sync_operations (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  operation_id TEXT NOT NULL,
  result_json TEXT NOT NULL,
  PRIMARY KEY (account_id, operation_id)
);
CREATE TABLE IF NOT EXISTS sync_cursors (
  device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,
  cursor INTEGER NOT NULL,
  pending_operations INTEGER,
  updated_at TEXT NOT NULL
);
)sql";

// Row kinds have a version and take "upsert" or "delete"; the event kinds below take only "event"
// and are appended without a version or a conflict check.
constexpr std::array<std::string_view, 6> kRowKinds = {"product",  "customer", "supplier",
                                                       "category", "unit",     "store_setting"};
constexpr std::array<std::string_view, 12> kEventKinds = {"sale",
                                                          "purchase",
                                                          "sale_return",
                                                          "purchase_return",
                                                          "stock_movement",
                                                          "customer_payment",
                                                          "supplier_payment",
                                                          "customer_adjustment",
                                                          "supplier_adjustment",
                                                          "cash_adjustment",
                                                          "expense",
                                                          "cash_closing"};

// Ids and names longer than this are no ids of ours.
constexpr size_t kMaxIdLength = 128;

bool isRowKind(std::string_view type) {
    for (std::string_view kind : kRowKinds)
        if (kind == type) return true;
    return false;
}

bool isEventKind(std::string_view type) {
    for (std::string_view kind : kEventKinds)
        if (kind == type) return true;
    return false;
}

std::string nowText() { return utcTimeText(now()); }

// The smallest distance nextPlace puts between two receipts when the clock has not moved past the
// last one.
constexpr std::chrono::microseconds kReceiptStep{1};

StreamAnswer refused(int status, const char* code) { return StreamAnswer{status, Json{{"error", code}}, false}; }

// Gives none for a member that is missing, not a string, empty or longer than kMaxIdLength bytes,
// so callers need only one test.
std::optional<std::string> idMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxIdLength) return std::nullopt;
    return text;
}

// A decimal integer of a query parameter, or none.
std::optional<long long> decimal(const std::string& text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12" gives 12, while "12x", " 12" and a number too large for
    // long long give none.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Json result(const std::string& operationId, const char* status) {
    Json r = Json::object();
    r["operationId"] = operationId;
    r["status"] = status;
    return r;
}

}  // namespace

SyncStream::SyncStream(Db& db) : db_(db) { db_.script(kStreamTables); }

// The results stand in the order of the operations, and a rejected or conflicting one does not
// stop those after it. Only a malformed or oversized request is refused as a whole, before
// anything is written.
StreamAnswer SyncStream::push(const std::string& accountId, const std::string& deviceId, const Json& body) {
    const auto operations = body.find("operations");
    if (operations == body.end() || !operations->is_array()) return refused(400, "INVALID_REQUEST");
    if (operations->size() > static_cast<size_t>(kMaxOperations)) return refused(413, "TOO_MANY_OPERATIONS");

    Json results = Json::array();
    bool changed = false;
    std::optional<PushVerdict> imposed;
    // One push uses up one imposed verdict, which then answers all of its operations without
    // applying them. It is taken after the request checks, so a refused request leaves the queue
    // as it was.
    if (!imposed_.empty()) {
        imposed = std::move(imposed_.front());
        imposed_.pop_front();
    }
    Transaction tx(db_);
    for (const Json& operation : *operations) {
        if (imposed) {
            Json r = result(operation.is_object() ? operation.value("operationId", std::string()) : std::string(),
                            imposed->status.c_str());
            r["error"] = imposed->error;
            if (imposed->serverVersion) r["serverVersion"] = *imposed->serverVersion;
            results.push_back(std::move(r));
            continue;
        }
        results.push_back(applyOperation(accountId, deviceId, operation, changed));
        // applyOperation has already stored its result by now, so only this answer loses the
        // receipt time, not the remembered one.
        if (receiptsLeftOut_) results.back().erase("createdAt");
    }
    tx.commit();
    return StreamAnswer{200, Json{{"results", std::move(results)}}, changed};
}

// Sets changed only when a new operation is applied, and otherwise leaves it alone, so one flag
// can gather the outcome of a whole push.
Json SyncStream::applyOperation(const std::string& accountId, const std::string& deviceId, const Json& operation,
                                bool& changed) {
    if (!operation.is_object()) return Json{{"status", "rejected"}, {"error", "INVALID_OPERATION"}};
    const auto operationId = idMember(operation, "operationId");
    if (!operationId) return Json{{"status", "rejected"}, {"error", "INVALID_OPERATION"}};
    const Json stored = db_.value("SELECT result_json FROM sync_operations WHERE account_id = ? AND operation_id = ?",
                                  {accountId, *operationId});
    // A repeated operation id gets its first result back, with the same sequence, and writes
    // nothing. A device that lost the answer can therefore send the push again without doubling a
    // sale.
    if (!stored.is_null()) return Json::parse(stored.get<std::string>());

    const auto entityType = idMember(operation, "entityType");
    const auto entityUuid = idMember(operation, "entityUuid");
    // A missing or non-string type becomes empty text, which matches no kind and is rejected
    // below.
    const std::string operationType = operation.value("operationType", Json()).is_string()
                                          ? operation.at("operationType").get<std::string>()
                                          : std::string();
    const auto payload = operation.find("payload");
    const auto base = operation.find("baseVersion");
    const bool baseReadable = base == operation.end() || base->is_null() || base->is_number_integer();
    const bool row = entityType && isRowKind(*entityType);
    const bool event = entityType && isEventKind(*entityType);
    const bool kindMatches =
        (row && (operationType == "upsert" || operationType == "delete")) || (event && operationType == "event");
    // This rejection is not remembered, so the same operation id may come again with corrected
    // content. Past this point the members that append reads with at() are known to exist.
    if (!entityUuid || !kindMatches || !baseReadable || payload == operation.end() || !payload->is_object()) {
        Json r = result(*operationId, "rejected");
        r["error"] = "INVALID_OPERATION";
        return r;
    }

    Json answer;
    if (event) {
        answer = result(*operationId, "applied");
        const auto [sequence, receivedAt] = append(accountId, deviceId, operation, nullptr, nullptr);
        answer["sequence"] = sequence;
        answer["createdAt"] = receivedAt;
    } else {
        // A missing or null base counts as 0, the same number that stands for a record not yet
        // stored, so a first upsert needs no baseVersion.
        const long long baseVersion = base == operation.end() || base->is_null() ? 0 : base->get<long long>();
        const auto record = db_.row(
            "SELECT version, deleted_at FROM sync_records WHERE account_id = ? AND entity_type = ? AND "
            "entity_uuid = ?",
            {accountId, *entityType, *entityUuid});
        const long long current = record ? record->at("version").get<long long>() : 0;
        // A deleted record keeps its row as a marker. This test comes before the version test, so
        // even a matching baseVersion cannot bring the record back.
        if (record && !record->at("deleted_at").is_null()) {
            answer = result(*operationId, "conflict");
            answer["error"] = "RECORD_DELETED";
            answer["serverVersion"] = current;
            return answer;
        }
        // The device builds on a version the server does not have, for example base 3 with no
        // record stored.
        if (!record && baseVersion != 0) {
            answer = result(*operationId, "conflict");
            answer["error"] = "MISSING_BASE_RECORD";
            return answer;
        }
        // With version 3 stored, a base of 2 is a conflict that names serverVersion 3, while a
        // base of 3 passes and makes version 4. Without this test a device would overwrite changes
        // it has not seen.
        if (record && baseVersion != current) {
            answer = result(*operationId, "conflict");
            answer["error"] = "VERSION_CONFLICT";
            answer["serverVersion"] = current;
            return answer;
        }
        const long long version = current + 1;
        Json deletedAt = nullptr;
        if (operationType == "delete") {
            // The device's own deletion time is kept when it is a string; otherwise the server's
            // time stands in, since a null would leave the record looking alive.
            const auto at = payload->find("deleted_at");
            deletedAt = at != payload->end() && at->is_string() ? *at : Json(nowText());
        }
        db_.exec(
            "INSERT INTO sync_records (account_id, entity_type, entity_uuid, version, deleted_at) "
            "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, entity_type, entity_uuid) "
            "DO UPDATE SET version = excluded.version, deleted_at = excluded.deleted_at",
            {accountId, *entityType, *entityUuid, version, deletedAt});
        answer = result(*operationId, "applied");
        answer["version"] = version;
        const auto [sequence, receivedAt] = append(accountId, deviceId, operation, version, deletedAt);
        answer["sequence"] = sequence;
        answer["createdAt"] = receivedAt;
    }
    // Only applied operations get here; conflicts returned earlier and are judged afresh when sent
    // again. The row is written in push's transaction, together with the change it vouches for.
    db_.exec("INSERT INTO sync_operations (account_id, operation_id, result_json) VALUES (?, ?, ?)",
             {accountId, *operationId, jsonText(answer)});
    changed = true;
    return answer;
}

// Reads the account's last change and returns the place after it, starting at 1. It reserves
// nothing, so the caller must insert the change in the same transaction, or two changes could be
// given the same sequence.
std::pair<long long, std::string> SyncStream::nextPlace(const std::string& accountId) {
    const std::optional<Row> last = db_.row(
        "SELECT sequence, created_at FROM sync_changes WHERE account_id = ? ORDER BY sequence DESC LIMIT 1",
        {accountId});
    TimePoint at = std::chrono::time_point_cast<std::chrono::microseconds>(now());
    if (last) {
        // Stored before receipts were order times, a text may be older in form or unreadable.
        const std::optional<TimePoint> before = parseUtcTimeText(jsonString(last->at("created_at")));
        // Keeps receipt times rising with the sequence when the clock stands still or is set back:
        // after a receipt at 12:00:00.000005, a clock at 11:59:58 yields 12:00:00.000006. If the
        // last time cannot be read, the clock's time is used as it is.
        if (before && *before >= at) at = *before + kReceiptStep;
    }
    return {last ? jsonInt(last->at("sequence")) + 1 : 1, orderTimeText(at)};
}

// Expects an operation that applyOperation has checked, because at() throws on a missing member.
// Version and deletedAt are null for events.
std::pair<long long, std::string> SyncStream::append(const std::string& accountId, const std::string& deviceId,
                                                     const Json& operation, const Json& version,
                                                     const Json& deletedAt) {
    const auto [sequence, receivedAt] = nextPlace(accountId);
    db_.exec(
        "INSERT INTO sync_changes (account_id, sequence, operation_id, origin_device_id, entity_type, "
        "entity_uuid, operation_type, version, payload_json, deleted_at, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {accountId, sequence, operation.at("operationId"), deviceId, operation.at("entityType"),
         operation.at("entityUuid"), operation.at("operationType"), version, jsonText(operation.at("payload")),
         deletedAt, receivedAt});
    return {sequence, receivedAt};
}

StreamAnswer SyncStream::pull(const std::string& accountId, const std::string& after, const std::string& limit) {
    // An empty cursor means the start of the stream and an empty limit the default page; text that
    // is present but not a number is refused.
    const auto from = decimal(after.empty() ? std::string("0") : after);
    const auto size = limit.empty() ? std::optional<long long>(kDefaultPage) : decimal(limit);
    if (!from || *from < 0 || !size || *size < 1) return refused(400, "INVALID_REQUEST");
    // A limit above kMaxPage is lowered to it, not refused, so a device must go by hasMore and not
    // by the number of items.
    const long long pageSize = std::min<long long>(*size, kMaxPage);

    // One row more than the page tells whether more follow.
    const auto rows = db_.rows(
        "SELECT * FROM sync_changes WHERE account_id = ? AND sequence > ? "
        "ORDER BY sequence LIMIT ?",
        {accountId, *from, pageSize + 1});
    const bool hasMore = static_cast<long long>(rows.size()) > pageSize;
    Json items = Json::array();
    // An empty page hands back the cursor it was given, so the device keeps its position.
    long long next = *from;
    // Stops before the extra row. With a page of 2 and rows 5, 6 and 7 read, it returns 5 and 6,
    // nextCursor 6 and hasMore true; the next pull after 6 starts at 7.
    for (size_t i = 0; i < rows.size() && static_cast<long long>(i) < pageSize; ++i) {
        const Row& row = rows[i];
        next = row.at("sequence").get<long long>();
        // Injected items go out as they were given, with sequence and createdAt added only where
        // they lack them. The cursor still follows the stored sequence, whatever number the item
        // itself carries.
        if (!row.at("raw_json").is_null()) {
            Json raw = Json::parse(row.at("raw_json").get<std::string>());
            if (raw.is_object() && !raw.contains("sequence")) raw["sequence"] = next;
            if (raw.is_object() && !raw.contains("createdAt") && !receiptsLeftOut_) raw["createdAt"] = row.at("created_at");
            items.push_back(std::move(raw));
            continue;
        }
        Json item = Json::object();
        item["sequence"] = next;
        item["operationId"] = row.at("operation_id");
        item["entityType"] = row.at("entity_type");
        item["entityUuid"] = row.at("entity_uuid");
        item["operationType"] = row.at("operation_type");
        item["version"] = row.at("version");
        item["payload"] = Json::parse(row.at("payload_json").get<std::string>());
        item["deletedAt"] = row.at("deleted_at");
        item["originDeviceId"] = row.at("origin_device_id");
        if (!receiptsLeftOut_) item["createdAt"] = row.at("created_at");
        items.push_back(std::move(item));
    }
    Json body = Json::object();
    body["items"] = std::move(items);
    body["nextCursor"] = next;
    body["hasMore"] = hasMore;
    return StreamAnswer{200, std::move(body), false};
}

StreamAnswer SyncStream::ack(const std::string& accountId, const std::string& deviceId, const Json& body) {
    const auto cursor = body.find("cursor");
    if (cursor == body.end() || !cursor->is_number_integer()) return refused(400, "INVALID_REQUEST");
    const auto pending = body.find("pendingOperations");
    // The count is optional: a missing or non-integer value is stored as null and does not fail
    // the ack.
    const Json pendingValue = pending != body.end() && pending->is_number_integer() ? *pending : Json(nullptr);
    // The table is keyed by device alone, so the account is not needed, and each ack replaces the
    // device's earlier report.
    db_.exec(
        "INSERT INTO sync_cursors (device_id, cursor, pending_operations, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (device_id) DO UPDATE SET cursor = excluded.cursor, "
        "pending_operations = excluded.pending_operations, updated_at = excluded.updated_at",
        {deviceId, *cursor, pendingValue, nowText()});
    (void)accountId;
    return StreamAnswer{200, Json{{"ok", true}}, false};
}

// Puts an item into the stream without checking it or touching sync_records and sync_operations,
// so record versions and remembered results stay as they were. The transaction keeps the place
// read by nextPlace and the insert together.
long long SyncStream::injectChange(const std::string& accountId, const Json& item) {
    Transaction tx(db_);
    const auto [sequence, receivedAt] = nextPlace(accountId);
    db_.exec("INSERT INTO sync_changes (account_id, sequence, created_at, raw_json) VALUES (?, ?, ?, ?)",
             {accountId, sequence, receivedAt, jsonText(item)});
    tx.commit();
    return sequence;
}

}  // namespace tpos::platform
