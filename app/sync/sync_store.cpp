#include "sync/sync_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <set>
#include <string_view>

#include "common/errors.h"
#include "common/member_reads.h"
#include "common/time_text.h"
#include "database/order_clock.h"
#include "database/restore.h"
#include "database/sync_ids.h"
#include "database/sync_notes.h"

namespace tpos {
namespace {

std::string utcNow() { return utcTimeText(now()); }

// A row kind: its entity type, its table and the columns a pulled payload may set, in order.
struct RowKind {
    std::string_view entityType;
    const char* table;
    std::vector<const char*> columns;
};

const std::array<RowKind, 5>& rowKinds() {
    static const std::vector<const char*> party = {"name",   "phone",      "address",    "notes",
                                                   "active", "created_at", "updated_at", "origin_device_uuid"};
    static const std::vector<const char*> lookup = {"name_ar",    "name_en",    "active",
                                                    "created_at", "updated_at", "origin_device_uuid"};
    static const std::array<RowKind, 5> kinds = {{
        {"product",
         "products",
         {"name",
          "sku",
          "barcode",
          "category",
          "sale_price",
          "wholesale_price",
          "cost_price",
          "quantity",
          "low_stock",
          "unit",
          "active",
          "created_at",
          "updated_at",
          "base_unit",
          "purchase_unit",
          "sale_unit",
          "purchase_factor",
          "sale_factor",
          "warehouse_id",
          "origin_device_uuid"}},
        {"customer", "customers", party},
        {"supplier", "suppliers", party},
        {"category", "categories", lookup},
        {"unit", "units", lookup},
    }};
    return kinds;
}

const RowKind* rowKind(std::string_view entityType) {
    for (const RowKind& kind : rowKinds()) {
        if (kind.entityType == entityType) return &kind;
    }
    return nullptr;
}

// The table of an outbox row's entity type, when it is a row kind; events have none.
const char* entityTable(const std::string& entityType) {
    if (entityType == "store_setting") return "settings";
    const RowKind* kind = rowKind(entityType);
    return kind != nullptr ? kind->table : nullptr;
}

// The values a new row takes for the columns its payload lacks (created_at aside); the table's
// own defaults fill the rest.
struct NewRowDefault {
    std::string_view entityType;
    const char* column;
    Json value;
};

const std::vector<NewRowDefault>& newRowDefaults() {
    static const std::vector<NewRowDefault> defaults = {
        {"product", "name", "منتج متزامن"},  {"product", "category", "عام"},      {"product", "sale_price", 0},
        {"product", "cost_price", 0},        {"product", "quantity", 0},          {"product", "low_stock", 5},
        {"product", "unit", "قطعة"},         {"customer", "name", "حساب متزامن"}, {"customer", "balance", 0},
        {"supplier", "name", "حساب متزامن"}, {"supplier", "balance", 0},          {"category", "name_ar", "سجل متزامن"},
        {"unit", "name_ar", "سجل متزامن"},
    };
    return defaults;
}

std::optional<std::string> memberText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return jsonString(*it);
}

long long truncatedVersion(const Json& change) {
    const std::optional<long long> version = payloadInteger(change, "version");
    if (!version) throw TypeError("version is not a number");
    return *version;
}

// The computer whose clock is ahead of this one's, as a JSON text {"device", "minutes"}.
constexpr const char* kClockAheadKey = "clock_ahead";

// The order time a payload states, when it is one.
std::optional<std::string> sentOrderTimeOf(const Json& payload) {
    std::optional<std::string> text = memberText(payload, "order_time");
    if (text && !parseOrderTimeText(*text)) text.reset();
    return text;
}

constexpr const char* kUnreadableOrderTimeNote =
    "وصل تغيير بوقت ترتيب غير صالح، فرُتّب بوقت استلام المنصة له";

// When the platform received a change, as an order time: none from a platform that gives none.
std::optional<std::string> receiptOf(const Json& change) {
    const std::optional<std::string> text = memberText(change, "createdAt");
    if (!text) return std::nullopt;
    const std::optional<TimePoint> at = parseUtcTimeText(*text);
    if (!at) return std::nullopt;
    return orderTimeText(*at);
}

std::optional<ClockAhead> storedClockAhead(Db& db) {
    const std::optional<std::string> text = _metadata(db, kClockAheadKey);
    if (!text) return std::nullopt;
    const Json note = Json::parse(*text, nullptr, false);
    if (!note.is_object()) return std::nullopt;
    return ClockAhead{memberText(note, "device").value_or(""), payloadInteger(note, "minutes").value_or(0)};
}

std::atomic<RemoteEventReplay> eventReplay{nullptr};
std::atomic<ChangeRetiming> changeRetiming{nullptr};

// Whether an order time text the payload states (the event's or its document's) passes the test.
template <class Test>
bool statesOrderTime(const Json& payload, const Test& test) {
    if (!payload.is_object()) return false;
    const auto passes = [&](const Json& object) {
        const auto stated = object.find("order_time");
        return stated != object.end() && stated->is_string() && test(stated->get_ref<const std::string&>());
    };
    if (passes(payload)) return true;
    for (const char* key : {"invoice", "return", "stocktake"}) {
        const auto document = payload.find(key);
        if (document != payload.end() && document->is_object() && passes(*document)) return true;
    }
    return false;
}


// The order times of the changes applied in one transaction (a pulled page, a retry of the parked
// changes). This computer's order clock is raised once, to the latest of them and of the receipts
// of its own changes met there, before the transaction commits. A change of another computer that
// states an order time further ahead of its time of receipt than the notice names its computer and
// by how much; a later change of that computer stamped within the notice takes it back. From a
// platform that gives no time of receipt, the stated time is read against this computer's clock
// and every order time heard before it.
class HeardOrderTimes {
public:
    explicit HeardOrderTimes(Db& db)
        : clock_(correctedClock(db, now())),
          stored_(latestOrderTime(db)),
          held_(std::max(clock_, stored_.value_or(clock_))),
          note_(storedClockAhead(db)) {
        for (auto& [stood, placed] : broughtBackOrderTimes(db)) broughtBack_.insert(stood);
    }

    // Whether the payload states an order time whose rows a restored or upgraded file held here
    // ahead of this computer's clock, brought back until the change is met.
    bool statesBroughtBack(const Json& payload) const {
        return !broughtBack_.empty() &&
               statesOrderTime(payload, [&](const std::string& t) { return broughtBack_.count(t) > 0; });
    }
    // A change whose rows here take their times bounded by its receipt once the page is applied.
    void retime(ReceivedChange change) { retimed_.push_back(std::move(change)); }

    // A change applied: the order time it was placed by, the one it stated and when the platform
    // received it; device: the other computer that made it.
    void applied(const std::optional<std::string>& placed, const std::optional<std::string>& stated,
                 const std::optional<std::string>& receipt, const std::optional<std::string>& device) {
        if (device && !device->empty() && stated) {
            const TimePoint at = *parseOrderTimeText(*stated);
            const TimePoint against = receipt ? *parseOrderTimeText(*receipt) : clock_;
            const bool noted = note_ && note_->device == *device;
            if (at - against <= kClockAheadNotice) {
                if (noted) {
                    note_.reset();
                    noteChanged_ = true;
                }
            } else if (receipt || at - held_ > kClockAheadNotice) {
                const ClockAhead ahead{*device, std::chrono::duration_cast<std::chrono::minutes>(at - against).count()};
                if (note_ != ahead) {
                    note_ = ahead;
                    noteChanged_ = true;
                }
            }
        }
        // Raised also to a time equal to this computer's clock: the next change here comes after it.
        const std::optional<TimePoint> at = placed ? parseOrderTimeText(*placed) : std::nullopt;
        if (at && *at >= clock_ && (!stored_ || *at > *stored_) && *placed > latest_) latest_ = *placed;
        if (at && *at > held_) held_ = *at;
    }

    // The platform's receipt of one of this computer's own changes: heard, whatever its clock says.
    void receivedOwn(const std::string& receipt) {
        if (receipt > ownLatest_) ownLatest_ = receipt;
    }

    void store(Db& db) {
        const ChangeRetiming retiming = changeRetiming.load();
        if (!retimed_.empty() && retiming != nullptr && retiming(db, retimed_)) lowerOrderClock(db);
        if (const std::string& latest = std::max(latest_, ownLatest_); !latest.empty()) heardOrderTime(db, latest);
        if (!noteChanged_) return;
        if (!note_) {
            db.exec("DELETE FROM sync_metadata WHERE key = ?", {kClockAheadKey});
            return;
        }
        Json note = Json::object();
        note["device"] = note_->device;
        note["minutes"] = note_->minutes;
        _setMetadata(db, kClockAheadKey, jsonText(note));
    }

private:
    TimePoint clock_;
    std::optional<TimePoint> stored_;
    TimePoint held_;
    std::string latest_;
    std::string ownLatest_;
    std::optional<ClockAhead> note_;
    bool noteChanged_ = false;
    std::set<std::string> broughtBack_;
    std::vector<ReceivedChange> retimed_;
};

// The same read off a payload's stored text without parsing it: any member "order_time" whose
// text is later than the receipt.
bool statesLaterText(const std::string& text, const std::string& receipt) {
    static const std::string member = "\"order_time\":\"";
    for (size_t at = text.find(member); at != std::string::npos; at = text.find(member, at + 1)) {
        const size_t value = at + member.size();
        const size_t end = text.find('"', value);
        if (end != std::string::npos && text.compare(value, end - value, receipt) > 0) return true;
    }
    return false;
}

// Whether a payload states an order time (the event's or its document's) after the receipt.
bool statesLater(const Json& payload, const std::string& receipt) {
    return statesOrderTime(payload, [&](const std::string& t) { return t > receipt; });
}

// The replay handed over at start-up. Without it an event could only be skipped and lost, so
// nothing is applied at all.
RemoteEventReplay requiredEventReplay() {
    const RemoteEventReplay replay = eventReplay.load();
    if (replay == nullptr) throw std::logic_error("the synchroniser was given no replay of remote events");
    return replay;
}

// Sets the columns of values (names from the fixed lists) on the row whose key column holds key.
void updateWhere(Db& db, const std::string& table, const Row& values, const char* keyColumn, const Json& key) {
    std::string sets;
    Params params;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!sets.empty()) sets += ", ";
        sets += quoteIdentifier(it.key()) + " = ?";
        params.push_back(it.value());
    }
    params.push_back(key);
    db.exec("UPDATE " + quoteIdentifier(table) + " SET " + sets + " WHERE " + keyColumn + " = ?", params);
}

// A catalogue row a restore queued that has not gone yet, met by the shop's row of the version it
// holds: the shop has it, and its outbox row goes. The row stays as the file holds it: a purchase
// or a return sets a product's cost and prices without a new version, so the file's are the
// shop's as of the file, where the platform's record still holds the version's own.
void restoredRowHeld(Db& db, const std::string& uuid) {
    const Json restoredTo =
        db.value("SELECT CAST(value AS INTEGER) FROM sync_metadata WHERE key = ?", {kRestoredOutboxKey});
    if (restoredTo.is_null()) return;
    db.exec("DELETE FROM sync_outbox WHERE entity_uuid = ? AND id <= ? AND status IN ('pending', 'failed')",
            {uuid, restoredTo});
}

void applyRemoteRow(Db& db, const RowKind& kind, const Json& change) {
    const std::string uuid = memberText(change, "entityUuid").value_or("");
    const long long version = truncatedVersion(change);
    const std::string table = kind.table;
    const std::optional<Row> local = db.row("SELECT * FROM " + quoteIdentifier(table) + " WHERE sync_uuid = ?", {uuid});
    if (local) {
        if (jsonString(local->at("sync_state")) == "pending") return;  // the push settles it
        const long long held = jsonInt(local->at("sync_version"), 0);
        if (held == version) restoredRowHeld(db, uuid);
        if (held >= version) return;
    }
    const auto payloadMember = change.find("payload");
    if (payloadMember == change.end() || !payloadMember->is_object()) throw TypeError("payload is not a map");
    const Json& payload = *payloadMember;

    Row values = Row::object();
    for (const char* column : kind.columns) {
        const auto it = payload.find(column);
        if (it != payload.end()) values[column] = *it;
    }
    // A known product's stock moves only through the documents that move it.
    if (local && kind.entityType == "product") values.erase("quantity");
    const auto deletedAt = change.find("deletedAt");
    const bool deleted = deletedAt != change.end() && !deletedAt->is_null();
    values["sync_uuid"] = uuid;
    values["sync_version"] = version;
    values["sync_state"] = "synced";
    values["deleted_at"] = deleted ? *deletedAt : Json(nullptr);
    const auto active = values.find("active");
    values["active"] = deleted ? Json(0) : (active != values.end() && !active->is_null() ? *active : Json(1));
    const auto updatedAt = values.find("updated_at");
    if (updatedAt == values.end() || updatedAt->is_null()) values["updated_at"] = utcNow();

    if (!local && (kind.entityType == "category" || kind.entityType == "unit")) {
        // Every new shop file lists the same categories and units under its own sync ids, so two
        // computers meet each other's copies of one name. The name is the record: the row here
        // takes the smaller of the two ids, and the other computer does the same with this one's.
        const Json name = values.contains("name_ar") ? values["name_ar"] : Json("سجل متزامن");
        const std::optional<Row> same =
            db.row("SELECT id, sync_uuid, sync_state FROM " + quoteIdentifier(table) + " WHERE name_ar = ?", {name});
        if (same) {
            const std::string held = jsonString(same->at("sync_uuid"));
            if (jsonString(same->at("sync_state")) == "pending" || (!held.empty() && held <= uuid)) return;
            updateWhere(db, table, values, "id", same->at("id"));
            return;
        }
    }
    if (!local) {
        for (const NewRowDefault& d : newRowDefaults()) {
            if (d.entityType == kind.entityType && !values.contains(d.column)) values[d.column] = d.value;
        }
        if (!values.contains("created_at")) values["created_at"] = utcNow();
        db.insert(table, values);
        return;
    }
    updateWhere(db, table, values, "sync_uuid", uuid);
}

// An operation of the push request up to its payload, which follows as stored.
std::string operationHead(const Row& row) {
    Json head = Json::object();
    head["operationId"] = row.at("operation_uuid");
    head["entityType"] = row.at("entity_type");
    head["entityUuid"] = row.at("entity_uuid");
    head["operationType"] = row.at("operation_type");
    head["baseVersion"] = row.at("base_version").is_null() ? Json(nullptr) : Json(jsonInt(row.at("base_version")));
    std::string text = jsonText(head);
    text.pop_back();  // the closing brace
    return text + R"(,"payload":)";
}

// The size of a push request of n operations whose texts, with the commas between them, take
// operationBytes.
size_t pushRequestBytes(size_t n, size_t operationBytes) {
    return std::string_view(R"({"pendingOperations":)").size() + std::to_string(n).size() +
           std::string_view(R"(,"operations":[)").size() + operationBytes + std::string_view("]}").size();
}

// A savepoint around one change: released when it applied, rolled back alone when it failed.
class ChangeSavepoint {
public:
    explicit ChangeSavepoint(Db& db) : db_(db) { db_.raw().exec("SAVEPOINT remote_change"); }
    ~ChangeSavepoint() {
        if (open_) {
            try {
                db_.raw().exec("ROLLBACK TO remote_change");
                db_.raw().exec("RELEASE remote_change");
            } catch (...) {
                // A failure that ended the whole transaction took the savepoint with it.
            }
        }
    }
    void release() {
        db_.raw().exec("RELEASE remote_change");
        open_ = false;
    }

private:
    Db& db_;
    bool open_ = true;
};

// _applyRemote, its order time told to `heard` once it applied.
void applyChange(Db& db, const Json& change, const std::optional<std::string>& deviceId, bool ownAsOthers,
                 bool reread, HeardOrderTimes& heard);

// Applies one change in its own savepoint; false when it failed (and was rolled back).
bool applyInSavepoint(Db& db, const Json& change, const std::optional<std::string>& deviceId, bool ownAsOthers,
                      bool reread, HeardOrderTimes& heard, std::string* failure) {
    try {
        ChangeSavepoint savepoint(db);
        applyChange(db, change, deviceId, ownAsOthers, reread, heard);
        savepoint.release();
        return true;
    } catch (const std::exception& e) {
        *failure = e.what();
    } catch (...) {
        *failure = "unknown failure";
    }
    return false;
}

}  // namespace

void useRemoteEventReplay(RemoteEventReplay replay) { eventReplay.store(replay); }
void useChangeRetiming(ChangeRetiming retime) { changeRetiming.store(retime); }

// ---- metadata and counts ----

std::optional<std::string> _metadata(Db& db, const std::string& key) {
    const Json v = db.value("SELECT value FROM sync_metadata WHERE key = ? LIMIT 1", {key});
    if (v.is_null()) return std::nullopt;
    return jsonString(v);
}

namespace {

// A metadata value that is a decimal integer, or none.
std::optional<long long> decimalMetadata(Db& db, const std::string& key) {
    const std::string text = _metadata(db, key).value_or("");
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void _setMetadata(Db& db, const std::string& key, const std::string& value) {
    db.exec("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES (?, ?, ?)", {key, value, utcNow()});
}

long long _cursor(Db& db) { return decimalMetadata(db, "sync_cursor").value_or(0); }

SyncCounts syncCounts(Db& db) {
    SyncCounts counts;
    counts.pending = _pendingCount(db);
    counts.failures = jsonInt(db.value("SELECT COUNT(*) FROM sync_failures"));
    counts.clockAhead = storedClockAhead(db);
    if (const std::optional<std::chrono::microseconds> off = ownClockOffset(db);
        off && std::chrono::abs(*off) > kClockAheadNotice) {
        counts.ownClockOffMinutes = std::chrono::duration_cast<std::chrono::minutes>(*off).count();
    }
    counts.notes = syncNotes(db);
    counts.conflicts = jsonInt(db.value("SELECT COUNT(*) FROM sync_outbox WHERE status = 'conflict'"));
    if (counts.conflicts > 0) {
        const Json code =
            db.value("SELECT last_error_code FROM sync_outbox WHERE status = 'conflict' ORDER BY id LIMIT 1");
        if (!code.is_null()) counts.conflictCode = jsonString(code);
    }
    return counts;
}

long long _pendingCount(Db& db) {
    return jsonInt(db.value("SELECT COUNT(*) FROM sync_outbox WHERE status IN ('pending', 'failed', 'conflict')"));
}

// ---- push ----

std::vector<Row> dueOutboxBatch(Db& db, size_t bodyBytes) {
    // The sizes are read first and the payloads only of the rows that go: a batch of big rows is
    // never all in memory at once.
    const std::string due =
        "FROM sync_outbox WHERE status IN ('pending', 'failed') "
        "AND (next_attempt_at IS NULL OR next_attempt_at = '' OR next_attempt_at <= ?) ";
    while (true) {
        const std::vector<Row> candidates = db.rows(
            "SELECT id, operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
            "LENGTH(CAST(payload_json AS BLOB)) AS payload_bytes " +
                due + "ORDER BY id LIMIT ?",
            {utcNow(), kPushBatchSize});
        Params ids;
        size_t operations = 0;  // the bytes of the operations taken, with the commas between them
        bool setAside = false;
        for (const Row& row : candidates) {
            const size_t operation =
                operationHead(row).size() + static_cast<size_t>(jsonInt(row.at("payload_bytes"), 0)) + 1;
            const size_t body = pushRequestBytes(ids.size() + 1, operations + (ids.empty() ? 0 : 1) + operation);
            if (body <= bodyBytes) {
                operations += (ids.empty() ? 0 : 1) + operation;
                ids.push_back(row.at("id"));
                continue;
            }
            if (pushRequestBytes(1, operation) <= bodyBytes) break;  // it goes in the next batch
            db.exec("UPDATE sync_outbox SET status = 'conflict', last_error_code = ?, updated_at = ? WHERE id = ?",
                    {kTooLargeCode, utcNow(), row.at("id")});
            setAside = true;
        }
        // Every due row set aside: the next ones may fit.
        if (ids.empty() && setAside) continue;
        if (ids.empty()) return {};
        return db.rows("SELECT * FROM sync_outbox WHERE id IN (" + placeholders(ids.size()) + ") ORDER BY id", ids);
    }
}

std::string pushRequestText(const std::vector<Row>& batch) {
    std::string text = R"({"pendingOperations":)" + std::to_string(batch.size()) + R"(,"operations":[)";
    for (size_t i = 0; i < batch.size(); ++i) {
        const Row& row = batch[i];
        if (i > 0) text += ',';
        text += operationHead(row) + jsonString(row.at("payload_json")) + '}';
    }
    return text + "]}";
}

int applyPushResults(Db& db, const std::vector<Row>& batch, const Json& answer, bool* moved) {
    const auto resultsMember = answer.find("results");
    const Json results = resultsMember == answer.end() || resultsMember->is_null() ? Json::array() : *resultsMember;
    if (!results.is_array()) throw std::runtime_error("the push answer's results are not a list");
    int changed = 0;
    Transaction tx(db);
    const std::optional<long long> restoredTo = decimalMetadata(db, kRestoredOutboxKey);
    std::string latestReceipt;
    std::vector<ReceivedChange> retimed;  // this computer's changes that stated times after their receipt
    for (const Json& result : results) {
        if (!result.is_object()) throw std::runtime_error("a push result is not a JSON object");
        const std::optional<std::string> operationId = memberText(result, "operationId");
        if (!operationId) continue;
        const Row* row = nullptr;
        for (const Row& candidate : batch) {
            if (jsonString(candidate.at("operation_uuid")) == *operationId) {
                row = &candidate;
                break;
            }
        }
        if (row == nullptr) continue;
        const std::string entityType = jsonString(row->at("entity_type"));
        const char* table = entityTable(entityType);
        const Json& entityUuid = row->at("entity_uuid");
        const std::string status = memberText(result, "status").value_or("");
        if (status == "applied") {
            if (const std::optional<std::string> receipt = receiptOf(result)) {
                if (*receipt > latestReceipt) latestReceipt = *receipt;
                const std::string& text = row->at("payload_json").get_ref<const std::string&>();
                if (table == nullptr && statesLaterText(text, *receipt)) {
                    retimed.push_back({entityType, Json::parse(text, nullptr, false), *receipt});
                }
            }
            changed += db.exec("DELETE FROM sync_outbox WHERE operation_uuid = ?", {*operationId});
            if (table != nullptr) {
                // Without a version the table refuses the row, and the whole batch with it.
                const Json v = nullable(payloadInteger(result, "version"));
                db.exec("UPDATE " + quoteIdentifier(table) +
                            " SET sync_version = ?, sync_state = 'synced' "
                            "WHERE sync_uuid = ?",
                        {v, entityUuid});
            }
        } else if (status == "conflict") {
            const std::string error = memberText(result, "error").value_or("");
            if (error == "RECORD_DELETED") {
                changed += db.exec("DELETE FROM sync_outbox WHERE operation_uuid = ?", {*operationId});
                continue;
            }
            const long long base =
                error == "MISSING_BASE_RECORD" ? 0 : payloadInteger(result, "serverVersion").value_or(0);
            const bool restored = restoredTo && jsonInt(row->at("id")) <= *restoredTo;
            if (restored && table != nullptr && base > jsonInt(row->at("base_version"), 0) &&
                !db.value("SELECT 1 FROM " + quoteIdentifier(table) +
                              " WHERE sync_uuid = ? AND sync_version = ? AND sync_state = 'synced'",
                          {entityUuid, base})
                     .is_null()) {
                // The shop holds the very version the file holds as the shop's: the row stays as
                // the file holds it (restoredRowHeld).
                changed += db.exec("DELETE FROM sync_outbox WHERE operation_uuid = ?", {*operationId});
                continue;
            }
            if (restored && table != nullptr && base > jsonInt(row->at("base_version"), 0)) {
                // The shop holds the restored file's version or a newer one (the row went as made
                // on the version before its own): the row takes a version below the platform's, so
                // the pull takes the shop's. A change made here since waits with its own outbox
                // row, and its state.
                changed += db.exec("DELETE FROM sync_outbox WHERE operation_uuid = ?", {*operationId});
                db.exec("UPDATE " + quoteIdentifier(table) +
                            " SET sync_version = MIN(sync_version, ?) WHERE sync_uuid = ?",
                        {row->at("base_version"), entityUuid});
                db.exec("UPDATE " + quoteIdentifier(table) +
                            " SET sync_state = 'synced' WHERE sync_uuid = ? AND sync_state = 'pending' AND "
                            "NOT EXISTS (SELECT 1 FROM sync_outbox WHERE entity_uuid = ?)",
                        {entityUuid, entityUuid});
                continue;
            }
            changed += db.exec(
                "UPDATE sync_outbox SET status = 'pending', base_version = ?, last_error_code = NULL, "
                "updated_at = ? WHERE operation_uuid = ?",
                {base, utcNow(), *operationId});
            if (table != nullptr) {
                db.exec("UPDATE " + quoteIdentifier(table) + " SET sync_version = ? WHERE sync_uuid = ?",
                        {base, entityUuid});
            }
        } else {
            _markRetry(db, *row, memberText(result, "error"));
            ++changed;
        }
    }
    if (!latestReceipt.empty()) heardOrderTime(db, latestReceipt);
    const ChangeRetiming retime = changeRetiming.load();
    if (!retimed.empty() && retime != nullptr && retime(db, retimed)) {
        lowerOrderClock(db);
        if (moved != nullptr) *moved = true;
    }
    if (restoredTo && db.value("SELECT 1 FROM sync_outbox WHERE id <= ? LIMIT 1", {*restoredTo}).is_null()) {
        db.exec("DELETE FROM sync_metadata WHERE key = ?", {kRestoredOutboxKey});
    }
    tx.commit();
    return changed;
}

void _markRetry(Db& db, const Row& row, const std::optional<std::string>& code) {
    static constexpr std::array<int, 6> kDelayMinutes = {1, 2, 5, 15, 30, 60};
    const long long attempts = jsonInt(row.at("attempts"), 0) + 1;
    const long long index = std::min<long long>(std::max<long long>(attempts, 1), 6) - 1;
    const TimePoint at = now();
    db.exec(
        "UPDATE sync_outbox SET status = 'failed', attempts = ?, last_error_code = ?, next_attempt_at = ?, "
        "updated_at = ? WHERE id = ?",
        {attempts, code.value_or("SYNC_REJECTED"),
         utcTimeText(at + std::chrono::minutes(kDelayMinutes[static_cast<size_t>(index)])), utcTimeText(at),
         row.at("id")});
}

// ---- pull ----

long long applyPulledPage(Db& db, const Json& answer, long long cursor, const std::optional<std::string>& deviceId) {
    const auto itemsMember = answer.find("items");
    const Json items = itemsMember == answer.end() || itemsMember->is_null() ? Json::array() : *itemsMember;
    if (!items.is_array()) throw std::runtime_error("the pull answer's items are not a list");
    for (const Json& item : items) {
        if (!item.is_object()) throw std::runtime_error("a pulled change is not a JSON object");
    }
    const long long next = payloadInteger(answer, "nextCursor").value_or(cursor);
    const auto hasMore = answer.find("hasMore");
    const bool more = hasMore != answer.end() && *hasMore == Json(true);
    requiredEventReplay();

    Transaction tx(db);
    // After a restore the stream is read again from its start to its end, and the restored file
    // may hold what any change of it posted. Up to where this computer had read it, its own
    // changes may be missing from the file: they are taken like another computer's (what the file
    // holds is recognised as such).
    const std::optional<long long> restoredAt = decimalMetadata(db, kRestoredCursorKey);
    const bool ownAsOthers = restoredAt && cursor < *restoredAt;
    HeardOrderTimes heard(db);
    for (const Json& change : items) {
        std::string failure;
        if (applyInSavepoint(db, change, deviceId, ownAsOthers, restoredAt.has_value(), heard, &failure)) {
            db.exec("DELETE FROM sync_failures WHERE entity_uuid = ?", {memberText(change, "entityUuid").value_or("")});
        } else {
            _recordFailure(db, change, failure);
        }
    }
    heard.store(db);
    _setMetadata(db, "sync_cursor", std::to_string(next));
    if (restoredAt && !more) db.exec("DELETE FROM sync_metadata WHERE key = ?", {kRestoredCursorKey});
    tx.commit();
    return next;
}

namespace {

void applyChange(Db& db, const Json& change, const std::optional<std::string>& deviceId, bool ownAsOthers,
                 bool reread, HeardOrderTimes& heard) {
    const std::optional<std::string> type = memberText(change, "entityType");
    const auto origin = change.find("originDeviceId");
    const bool own =
        deviceId && origin != change.end() && origin->is_string() && origin->get<std::string>() == *deviceId;
    const std::optional<std::string> receipt = receiptOf(change);
    const auto payload = change.find("payload");
    if (own && !ownAsOthers) {
        // This computer's own change: its rows take the platform's time of receipt where they
        // stand after it (its push's answer may have been lost).
        // An event the stream holds needs no sending again: the platform would answer it with the
        // result it gave it.
        const std::optional<std::string> operationId = memberText(change, "operationId");
        if (type && operationId && entityTable(*type) == nullptr) {
            db.exec("DELETE FROM sync_outbox WHERE operation_uuid = ? AND entity_type = ?", {*operationId, *type});
        }
        const ChangeRetiming retime = changeRetiming.load();
        if (type && receipt && retime != nullptr && payload != change.end() &&
            (statesLater(*payload, *receipt) || heard.statesBroughtBack(*payload))) {
            if (retime(db, {ReceivedChange{*type, *payload, *receipt}})) lowerOrderClock(db);
        }
        if (receipt) heard.receivedOwn(*receipt);
        return;
    }
    if (!type) return;
    std::optional<std::string> stated;
    // What the other computer's clock said: its order time, or the clock it gave beside one that
    // a file it restored keeps ahead.
    std::optional<std::string> said;
    if (payload != change.end() && payload->is_object()) {
        stated = sentOrderTimeOf(*payload);
        said = stated;
        const std::optional<std::string> clock = memberText(*payload, "clock_time");
        if (said && clock && parseOrderTimeText(*clock) && *clock < *said) said = clock;
    }
    const Json* applied = &change;
    Json bounded;
    // Most changes state a time before their receipt and are applied as they came, uncopied.
    if (receipt && payload != change.end() && payload->is_object() &&
        payloadBound(*payload, *receipt).changed) {
        bounded = change;
        if (boundPayload(bounded["payload"], *receipt).unreadable) _noteForSyncStatus(db, kUnreadableOrderTimeNote);
        applied = &bounded;
    }
    if (!requiredEventReplay()(db, *type, *applied, own, reread || own)) {
        if (*type == "store_setting") {
            _applyRemoteStoreSetting(db, *applied);
        } else if (const RowKind* kind = rowKind(*type)) {
            applyRemoteRow(db, *kind, *applied);
        }
    }
    const auto placedPayload = applied->find("payload");
    std::optional<std::string> placed;
    if (placedPayload != applied->end() && placedPayload->is_object()) {
        placed = sentOrderTimeOf(*placedPayload);
        // A change that states none stands at its time of receipt, which is no guess.
        if (!placed && receipt && !stated) placed = receipt;
    }
    const bool other = !own && origin != change.end() && origin->is_string();
    heard.applied(placed, said, receipt, other ? std::optional(origin->get<std::string>()) : std::nullopt);
    // Rows a restored or upgraded file held of this change were brought back to this computer's
    // clock: they take its time bounded by its receipt, as every computer places it.
    if (receipt && payload != change.end() && heard.statesBroughtBack(*payload)) {
        heard.retime({*type, *payload, *receipt});
    }
}

}  // namespace

void _applyRemote(Db& db, const Json& change, const std::optional<std::string>& deviceId, bool ownAsOthers,
                  bool reread) {
    HeardOrderTimes heard(db);
    applyChange(db, change, deviceId, ownAsOthers, reread, heard);
    heard.store(db);
}

void _applyRemoteStoreSetting(Db& db, const Json& change) {
    const auto payloadMember = change.find("payload");
    if (payloadMember == change.end() || !payloadMember->is_object()) throw TypeError("payload is not a map");
    const Json payload = *payloadMember;
    const std::string key = memberText(payload, "key").value_or("");
    if (!isSharedSettingKey(key)) return;
    const std::string uuid = memberText(change, "entityUuid").value_or("");
    const long long version = truncatedVersion(change);
    const std::optional<Row> local = db.row("SELECT sync_version, sync_state FROM settings WHERE key = ?", {key});
    if (local) {
        if (jsonString(local->at("sync_state")) == "pending") return;
        if (jsonInt(local->at("sync_version"), 0) >= version) return;
    }
    // An upsert on the key: a sync id that another row holds is refused, never lets that row go.
    db.exec(
        "INSERT INTO settings (key, value, sync_uuid, sync_version, sync_state, updated_at) "
        "VALUES (?, ?, ?, ?, 'synced', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
        "sync_uuid = excluded.sync_uuid, sync_version = excluded.sync_version, sync_state = 'synced', "
        "updated_at = excluded.updated_at",
        {key, memberText(payload, "value").value_or(""), uuid, version,
         memberText(payload, "updated_at").value_or(utcNow())});
}

void _recordFailure(Db& db, const Json& change, const std::string& failure) {
    long long number = 0;
    try {
        number = payloadInteger(change, "sequence").value_or(0);
    } catch (const TypeError&) {
        // A sequence that is no number keeps the failure first in line.
    }
    db.exec(
        "INSERT OR REPLACE INTO sync_failures (sequence, entity_type, entity_uuid, error, payload_json, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {number, memberText(change, "entityType").value_or(""), memberText(change, "entityUuid").value_or(""), failure,
         jsonText(change), utcNow()});
}

std::optional<long long> orderMendCursor(Db& db) { return decimalMetadata(db, kOrderMendCursorKey); }

long long mendOrderTimesPage(Db& db, const Json& answer, long long cursor, long long upTo) {
    const auto itemsMember = answer.find("items");
    const Json items = itemsMember == answer.end() || itemsMember->is_null() ? Json::array() : *itemsMember;
    if (!items.is_array()) throw std::runtime_error("the pull answer's items are not a list");
    const long long next = payloadInteger(answer, "nextCursor").value_or(cursor);
    const auto hasMore = answer.find("hasMore");
    const bool more = hasMore != answer.end() && *hasMore == Json(true);

    Transaction tx(db);
    std::string heard = _metadata(db, kOrderMendHeardKey).value_or("");
    std::vector<ReceivedChange> changes;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        const std::optional<std::string> receipt = receiptOf(item);
        const std::optional<std::string> type = memberText(item, "entityType");
        const auto payload = item.find("payload");
        if (!receipt || !type || payload == item.end() || !payload->is_object()) continue;
        const std::string placed = std::min(sentOrderTimeOf(*payload).value_or(*receipt), *receipt);
        if (placed > heard) heard = placed;
        changes.push_back({*type, *payload, *receipt});
    }
    const ChangeRetiming retime = changeRetiming.load();
    if (retime != nullptr && !changes.empty()) retime(db, changes);
    const bool done = !more || next >= upTo || next == cursor;
    if (done) {
        db.exec("DELETE FROM sync_metadata WHERE key IN (?, ?)", {kOrderMendCursorKey, kOrderMendHeardKey});
        // What this computer heard is what the stream holds, as every computer places it now.
        if (!heard.empty()) {
            db.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                    "excluded.value",
                    {kOrderHeardKey, heard});
        }
        lowerOrderClock(db);
    } else {
        _setMetadata(db, kOrderMendCursorKey, std::to_string(next));
        if (!heard.empty()) _setMetadata(db, kOrderMendHeardKey, heard);
    }
    tx.commit();
    return next;
}

int retryParkedChanges(Db& db, const std::optional<std::string>& deviceId) {
    requiredEventReplay();
    const std::vector<Row> parked = db.rows("SELECT id, payload_json FROM sync_failures ORDER BY sequence, id");
    int applied = 0;
    Transaction tx(db);
    const bool reread = decimalMetadata(db, kRestoredCursorKey).has_value();
    HeardOrderTimes heard(db);
    for (const Row& row : parked) {
        const Json change = Json::parse(jsonString(row.at("payload_json")));
        std::string failure;
        if (!applyInSavepoint(db, change, deviceId, true, reread, heard, &failure)) continue;
        db.exec("DELETE FROM sync_failures WHERE id = ?", {row.at("id")});
        ++applied;
    }
    heard.store(db);
    tx.commit();
    return applied;
}

}  // namespace tpos
