/*
 * Gives business operations their common steps, from checking figures and dating the work to
 * writing rows, the audit trail and the event that carries the change out. No state is kept in
 * memory here: what lasts goes to the caller's Db, so a rollback takes it back with the rest of
 * the operation. Request ids and posted event ids share the table assistant_operations, and both
 * are to be looked up before the work and saved with it. An edit pairs its lines with the stored
 * ones before it deletes those left over, and an event payload is built from rows as stored, then
 * queued.
 */
#include "business/business_frame.h"

#include <SQLiteCpp/Statement.h>

#include <cmath>

#include "business/business_messages.h"
#include "common/errors.h"
#include "common/time_text.h"
#include "database/order_clock.h"
#include "database/sync_ids.h"
#include "database/sync_repository.h"

namespace tpos {

// NaN is refused here as well as both infinities.
void requireFinite(double value, const char* message) {
    if (!std::isfinite(value)) throw InvalidArgument(message);
}

// The magnitude is tested, so a negative amount has the same limit: exactly 2^46 or -2^46 is
// already refused.
void requireAmountInRange(double amount) {
    if (std::fabs(roundMoney(amount)) >= kAmountBound) throw InvalidArgument(msg::amountTooLarge);
}

// The bounds are tested before the addition, so it cannot overflow. A record held at 2^53 - 1 may
// still become 2^53; one held at 2^53 can no longer be edited, and a negative version is refused
// too.
long long nextSyncVersion(long long held) {
    if (held < 0 || held >= kLatestVersion) throw BadState(msg::versionLimitReached);
    return held + 1;
}

std::string operationTimeText(Db& db) { return localTimeText(documentClock(db, now())); }

// Only an absent time falls back to the clock: a stated text is returned as it is, even an empty
// one.
std::string statedOrOperationTime(Db& db, const std::optional<std::string>& stated) {
    return stated ? *stated : operationTimeText(db);
}

// Both texts must come from the same reading: two separate readings could fall on either side of a
// second or of midnight, and the rows would then show another moment than the one the change is
// ordered by.
OperationTimes _operationTimes(Db& db) {
    const TimePoint clock = now();
    std::string order = nextOrderTime(db, clock);
    return {localTimeText(documentClock(db, clock)), std::move(order)};
}

std::string millisReference() { return std::to_string(millisSinceEpoch(now())); }

std::string freeClockNumber(Db& db, const std::string& prefix, const char* table, const char* column) {
    // Table and column names cannot be bound as parameters, so they are joined into the text; the
    // number itself is bound. A row found answers 1, so null can only mean that the number is
    // free.
    const std::string taken = std::string("SELECT 1 FROM ") + table + " WHERE " + column + " = ? LIMIT 1";
    // Each step is one look-up of the column's unique index; the rows taken ahead are finitely many.
    for (long long millis = millisSinceEpoch(now());; ++millis) {
        // With prefix "R-" at millisecond 1000, and "R-1000" and "R-1001" taken, the answer is
        // "R-1002". Nothing reserves the number until the caller's row is written.
        std::string number = prefix + std::to_string(millis);
        if (db.value(taken, {number}).is_null()) return number;
    }
}

// The JSON type decides, not the value: 3 passes, while 3.0, "3" and null are refused.
long long requiredId(const Json& value, const char* what) {
    if (!value.is_number_integer()) throw TypeError(std::string(what) + " is not an integer");
    return value.get<long long>();
}

long long lineProductId(const Json& line) {
    // A line with neither member yields null here, so it ends in requiredId's TypeError rather
    // than in a missing-key error.
    return requiredId(isPresent(line, "product_id") ? line.at("product_id") : line.value("id", Json()), "product id");
}

// A product that is not found, or is inactive when only active ones are asked for, is simply
// absent from the map, so callers must check each line's id against it.
std::unordered_map<long long, LineProduct> readLineProducts(Db& db, const std::vector<Json>& lines,
                                                           bool activeOnly) {
    std::vector<long long> ids;
    for (const Json& line : lines) {
        const long long id = lineProductId(line);
        bool seen = false;
        for (long long known : ids) seen = seen || known == id;
        // A product on several lines is bound once, which keeps the parameter list as short as the
        // number of distinct products.
        if (!seen) ids.push_back(id);
    }
    // The column order is a contract: the reads below go by position, and LineProduct is filled in
    // the order of its members. A column added in the middle shifts every one after it.
    const std::string sql = std::string("SELECT id, name, quantity, sale_price, wholesale_price, cost_price, "
                                        "sale_factor, purchase_factor, warehouse_id, sync_uuid FROM products WHERE ") +
                            (activeOnly ? "active = 1 AND " : "") + "id IN (" + placeholders(ids.size()) + ")";
    std::unordered_map<long long, LineProduct> products;
    db.forEach(sql, Params(ids.begin(), ids.end()), [&](SQLite::Statement& st) {
        products.emplace(st.getColumn(0).getInt64(),
                         LineProduct{columnValue(st.getColumn(1)), columnValue(st.getColumn(2)),
                                     columnValue(st.getColumn(3)), columnValue(st.getColumn(4)),
                                     columnValue(st.getColumn(5)), columnValue(st.getColumn(6)),
                                     columnValue(st.getColumn(7)), columnValue(st.getColumn(8)),
                                     columnValue(st.getColumn(9))});
    });
    return products;
}

namespace {

// Keeps an absent value as a database null; serialised, it would become the four-letter text null.
Json jsonOrNull(const Json& values) { return values.is_null() ? Json(nullptr) : Json(jsonText(values)); }

// The request id as stored, or nothing when there is none worth storing.
std::optional<std::string> requestKey(const OptionalText& requestId) {
    if (!requestId) return std::nullopt;
    // Saving and looking up both pass through here, so " a1 " and "a1" are the same request.
    std::string key = trimmedText(*requestId);
    if (key.empty()) return std::nullopt;
    return key;
}

}  // namespace

void _audit(Db& db, OptionalId userId, const std::string& action, const std::string& entityType, long long entityId,
            const OptionalText& reference, const Json& oldValues, const Json& newValues, const std::string& timeText,
            const OptionalText& source) {
    // The values go by position, and source stands before created_at here although it is the last
    // parameter of the function.
    db.exec(
        "INSERT INTO audit_log (user_id, action, entity_type, entity_id, reference, old_values, new_values, source, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {nullable(userId), action, entityType, entityId, nullable(reference), jsonOrNull(oldValues),
         jsonOrNull(newValues), nullable(source), timeText});
}

// Null answers both "no id" and "nothing stored", so a caller cannot tell them apart. A result
// saved as JSON null would also read as not stored.
Json _idempotentResult(Db& db, const OptionalText& requestId) {
    const auto key = requestKey(requestId);
    if (!key) return nullptr;
    const Json stored = db.value("SELECT result_json FROM assistant_operations WHERE request_id = ?", {*key});
    if (stored.is_null()) return nullptr;
    return Json::parse(jsonString(stored));
}

void _saveIdempotentResult(Db& db, const OptionalText& requestId, const std::string& action,
                           const std::string& entityType, long long entityId, const Json& result,
                           const std::string& timeText) {
    const auto key = requestKey(requestId);
    if (!key) return;
    // A plain insert that does not replace or skip an id already stored: the caller asks
    // _idempotentResult first, in the same transaction.
    db.exec(
        "INSERT INTO assistant_operations (request_id, action, entity_type, entity_id, result_json, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {*key, action, entityType, entityId, jsonText(result), timeText});
}

namespace {

// The prefix keeps event ids apart from the request ids in the same column: event "e1" is stored
// as "remote-event:e1".
std::string postedEventKey(const std::string& eventId) { return "remote-event:" + eventId; }

}  // namespace

bool _eventPosted(Db& db, const std::string& eventId) {
    return !_idempotentResult(db, postedEventKey(eventId)).is_null();
}

void _recordEventPosted(Db& db, const std::string& eventId, const std::string& entityType, long long entityId,
                        const std::string& timeText) {
    // What is stored matters less than that it is not null, since _eventPosted takes a null result
    // as not posted.
    _saveIdempotentResult(db, postedEventKey(eventId), "remote_event", entityType, entityId,
                          Json{{"event_uuid", eventId}}, timeText);
}

std::string _nextVisibleNumber(Db& db, const std::string& table) {
    // Only these two fixed names ever reach the query text.
    const char* maxSql = nullptr;
    const char* takenSql = nullptr;
    if (table == "sales") {
        maxSql = "SELECT COALESCE(MAX(id), 0) + 1 FROM sales";
        takenSql = "SELECT 1 FROM sales WHERE invoice_no = ? LIMIT 1";
    } else if (table == "purchases") {
        maxSql = "SELECT COALESCE(MAX(id), 0) + 1 FROM purchases";
        takenSql = "SELECT 1 FROM purchases WHERE invoice_no = ? LIMIT 1";
    } else {
        throw InvalidArgument(msg::badNumberingTable);
    }
    // The largest id is only a starting point, because numbers are stored apart from ids. With
    // largest id 41 the search starts at 42, and if some document already shows "42" it gives
    // "43". An empty table starts at 1.
    long long n = jsonInt(db.value(maxSql), 1);
    while (!db.value(takenSql, {std::to_string(n)}).is_null()) ++n;
    return std::to_string(n);
}

// Only top-level members are compared, and a key the row lacks is ignored.
Json withoutKeys(const Json& row, std::initializer_list<const char*> keys) {
    Json out = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        bool dropped = false;
        for (const char* key : keys) {
            if (it.key() == key) {
                dropped = true;
                break;
            }
        }
        if (!dropped) out[it.key()] = it.value();
    }
    return out;
}

Json _financialRowPayload(const Json& row) {
    // The cost a purchase line replaced is this device's own: each device keeps what its posting found.
    // The version's order time and event id travel as the event's own.
    return withoutKeys(row, {"id", "sale_id", "purchase_id", "product_id", "customer_id", "supplier_id", "return_id",
                             "purchase_return_id", "sale_item_id", "purchase_item_id", "stocktake_id", "user_id",
                             "sync_state", "replaced_cost", "version_order_time", "version_event_uuid"});
}

Json documentEventPayload(const Row& document, std::initializer_list<std::pair<const char*, Json>> members,
                          const char* documentKey, const std::vector<Row>& lines) {
    // For documents that do not store their version's event id; those that do must pass the stored
    // id to the other overload, or row and event would disagree.
    return documentEventPayload(newSyncUuid(), document, members, documentKey, lines);
}

Json documentEventPayload(const Json& eventId, const Row& document,
                          std::initializer_list<std::pair<const char*, Json>> members, const char* documentKey,
                          const std::vector<Row>& lines) {
    Json payload = Json::object();
    payload["event_uuid"] = eventId;
    payload["aggregate_uuid"] = document.at("sync_uuid");
    // Written after the two ids and before the document, so a member named event_uuid or
    // aggregate_uuid would replace the id set above.
    for (const auto& [key, value] : members) payload[key] = value;
    payload[documentKey] = _financialRowPayload(document);
    Json items = Json::array();
    for (const Row& line : lines) items.push_back(_financialRowPayload(line));
    payload["items"] = std::move(items);
    return payload;
}

// Two passes are needed so that a line naming its row is not robbed by an earlier one that names
// none. Say rows 10 and 11 are both of product 5, and the sent lines are product 5 without an id,
// then product 5 from row 10. The first pass gives index 0 to the second line, the next gives
// index 1 to the first, and the result is {1, 0}.
std::vector<std::optional<size_t>> _linesKeptByProduct(const std::vector<Row>& held, const std::vector<SentLine>& sent) {
    std::vector<bool> taken(held.size(), false);
    std::vector<std::optional<size_t>> kept(sent.size());
    const auto fits = [&](size_t i, const SentLine& line) {
        // A held row without a conversion factor counts as factor 1. Factors are compared exactly,
        // with no tolerance.
        return !taken[i] && jsonInt(held[i].at("product_id"), 0) == line.productId &&
               (!line.factor || jsonDouble(held[i].value("conversion_factor", Json()), 1) == *line.factor);
    };
    std::unordered_map<long long, size_t> heldAt;
    for (size_t i = 0; i < held.size(); ++i) heldAt.try_emplace(jsonInt(held[i].at("id"), 0), i);
    for (size_t n = 0; n < sent.size(); ++n) {
        if (!sent[n].heldId) continue;
        const auto at = heldAt.find(*sent[n].heldId);
        // An id that is unknown, already taken or of another product or factor is no error: the
        // line goes on to the second pass as if it had named none.
        if (at != heldAt.end() && fits(at->second, sent[n])) {
            taken[at->second] = true;
            kept[n] = at->second;
        }
    }
    for (size_t n = 0; n < sent.size(); ++n) {
        // Testing kept[n] in the condition does two jobs: it skips lines paired in the first pass
        // and stops at the first row that fits.
        for (size_t i = 0; i < held.size() && !kept[n]; ++i) {
            if (fits(i, sent[n])) {
                taken[i] = true;
                kept[n] = i;
            }
        }
    }
    return kept;
}

// The indexes in kept must refer to this same held list, unchanged and in the same order, or the
// wrong rows are deleted. An empty kept deletes every held line.
void _deleteLinesNotKept(Db& db, const std::string& table, const std::vector<Row>& held,
                         const std::vector<std::optional<size_t>>& kept) {
    // The name is joined into the statement, so it is checked first; a wrong one is a programming
    // error, not bad input.
    if (table != "sale_items" && table != "purchase_items") throw std::logic_error("no line table: " + table);
    std::vector<bool> keeps(held.size(), false);
    for (const std::optional<size_t>& k : kept) {
        if (k) keeps[*k] = true;
    }
    for (size_t i = 0; i < held.size(); ++i) {
        if (!keeps[i]) db.exec("DELETE FROM " + table + " WHERE id = ?", {held[i].at("id")});
    }
}

Json deletedDocumentPayload(const Json& document, const OperationTimes& times) {
    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["aggregate_uuid"] = document.at("sync_uuid");
    payload["action"] = "deleted";
    payload["invoice_no"] = document.at("invoice_no");
    payload["deleted_at"] = times.local;
    // Because the order time is already here, queueEvent leaves it alone, and the deletion keeps
    // the place its operation was given.
    payload["order_time"] = times.order;
    payload["sync_version"] = document.at("sync_version");
    // Sent by name here, since no document row travels with a deletion; null where the document
    // has none.
    payload["version_event_uuid"] = document.value("version_event_uuid", Json());
    return payload;
}

// The amount is stored as given, so rounding and the range check belong to the caller.
void insertCashEntry(Db& db, const std::string& type, const std::string& category, double amount,
                     const OptionalText& description, const OptionalText& reference, const std::string& timeText) {
    db.exec("INSERT INTO cash_entries (type, category, amount, description, reference, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {type, category, amount, nullable(description), nullable(reference), timeText});
}

void queueEvent(Db& db, const std::string& entityType, const Json& payload, const std::string& timeText) {
    const std::string eventId = jsonString(payload.at("event_uuid"));
    // An operation that took its times from _operationTimes puts the order time in the payload
    // itself; otherwise the event would get a later one than its rows. Presence alone counts,
    // whatever the value.
    if (payload.contains("order_time")) {
        SyncRepository::instance().queueInTransaction(db, 0, entityType, eventId, timeText, "event", payload);
        return;
    }
    Json stamped = payload;
    stamped["order_time"] = nextOrderTime(db, now());
    SyncRepository::instance().queueInTransaction(db, 0, entityType, eventId, timeText, "event", stamped);
}

namespace {

// Goes through the table's columns rather than the given members, so a member that is no column is
// passed over silently. For columns id and name, {"name": "x", "foo": 1} sets only name, with
// parameters x and the row's id. A null member writes null, and an "id" member would be written
// like any other column.
std::pair<std::string, Params> updateStatement(Db& db, const std::string& table, const Json& values, long long id) {
    std::string sets;
    Params params;
    for (const std::string& column : db.columns(table)) {
        const auto it = values.find(column);
        if (it == values.end()) continue;
        if (!sets.empty()) sets += ", ";
        sets += quoteIdentifier(column) + " = ?";
        params.push_back(*it);
    }
    params.push_back(id);
    // With nothing to set there is no valid UPDATE; the empty text tells both callers so.
    if (sets.empty()) return {};
    return {"UPDATE " + quoteIdentifier(table) + " SET " + sets + " WHERE id = ?", std::move(params)};
}

}  // namespace

// A missing row goes unnoticed here, while updateRowReturning throws for it.
void updateRow(Db& db, const std::string& table, const Json& values, long long id) {
    const auto [sql, params] = updateStatement(db, table, values, id);
    if (!sql.empty()) db.exec(sql, params);
}

Row updateRowReturning(Db& db, const std::string& table, const Json& values, long long id) {
    const auto [sql, params] = updateStatement(db, table, values, id);
    // With no column to change, the row is still read, so the caller gets its current state either
    // way.
    auto stored = sql.empty() ? db.row("SELECT * FROM " + quoteIdentifier(table) + " WHERE id = ?", {id})
                              : db.row(sql + " RETURNING *", params);
    if (!stored) throw std::runtime_error("no row " + std::to_string(id) + " in " + table);
    return std::move(*stored);
}

}  // namespace tpos
