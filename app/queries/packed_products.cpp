/*
 * Packs product rows into byte strings and reads them back. A read packs the columns of products
 * in statement order, then appends the count of open price layers, the layers and the last
 * purchase cost. The bytes name no column, so writer and readers must agree on the order:
 * packedColumn steps over values to reach one, and unpackProduct takes them all in turn. The
 * column names travel beside the rows in PackedProducts.
 */
#include "queries/packed_products.h"

#include <algorithm>
#include <cstring>

#include <sqlite3.h>


namespace tpos {
namespace {

// The tag byte before a value. Null is the tag alone, a number adds 8 bytes, a text adds a 4-byte
// length and its bytes; packColumn, readValue and skipValue must agree on this.
enum Kind : char { kNull = 0, kInteger = 1, kReal = 2, kText = 3 };

// The members of an open price layer as products() names them.
constexpr const char* kLotMembers[] = {"product_id", "retail_price", "wholesale_price", "quantity_remaining"};

template <class T>
void appendRaw(std::string& out, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

// at must stand at a T written by appendRaw and is moved past it. The copy is needed because a
// number may start at any offset, aligned or not.
template <class T>
T readRaw(std::string_view bytes, size_t& at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
}

// A blob is kept as its bytes, as columnValue reads it into a text.
void packColumn(std::string& out, const SQLite::Column& column) {
    switch (column.getType()) {
        case SQLITE_INTEGER:
            out.push_back(kInteger);
            appendRaw<long long>(out, column.getInt64());
            return;
        case SQLITE_FLOAT:
            out.push_back(kReal);
            appendRaw<double>(out, column.getDouble());
            return;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            out.push_back(kText);
            const void* bytes = column.getBlob();
            const int size = column.getBytes();
            // "Tea" takes 8 bytes: the tag, the length 3 in 4 bytes, then its 3 letters.
            appendRaw<unsigned>(out, static_cast<unsigned>(size));
            out.append(static_cast<const char*>(bytes), static_cast<size_t>(size));
            return;
        }
        default:
            out.push_back(kNull);
    }
}

void packReal(std::string& out, std::optional<double> value) {
    if (!value) {
        out.push_back(kNull);
        return;
    }
    out.push_back(kReal);
    appendRaw<double>(out, *value);
}

// A text comes back as a view into bytes, not a copy, so the packed string must outlive the value
// and stay unchanged.
PackedValue readValue(std::string_view bytes, size_t& at) {
    PackedValue value;
    switch (bytes[at++]) {
        case kInteger:
            value.kind = PackedValue::Kind::Integer;
            value.integer = readRaw<long long>(bytes, at);
            break;
        case kReal:
            value.kind = PackedValue::Kind::Real;
            value.real = readRaw<double>(bytes, at);
            break;
        case kText: {
            value.kind = PackedValue::Kind::Text;
            const unsigned size = readRaw<unsigned>(bytes, at);
            value.text = bytes.substr(at, size);
            at += size;
            break;
        }
        default:
            break;
    }
    return value;
}

// Must move at exactly as far as readValue does for the same tag, or the values after it are read
// from the wrong place.
void skipValue(std::string_view bytes, size_t& at) {
    switch (bytes[at++]) {
        case kInteger:
        case kReal:
            at += 8;
            break;
        case kText: {
            const unsigned size = readRaw<unsigned>(bytes, at);
            at += size;
            break;
        }
        default:
            break;
    }
}

// Each product's products columns packed, in the statement's order.
PackedProducts packRows(Db& db, const std::string& sql, const Params& params) {
    PackedProducts out;
    int idColumn = 0;
    db.forEach(sql, params, [&](SQLite::Statement& st) {
        const int n = st.getColumnCount();
        // Names and the position of id are taken from the first row, so a read that finds no
        // product leaves columns empty.
        if (out.columns.empty()) {
            for (int i = 0; i < n; ++i) out.columns.emplace_back(st.getColumnName(i));
            idColumn = columnIndex(out.columns, "id");
        }
        PackedProduct product;
        product.id = st.getColumn(idColumn).getInt64();
        product.bytes.reserve(256);
        for (int i = 0; i < n; ++i) packColumn(product.bytes, st.getColumn(i));
        out.rows.push_back(std::move(product));
    });
    return out;
}

// Appends to each product its open layers grouped by price pair, oldest first, and its last
// purchase cost per base unit, as products() adds them.
void packLotsAndCosts(Db& db, std::vector<PackedProduct>& rows, const std::unordered_map<long long, double>* costs) {
    // With no ids, replacing the last character below would turn "[" into "]", which is not a
    // list.
    if (rows.empty()) return;
    // The ids as one JSON list: any number of them in one statement.
    std::string ids = "[";
    for (const PackedProduct& row : rows) ids += std::to_string(row.id) + ",";
    ids.back() = ']';
    std::unordered_map<long long, std::string> lots;
    std::unordered_map<long long, unsigned> lotCounts;
    // Two layers of a product at the same prices with 3 and 5 left become one of 8, placed by the
    // lower id.
    db.forEach(
        "SELECT product_id, retail_price, wholesale_price, SUM(quantity_remaining) AS quantity_remaining "
        "FROM product_price_lots WHERE product_id IN (SELECT value FROM json_each(?)) AND quantity_remaining > 0.000001 "
        "GROUP BY product_id, retail_price, wholesale_price ORDER BY MIN(id)",
        {ids}, [&](SQLite::Statement& st) {
            const long long id = st.getColumn(0).getInt64();
            std::string& packed = lots[id];
            // These four columns must stay in the order of kLotMembers, by which unpackProduct
            // names them. Layers of different products may come mixed, so each is added to its own
            // product's string.
            for (int i = 0; i < 4; ++i) packColumn(packed, st.getColumn(i));
            ++lotCounts[id];
        });
    std::unordered_map<long long, double> ownCosts;
    // The purchase line with the highest id counts as the last. A cost of 24 with a factor of 12
    // gives 2 per base unit; a null or 0 factor counts as 1.
    if (costs == nullptr) {
        db.forEach(
            "SELECT product_id, cost_price / (CASE WHEN conversion_factor IS NULL OR conversion_factor = 0 THEN 1 "
            "ELSE conversion_factor END) AS cost FROM purchase_items WHERE id IN (SELECT MAX(id) FROM purchase_items "
            "WHERE product_id IN (SELECT value FROM json_each(?)) GROUP BY product_id)",
            {ids}, [&](SQLite::Statement& st) { ownCosts[st.getColumn(0).getInt64()] = st.getColumn(1).getDouble(); });
    }
    const std::unordered_map<long long, double>& known = costs != nullptr ? *costs : ownCosts;
    for (PackedProduct& row : rows) {
        const auto count = lotCounts.find(row.id);
        // The count has no tag and is written even when 0, just as an unknown cost is written as
        // null: unpackProduct reads both for every product.
        appendRaw<unsigned>(row.bytes, count == lotCounts.end() ? 0U : count->second);
        if (count != lotCounts.end()) row.bytes += lots[row.id];
        const auto cost = known.find(row.id);
        packReal(row.bytes, cost == known.end() ? std::nullopt : std::optional<double>(cost->second));
    }
}

}  // namespace

int columnIndex(const std::vector<std::string>& columns, const std::string& name) {
    const auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

double PackedValue::number(double fallback) const {
    if (kind == Kind::Integer) return static_cast<double>(integer);
    if (kind == Kind::Real) return real;
    return fallback;
}

Json PackedValue::json() const {
    switch (kind) {
        case Kind::Integer:
            return Json(integer);
        case Kind::Real:
            return Json(real);
        case Kind::Text:
            return Json(std::string(text));
        default:
            return Json(nullptr);
    }
}

PackedProducts readCatalogueRun(Db& db, const CatalogueRunArgs& a) {
    std::string sql = "SELECT * FROM products WHERE active=1 AND warehouse_id=?";
    Params params{a.warehouseId};
    if (a.category) {
        sql += " AND category=?";
        params.emplace_back(*a.category);
    }
    if (a.after) {
        // Continues in the order of name, then id: after ("Tea", 7), a "Tea" with id 9 is taken
        // and one with id 3 is not. Comparing names alone would drop the rest of that name.
        sql += " AND (name > ? OR (name = ? AND id > ?))";
        params.insert(params.end(), {a.after->name, a.after->name, a.after->id});
    }
    sql += " ORDER BY name, id LIMIT ?";
    params.emplace_back(a.limit);
    PackedProducts out = packRows(db, sql, params);
    packLotsAndCosts(db, out.rows, a.costs);
    return out;
}

PackedProducts readCatalogueProducts(Db& db, long long warehouseId, const std::vector<long long>& ids) {
    std::string list = "[";
    for (long long id : ids) list += std::to_string(id) + ",";
    // An empty list becomes "[]" and the overwrite below changes nothing; with ids 4 and 9 it
    // turns "[4,9," into "[4,9]".
    if (ids.empty()) list += "]";
    list.back() = ']';
    PackedProducts out = packRows(db,
                                  "SELECT * FROM products WHERE active=1 AND warehouse_id=? AND id IN (SELECT value FROM "
                                  "json_each(?)) ORDER BY name, id",
                                  {warehouseId, list});
    packLotsAndCosts(db, out.rows, nullptr);
    return out;
}

// Walks past the values before it, so a later column costs more. index must be below the number of
// columns; test for columnIndex's -1 before passing it.
PackedValue packedColumn(std::string_view bytes, size_t index) {
    size_t at = 0;
    for (size_t i = 0; i < index; ++i) skipValue(bytes, at);
    return readValue(bytes, at);
}

// columns must be the list that came with the read: a different length shifts the layers and cost
// after it, and a different order puts values under the wrong names.
Row unpackProduct(std::string_view bytes, const std::vector<std::string>& columns) {
    Row row = Row::object();
    size_t at = 0;
    for (const std::string& column : columns) row[column] = readValue(bytes, at).json();
    const unsigned lots = readRaw<unsigned>(bytes, at);
    Json list = Json::array();
    for (unsigned i = 0; i < lots; ++i) {
        Json lot = Json::object();
        for (const char* member : kLotMembers) lot[member] = readValue(bytes, at).json();
        list.push_back(std::move(lot));
    }
    row["price_lots"] = std::move(list);
    row["last_purchase_cost"] = readValue(bytes, at).json();
    return row;
}

}  // namespace tpos
