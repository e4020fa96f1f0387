#include "database/order_clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <type_traits>

#include "database/settings_store.h"
#include "database/stock_changes.h"

namespace tpos {
namespace {

constexpr std::chrono::microseconds kStep{1};
// A wall clock that ran this much apart from the clock that only runs on was set by hand.
constexpr std::chrono::seconds kHandChange{2};

using Micros = std::chrono::microseconds;

long long micros(TimePoint t) { return std::chrono::duration_cast<Micros>(t.time_since_epoch()).count(); }
TimePoint fromMicros(long long us) { return TimePoint(Micros(us)); }

// This run of the program: the clock that only runs on starts again with each.
std::string runId() {
    static const std::string id = [] {
        std::random_device random;
        return std::to_string(random()) + "-" + std::to_string(random());
    }();
    return id + "-" + std::to_string(clockGeneration());
}

// platform_clock: the offset of the platform's clock to the wall clock, the wall clock and the
// clock that only runs on at the moment it was taken, in which run, whether the platform's clock
// was read at all (else the offset is 0 and the entry only marks the run's start) and whether in
// this run (else the offset is the one a run before read), and how wide the reading's window was
// (its round trip and the precision of the platform's time).
struct ClockEntry {
    long long offset = 0;
    long long wall = 0;
    long long steady = 0;
    std::string run;
    bool read = false;
    bool readInRun = false;
    long long window = 0;
};

std::mutex lastEntryMutex;
std::optional<ClockEntry> lastEntry;  // the latest read or stored in this process, for documentNow()

void remember(const ClockEntry& e) {
    std::lock_guard lock(lastEntryMutex);
    lastEntry = e;
}

std::optional<ClockEntry> storedEntry(Db& db) {
    const Json entry = Json::parse(readSetting(db, kPlatformClockKey), nullptr, false);
    if (!entry.is_object()) return std::nullopt;
    const auto number = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_number_integer() ? it->get<long long>() : 0LL;
    };
    const auto flag = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && *it == Json(true);
    };
    const auto run = entry.find("run");
    ClockEntry e{number("offset"), number("wall"), number("steady"),
                 run != entry.end() && run->is_string() ? run->get<std::string>() : std::string(), flag("read"),
                 flag("read_in_run"), number("window")};
    remember(e);
    return e;
}

void storeEntry(Db& db, const ClockEntry& e) {
    Json entry = Json::object();
    entry["offset"] = e.offset;
    entry["wall"] = e.wall;
    entry["steady"] = e.steady;
    entry["run"] = e.run;
    entry["read"] = e.read;
    entry["read_in_run"] = e.readInRun;
    entry["window"] = e.window;
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {kPlatformClockKey, jsonText(entry)});
    remember(e);
}

// The corrected clock by an entry of this run: the wall clock and the offset, unless the wall
// clock was set by hand since the entry, when it runs on from the entry by the clock that only
// runs on.
TimePoint correctedBy(const ClockEntry& e, TimePoint wall, TimePoint steady) {
    const Micros walked = std::chrono::duration_cast<Micros>(wall - fromMicros(e.wall));
    const Micros ran = std::chrono::duration_cast<Micros>(steady - fromMicros(e.steady));
    if (std::chrono::abs(walked - ran) > kHandChange) return fromMicros(e.wall + e.offset) + ran;
    return wall + Micros(e.offset);
}

// The entry of this run: the stored one, or a new one marking the run's start at this reading of
// the wall clock, with the offset last read.
ClockEntry entryOfThisRun(Db& db, TimePoint wall, TimePoint steady) {
    const std::optional<ClockEntry> entry = storedEntry(db);
    if (entry && entry->run == runId()) return *entry;
    ClockEntry start{.offset = entry ? entry->offset : 0, .wall = micros(wall), .steady = micros(steady),
                     .run = runId(), .read = entry && entry->read};
    storeEntry(db, start);
    return start;
}

// The clock documents are dated by, from an entry of this run: the corrected clock once the
// platform's clock was read in this run; before, the wall clock, a hand change caught not followed.
TimePoint documentClockBy(ClockEntry e, TimePoint wall, TimePoint steady) {
    if (!e.readInRun) e.offset = 0;
    return correctedBy(e, wall, steady);
}

void setOrderSetting(Db& db, const char* key, const std::string& text, bool onlyLater) {
    // Order times of one width compare as texts as their moments do.
    db.exec(std::string("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                        "excluded.value") +
                (onlyLater ? " WHERE excluded.value > settings.value OR settings.value NOT LIKE "
                             "'____-__-__T__:__:__.______Z'"
                           : ""),
            {key, text});
}

// order_time_of_local(text): orderTimeOfLocal in SQL. Rows written together share their time
// text, so the last one read is kept.
void orderTimeOfLocalSql(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    thread_local std::string lastText;
    thread_local std::string lastOrder;
    const std::string text(reinterpret_cast<const char*>(sqlite3_value_text(values[0])),
                           static_cast<size_t>(sqlite3_value_bytes(values[0])));
    if (text != lastText || lastOrder.empty()) {
        lastText = text;
        lastOrder = orderTimeOfLocal(text);
    }
    sqlite3_result_text(context, lastOrder.data(), static_cast<int>(lastOrder.size()), SQLITE_TRANSIENT);
}

constexpr std::array<const char*, 3> kDocumentKeys = {"invoice", "return", "stocktake"};

bool readable(const Json& value) { return value.is_string() && parseOrderTimeText(value.get<std::string>()); }

bool hasColumn(Db& db, const char* table, const char* column) {
    if (!db.hasTable(table)) return false;
    const std::vector<std::string> columns = db.columns(table);
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

}  // namespace

const OrderTimeColumn kOrderTimeColumns[13] = {
    {"sales", "order_time", "created_at"},
    {"purchases", "order_time", "created_at"},
    {"sale_returns", "order_time", "created_at"},
    {"purchase_returns", "order_time", "created_at"},
    {"stocktakes", "order_time", "COALESCE(confirmed_at, created_at)"},
    {"stock_changes", "order_time", "placed_at"},
    {"inventory_movements", "order_time", "created_at"},
    {"sales", "version_order_time", "updated_at"},
    {"purchases", "version_order_time", "updated_at"},
    {"customer_ledger", "version_order_time", "created_at"},
    {"supplier_ledger", "version_order_time", "created_at"},
    {"expenses", "version_order_time", "COALESCE(updated_at, created_at)"},
    {"customer_ledger", "spread_order_time", "created_at"},
};

namespace {

// The bounding of a payload, written into it unless it is const.
template <class Payload>
PayloadBound bounding(Payload& payload, const std::string& receivedAt) {
    constexpr bool write = !std::is_const_v<Payload>;
    PayloadBound out;
    if (!payload.is_object() || !parseOrderTimeText(receivedAt)) return out;
    const auto set = [&](auto& object, const char* key) {
        out.changed = true;
        if constexpr (write) object[key] = receivedAt;
    };
    const auto bound = [&](auto& object, bool stateNone) {
        const auto stated = object.find("order_time");
        if (stated == object.end() || stated->is_null()) {
            if (stateNone) set(object, "order_time");
        } else if (!readable(*stated)) {
            out.unreadable = true;
            set(object, "order_time");
        } else if (stated->template get_ref<const std::string&>() > receivedAt) {
            set(object, "order_time");
        }
    };
    const auto stated = payload.find("order_time");
    const bool statesTime = stated != payload.end() && !stated->is_null();
    if (statesTime) {
        bound(payload, false);
    } else {
        set(payload, "received_at");
    }
    for (const char* key : kDocumentKeys) {
        const auto document = payload.find(key);
        if (document != payload.end() && document->is_object()) bound(*document, !statesTime);
    }
    return out;
}

}  // namespace

PayloadBound boundPayload(Json& payload, const std::string& receivedAt) { return bounding(payload, receivedAt); }
PayloadBound payloadBound(const Json& payload, const std::string& receivedAt) { return bounding(payload, receivedAt); }

std::optional<TimePoint> latestOrderTime(Db& db) { return parseOrderTimeText(readSetting(db, kOrderClockKey)); }

TimePoint correctedClock(Db& db, TimePoint wall) {
    const TimePoint steady = steadyNow();
    return correctedBy(entryOfThisRun(db, wall, steady), wall, steady);
}

TimePoint documentClock(Db& db, TimePoint wall) {
    // Only read: a run's start is marked by the order times and the synchroniser.
    const std::optional<ClockEntry> entry = storedEntry(db);
    if (!entry || entry->run != runId()) return wall;
    return documentClockBy(*entry, wall, steadyNow());
}

TimePoint documentNow() {
    const TimePoint wall = now();
    std::optional<ClockEntry> entry;
    {
        std::lock_guard lock(lastEntryMutex);
        entry = lastEntry;
    }
    if (!entry || entry->run != runId()) return wall;
    return documentClockBy(*entry, wall, steadyNow());
}

void readPlatformClock(Db& db, const PlatformReading& reading) {
    const TimePoint wallNow = now();
    const TimePoint steady = steadyNow();
    // The wall clock when the answer came and when the request went: the platform read its clock
    // in between, its time then being the reading to the reading's precision.
    const TimePoint arrived = wallNow - std::chrono::duration_cast<Micros>(steady - reading.arrived);
    const Micros trip = std::max(Micros(0), std::chrono::duration_cast<Micros>(reading.arrived - reading.sent));
    const TimePoint sent = arrived - trip;
    const TimePoint latest = reading.platform + reading.precision;
    const Micros window = trip + reading.precision;
    const std::optional<ClockEntry> entry = storedEntry(db);
    if (entry && entry->readInRun && entry->run == runId()) {
        // The reading of a narrower window is kept, unless this one shows it wrong.
        const TimePoint kept = correctedBy(*entry, arrived, reading.arrived);
        if (kept >= reading.platform && kept - trip <= latest && entry->window <= window.count()) return;
    }
    // A clock that may have read the platform's time within the window is right as it is; else it
    // is set to the window's middle.
    const Micros low = std::chrono::duration_cast<Micros>(reading.platform - arrived);
    const Micros high = std::chrono::duration_cast<Micros>(latest - sent);
    const Micros offset = low <= Micros(0) && high >= Micros(0) ? Micros(0) : (low + high) / 2;
    storeEntry(db, {.offset = offset.count(), .wall = micros(arrived), .steady = micros(reading.arrived),
                    .run = runId(), .read = true, .readInRun = true, .window = window.count()});
}

std::optional<std::chrono::microseconds> ownClockOffset(Db& db) {
    // What an earlier run read is not said of this clock: it may have been set since.
    const std::optional<ClockEntry> entry = storedEntry(db);
    if (!entry || entry->run != runId() || !entry->readInRun) return std::nullopt;
    const TimePoint wall = now();
    return std::chrono::duration_cast<Micros>(wall - correctedBy(*entry, wall, steadyNow()));
}

std::string nextOrderTime(Db& db, TimePoint clock) {
    TimePoint at = std::chrono::time_point_cast<Micros>(correctedClock(db, clock));
    if (const std::optional<TimePoint> held = latestOrderTime(db); held && *held >= at) at = *held + kStep;
    const std::string text = orderTimeText(at);
    setOrderSetting(db, kOrderClockKey, text, false);
    return text;
}

bool heardOrderTime(Db& db, const std::string& orderTime) {
    if (!parseOrderTimeText(orderTime)) return false;
    setOrderSetting(db, kOrderClockKey, orderTime, true);
    setOrderSetting(db, kOrderHeardKey, orderTime, true);
    return true;
}

void lowerOrderClock(Db& db) {
    std::string latest = readSetting(db, kOrderHeardKey);
    if (!parseOrderTimeText(latest)) latest.clear();
    // What this computer's changes still waiting state: an event's order time and its document's.
    const Json waiting = db.value(
        "SELECT MAX(t) FROM (SELECT json_extract(payload_json, '$.order_time') AS t FROM sync_outbox "
        "WHERE status IN ('pending', 'failed', 'conflict') AND json_valid(payload_json)) "
        "WHERE t LIKE '____-__-__T__:__:__.______Z'");
    if (waiting.is_string() && parseOrderTimeText(waiting.get<std::string>()) &&
        waiting.get<std::string>() > latest) {
        latest = waiting.get<std::string>();
    }
    if (latest.empty()) return;
    const std::string held = readSetting(db, kOrderClockKey);
    if (!parseOrderTimeText(held) || held > latest) setOrderSetting(db, kOrderClockKey, latest, false);
    // Down within the notice of this computer's clock, what it makes next says no clock of its own.
    const std::optional<TimePoint> lowered = latestOrderTime(db);
    if (db.hasTable("sync_metadata") && lowered && *lowered - correctedClock(db, now()) <= kClockAheadNotice) {
        db.exec("DELETE FROM sync_metadata WHERE key = ?", {kOrderRaisedKey});
    }
}

std::string orderTimeOfLocal(const std::string& localTime) {
    return orderTimeOfLocalText(localTime).value_or(kEarliestOrderTime);
}

namespace {

// A stored order time that a clock holds, as SQL over the column.
std::string readableTime(const std::string& column) {
    return column + " LIKE '____-__-__T__:__:__.______Z' AND " + column + " >= '1970' AND " + column + " < '2200'";
}

// The times the changes still waiting to be sent state (an event's and its document's).
constexpr const char* kWaitingTimes =
    "SELECT json_extract(payload_json, '$.order_time') AS w FROM sync_outbox WHERE status IN ('pending', 'failed', "
    "'conflict') AND json_valid(payload_json) UNION SELECT json_extract(payload_json, '$.invoice.order_time') "
    "FROM sync_outbox WHERE status IN ('pending', 'failed', 'conflict') AND json_valid(payload_json) UNION "
    "SELECT json_extract(payload_json, '$.return.order_time') FROM sync_outbox WHERE status IN ('pending', "
    "'failed', 'conflict') AND json_valid(payload_json) UNION SELECT json_extract(payload_json, "
    "'$.stocktake.order_time') FROM sync_outbox WHERE status IN ('pending', 'failed', 'conflict') AND "
    "json_valid(payload_json)";

}  // namespace

// The keys of the order times brought back, as a range of sync_metadata's keys.
constexpr const char* kOrderBackKeys = "key > 'order_back:' AND key < 'order_back;'";

void takeFileOrderTimes(Db& db) {
    if (!db.hasTable("sync_metadata")) return;
    std::string times;  // every readable order time of the file, a row each
    for (const OrderTimeColumn& c : kOrderTimeColumns) {
        if (!hasColumn(db, c.table, c.column)) continue;
        times += std::string(times.empty() ? "" : " UNION ALL ") + "SELECT " + c.column + " AS t FROM " + c.table +
                 " WHERE " + readableTime(c.column);
    }
    // A file without one (a new one) leaves the clocks as they are, unread.
    if (db.value("SELECT EXISTS (" + times + ")") == Json(0)) return;
    const std::string clock = orderTimeText(correctedClock(db, now()));
    // In one reading of the file: its latest time, and its latest up to this computer's clock.
    const Row found =
        *db.row("SELECT MAX(t) AS latest, MAX(CASE WHEN t <= ? THEN t END) AS up_to FROM (" + times + ")", {clock});
    const std::string latest = jsonString(found.at("latest"));
    // What the file holds up to this computer's clock was heard of.
    if (found.at("up_to").is_string()) heardOrderTime(db, jsonString(found.at("up_to")));
    if (latest <= clock) return;

    // Each time ahead is brought back to just after the clock, in its order among them: every row
    // keeps its place among the others, and none stands after what is made here next. A time a
    // change waiting to be sent states takes its receipt when that change is sent; one brought back
    // before (an upgrade of several steps) stays.
    std::vector<std::string> ahead;
    for (const Row& row :
         db.rows("SELECT DISTINCT t FROM (" + times + ") WHERE t > ? AND t NOT IN (SELECT w FROM (" + kWaitingTimes +
                     ") WHERE w IS NOT NULL) AND t NOT IN (SELECT value FROM sync_metadata WHERE " + kOrderBackKeys +
                     ") ORDER BY t",
                 {clock})) {
        ahead.push_back(jsonString(row.at("t")));
    }
    if (!ahead.empty()) {
        db.raw().exec("CREATE TEMP TABLE IF NOT EXISTS order_moves (stood TEXT PRIMARY KEY, placed TEXT NOT NULL)");
        db.raw().exec("DELETE FROM temp.order_moves");
        const TimePoint from = *parseOrderTimeText(clock);
        std::string placed;
        for (size_t k = 0; k < ahead.size(); ++k) {
            placed = orderTimeText(from + Micros(static_cast<long long>(k) + 1));
            db.exec("INSERT INTO temp.order_moves (stood, placed) VALUES (?, ?)", {ahead[k], placed});
            db.exec("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES (?, ?, ?)",
                    {kOrderBackPrefix + ahead[k], placed, utcTimeText(now())});
        }
        for (const OrderTimeColumn& c : kOrderTimeColumns) {
            if (!hasColumn(db, c.table, c.column)) continue;
            const std::string column = c.column;
            db.exec(std::string("UPDATE ") + c.table + " SET " + column +
                    " = (SELECT placed FROM temp.order_moves WHERE stood = " + c.table + "." + column + ") WHERE " +
                    column + " IN (SELECT stood FROM temp.order_moves)");
        }
        db.raw().exec("DROP TABLE temp.order_moves");
        heardOrderTime(db, placed);
    }
    // This computer's next change still comes after the latest time the file held, as a hybrid
    // logical clock takes it; the shop hears of it by its time of receipt, and it names no clock.
    setOrderSetting(db, kOrderClockKey, latest, true);
    if (*parseOrderTimeText(latest) - *parseOrderTimeText(clock) > kClockAheadNotice) {
        db.exec("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES (?, ?, ?)",
                {kOrderRaisedKey, latest, utcTimeText(now())});
    }
}

std::map<std::string, std::string> broughtBackOrderTimes(Db& db) {
    std::map<std::string, std::string> out;
    const size_t prefix = std::string_view(kOrderBackPrefix).size();
    for (const Row& row : db.rows(std::string("SELECT key, value FROM sync_metadata WHERE ") + kOrderBackKeys)) {
        out.emplace(jsonString(row.at("key")).substr(prefix), jsonString(row.at("value")));
    }
    return out;
}

void forgetBroughtBack(Db& db, const std::vector<std::string>& times) {
    for (const std::string& t : times) db.exec("DELETE FROM sync_metadata WHERE key = ?", {kOrderBackPrefix + t});
}

std::optional<std::string> clockTimeOfRaised(Db& db, const std::string& orderTime) {
    if (db.value("SELECT 1 FROM sync_metadata WHERE key = ?", {kOrderRaisedKey}).is_null()) return std::nullopt;
    const std::optional<TimePoint> at = parseOrderTimeText(orderTime);
    const TimePoint clock = std::chrono::time_point_cast<Micros>(correctedClock(db, now()));
    if (!at || *at - clock <= kClockAheadNotice) return std::nullopt;
    return orderTimeText(clock);
}

void fillOrderTimes(Db& db) {
    db.raw().createFunction("order_time_of_local", 1, false, nullptr, orderTimeOfLocalSql);
    for (const OrderTimeColumn& c : kOrderTimeColumns) {
        if (std::string_view(c.column) != "order_time") continue;
        db.exec(std::string("UPDATE ") + c.table + " SET order_time = order_time_of_local(" + c.localTime +
                ") WHERE order_time IS NULL");
    }
    takeFileOrderTimes(db);
}

}  // namespace tpos

namespace tpos {

namespace {

// A stored order time that is no order time, as SQL over the column.
std::string unreadable(const char* column) {
    const std::string c = column;
    return "(" + c + " IS NOT NULL AND (" + c + " NOT LIKE '____-__-__T__:__:__.______Z' OR " + c +
           " < '1970' OR " + c + " >= '2200'))";
}

}  // namespace

void mendUnreadableOrderTimes(Db& db) {
    db.raw().createFunction("order_time_of_local", 1, false, nullptr, orderTimeOfLocalSql);
    // The products whose counts or stock changes move, and their chains before.
    std::vector<std::pair<long long, StockChain>> chains;
    for (const Row& row : db.rows(
             "SELECT DISTINCT product_id FROM stocktake_items WHERE product_id IN ("
             "SELECT i.product_id FROM stocktake_items i JOIN stocktakes s ON s.id = i.stocktake_id WHERE " +
             unreadable("s.order_time") + " UNION SELECT product_id FROM inventory_movements WHERE " +
             unreadable("order_time") + " UNION SELECT product_id FROM stock_changes WHERE " +
             unreadable("order_time") + ")")) {
        const long long product = jsonInt(row.at("product_id"));
        chains.emplace_back(product, stockChain(db, product));
    }
    for (const OrderTimeColumn& c : kOrderTimeColumns) {
        if (!hasColumn(db, c.table, c.column)) continue;
        db.exec(std::string("UPDATE ") + c.table + " SET " + c.column + " = order_time_of_local(" + c.localTime +
                ") WHERE " + unreadable(c.column));
    }
    for (const auto& [product, chain] : chains) followStockChain(db, product, chain);
    const std::string held = readSetting(db, kOrderClockKey);
    if (!held.empty() && !parseOrderTimeText(held)) db.exec("DELETE FROM settings WHERE key = ?", {kOrderClockKey});
}

void startOrderMend(Db& db) {
    if (!db.hasTable("sync_metadata")) return;
    const Json cursor = db.value("SELECT value FROM sync_metadata WHERE key = 'sync_cursor'");
    if (cursor.is_null() || jsonString(cursor) == "0") return;
    db.exec("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES (?, '0', ?)",
            {kOrderMendCursorKey, utcTimeText(now())});
    db.exec("DELETE FROM sync_metadata WHERE key = ?", {kOrderMendHeardKey});
}

}  // namespace tpos
