#include "database/order_clock.h"

#include <sqlite3.h>

#include <array>

#include "database/settings_store.h"

namespace tpos {
namespace {

constexpr std::chrono::microseconds kStep{1};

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

// The rows that carry an order time, and the local time it is first taken from.
struct OrderedTable {
    const char* table;
    const char* localTime;
    bool inMark;  // its latest order time raises the clock (the movements' are their documents')
};
constexpr std::array<OrderedTable, 7> kOrderedTables = {{
    {"sales", "created_at", true},
    {"purchases", "created_at", true},
    {"sale_returns", "created_at", true},
    {"purchase_returns", "created_at", true},
    {"stocktakes", "COALESCE(confirmed_at, created_at)", true},
    {"stock_changes", "placed_at", true},
    {"inventory_movements", "created_at", false},
}};

}  // namespace

std::optional<TimePoint> latestOrderTime(Db& db) { return parseOrderTimeText(readSetting(db, kOrderClockKey)); }

std::string nextOrderTime(Db& db, TimePoint clock) {
    TimePoint at = std::chrono::time_point_cast<std::chrono::microseconds>(clock);
    if (const std::optional<TimePoint> held = latestOrderTime(db); held && *held >= at) at = *held + kStep;
    const std::string text = orderTimeText(at);
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {kOrderClockKey, text});
    return text;
}

bool heardOrderTime(Db& db, const std::string& orderTime) {
    if (!parseOrderTimeText(orderTime)) return false;
    // Order times of one width compare as texts as their moments do.
    db.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value "
            "WHERE excluded.value > settings.value OR settings.value NOT LIKE '____-__-__T__:__:__.______Z'",
            {kOrderClockKey, orderTime});
    return true;
}

std::string orderTimeOfLocal(const std::string& localTime) {
    return orderTimeOfLocalText(localTime).value_or(localTime);
}

void fillOrderTimes(Db& db) {
    db.raw().createFunction("order_time_of_local", 1, false, nullptr, orderTimeOfLocalSql);
    for (const OrderedTable& t : kOrderedTables) {
        db.exec(std::string("UPDATE ") + t.table + " SET order_time = order_time_of_local(" + t.localTime +
                ") WHERE order_time IS NULL");
    }
    for (const OrderedTable& t : kOrderedTables) {
        if (!t.inMark) continue;
        const Json latest = db.value(std::string("SELECT MAX(order_time) FROM ") + t.table +
                                     " WHERE order_time LIKE '____-__-__T__:__:__.______Z'");
        if (latest.is_string()) heardOrderTime(db, latest.get<std::string>());
    }
}

}  // namespace tpos
