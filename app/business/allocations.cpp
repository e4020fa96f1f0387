#include "business/allocations.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "queries/query_parts.h"

namespace tpos {
namespace {

constexpr const char* kInsertAllocation =
    "INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
    "VALUES (?, ?, ?, ?, ?)";

std::vector<std::string> uuidList(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& uuid : list) {
        if (uuid.is_string()) out.push_back(uuid.get<std::string>());
    }
    return out;
}

// The sales a stored payment names: those it keeps, else (a payment stored before names were
// kept) those it is allocated to, in the order they were allocated, which it keeps from now on.
Json namesOf(Db& db, const Row& payment) {
    const Json& kept = payment.at("sale_uuids");
    if (kept.is_string()) {
        Json names = Json::array();
        for (const std::string& uuid : uuidList(Json::parse(kept.get<std::string>(), nullptr, false)))
            names.push_back(uuid);
        return names;
    }
    Json names = Json::array();
    std::set<std::string> seen;
    for (const Row& row : db.rows("SELECT s.sync_uuid FROM customer_payment_allocations a JOIN sales s "
                                  "ON s.id = a.sale_id WHERE a.ledger_id = ? AND s.sync_uuid IS NOT NULL ORDER BY a.id",
                                  {payment.at("id")})) {
        const std::string uuid = jsonString(row.at("sync_uuid"));
        if (seen.insert(uuid).second) names.push_back(uuid);
    }
    _namePaymentSales(db, jsonInt(payment.at("id")), names);
    return names;
}

// A payment's place in the shop's order of time: its place's order time and event id (none for a
// payment of an earlier release: those come first), then its time and posting, alike on every
// computer; the row id only between two such payments of an earlier release posted here.
using OrderKey = std::tuple<std::string, std::string, std::string, std::string, long long>;
OrderKey orderKeyOf(const Row& payment) {
    SpreadPlace place = _spreadPlace(payment);
    return {std::move(place.orderTime), std::move(place.eventId), jsonString(payment.at("created_at")),
            jsonString(payment.at("event_uuid")), jsonInt(payment.at("id"))};
}

// A payment as the spreading sees it.
struct Payment {
    long long id = 0;
    long long customerId = 0;
    double amount = 0;
    std::string createdAt;
    std::vector<std::string> names;
    OrderKey order;
};

// A sale as the spreading sees it: its customer and what is left of what it owes.
struct Sale {
    long long id = 0;
    std::optional<long long> customerId;
    double left = 0;
};

// The payments of a customer that name a sale. The index finds them one sale at a time; where the
// spreading looks for many sales of one customer (her payments chain her sales together), each
// lookup would read all her named payments again, so past a few her names are read once instead.
class NamingPayments {
public:
    explicit NamingPayments(Db& db) : db_(db) {}

    std::vector<long long> of(long long customerId, const std::string& saleUuid) {
        Customer& customer = customers_[customerId];
        std::vector<long long> out;
        if (++customer.lookups <= kLookupsByIndex) {
            for (const Row& row : db_.rows("SELECT id FROM customer_ledger WHERE customer_id = ? AND "
                                           "sale_uuids IS NOT NULL AND instr(sale_uuids, ?) > 0",
                                           {customerId, jsonText(Json(saleUuid))}))
                out.push_back(jsonInt(row.at("id")));
            return out;
        }
        if (!customer.byName) {
            customer.byName.emplace();
            for (const Row& row : db_.rows("SELECT id, sale_uuids FROM customer_ledger WHERE customer_id = ? AND "
                                           "sale_uuids IS NOT NULL",
                                           {customerId})) {
                const Json names = Json::parse(jsonString(row.at("sale_uuids")), nullptr, false);
                for (const std::string& uuid : uuidList(names)) (*customer.byName)[uuid].push_back(jsonInt(row.at("id")));
            }
        }
        const auto found = customer.byName->find(saleUuid);
        if (found != customer.byName->end()) out = found->second;
        return out;
    }

private:
    static constexpr int kLookupsByIndex = 8;
    struct Customer {
        int lookups = 0;
        std::optional<std::unordered_map<std::string, std::vector<long long>>> byName;
    };
    Db& db_;
    std::unordered_map<long long, Customer> customers_;
};

}  // namespace

void _namePaymentSales(Db& db, long long ledgerId, const Json& saleUuids) {
    db.exec("UPDATE customer_ledger SET sale_uuids = ? WHERE id = ?", {jsonText(saleUuids), ledgerId});
}

Json _namedSales(Db& db, long long ledgerId) {
    const std::optional<Row> payment = db.row("SELECT id, sale_uuids FROM customer_ledger WHERE id = ?", {ledgerId});
    return payment ? namesOf(db, *payment) : Json::array();
}

SpreadPlace _spreadPlace(const Row& payment) {
    const auto kept = payment.find("spread_event_uuid");
    if (kept != payment.end() && kept->is_string())
        return {jsonString(payment.at("spread_order_time")), kept->get<std::string>()};
    return {jsonString(payment.at("version_order_time")), jsonString(payment.at("version_event_uuid"))};
}

void _keepSpreadPlace(Db& db, long long ledgerId, const std::optional<SpreadPlace>& place) {
    db.exec("UPDATE customer_ledger SET spread_order_time = ?, spread_event_uuid = ? WHERE id = ?",
            {place ? Json(place->orderTime) : Json(nullptr), place ? Json(place->eventId) : Json(nullptr), ledgerId});
}

void _allocateNewPayment(Db& db, long long ledgerId, long long customerId, double amount,
                         const std::vector<long long>& saleIds, const std::string& timeText) {
    // Last in the order of time, it takes what the payments before it left.
    static const std::string outstanding =
        "SELECT " + kSaleOutstanding + " FROM sales s WHERE s.id = ? AND s.customer_id = ?";
    double remaining = amount;
    for (const long long saleId : saleIds) {
        if (!(remaining > kTolerance)) break;
        const Json open = db.value(outstanding, {saleId, customerId});
        if (open.is_null() || !(jsonDouble(open) > kTolerance)) continue;
        const double part = remaining >= jsonDouble(open) ? jsonDouble(open) : remaining;
        db.exec(kInsertAllocation, {ledgerId, customerId, saleId, part, timeText});
        remaining -= part;
    }
}

bool _nameSaleAgain(Db& db, long long ledgerId, const std::string& saleUuid) {
    const std::optional<Row> payment =
        db.row("SELECT id, sale_uuids FROM customer_ledger WHERE id = ? AND entry_type = 'payment'", {ledgerId});
    if (!payment || !payment->at("sale_uuids").is_null()) return false;
    Json names = namesOf(db, *payment);
    names.push_back(saleUuid);
    _namePaymentSales(db, ledgerId, names);
    return true;
}

void _allocateHeardPayment(Db& db, long long ledgerId, long long customerId, double amount, const Json& saleUuids,
                           const std::vector<long long>& saleIds, const std::string& timeText) {
    _namePaymentSales(db, ledgerId, saleUuids);
    // When every payment allocated to its sales comes before it, those and every payment after it
    // keep what they hold (one that names its sales and holds none of them had nothing left, or
    // found nothing left there): it takes what is left, as a new payment does.
    const OrderKey key = orderKeyOf(*db.row("SELECT id, version_order_time, version_event_uuid, spread_order_time, "
                                            "spread_event_uuid, created_at, event_uuid FROM customer_ledger WHERE id = ?",
                                            {ledgerId}));
    bool last = true;
    if (!saleIds.empty()) {
        Params params{ledgerId};
        params.insert(params.end(), saleIds.begin(), saleIds.end());
        for (const Row& other : db.rows("SELECT DISTINCT l.id, l.version_order_time, l.version_event_uuid, "
                                        "l.spread_order_time, l.spread_event_uuid, l.created_at, l.event_uuid "
                                        "FROM customer_payment_allocations a "
                                        "JOIN customer_ledger l ON l.id = a.ledger_id WHERE a.ledger_id <> ? "
                                        "AND a.sale_id IN (" +
                                            placeholders(saleIds.size()) + ")",
                                        params)) {
            if (orderKeyOf(other) > key) last = false;
        }
    }
    if (last) return _allocateNewPayment(db, ledgerId, customerId, amount, saleIds, timeText);
    _settleAllocations(db, {.payments = {ledgerId}});
}

std::vector<long long> _paymentsOnSale(Db& db, long long saleId) {
    std::vector<long long> out;
    for (const Row& row : db.rows("SELECT DISTINCT l.* FROM customer_payment_allocations a JOIN customer_ledger l "
                                  "ON l.id = a.ledger_id WHERE a.sale_id = ? ORDER BY l.id",
                                  {saleId})) {
        namesOf(db, row);
        out.push_back(jsonInt(row.at("id")));
    }
    return out;
}

void _settleAllocations(Db& db, const ChangedAllocations& changed) {
    // Everything connected with what changed: the payments allocated to a sale or naming it, the
    // sales a payment names or is allocated to, and so on. Whatever lies outside is spread as it
    // was, untouched by these.
    std::vector<long long> salesToSee = changed.sales;
    std::vector<long long> paymentsToSee = changed.payments;
    std::set<long long> seenSales;
    std::set<long long> seenPayments;
    std::unordered_map<std::string, Sale> sales;  // by sync id
    std::vector<Payment> payments;
    NamingPayments naming(db);
    const std::string saleSql =
        "SELECT s.id, s.sync_uuid, s.customer_id, " + kSaleOwed + " AS owed FROM sales s WHERE s.id = ?";
    while (!salesToSee.empty() || !paymentsToSee.empty()) {
        while (!salesToSee.empty()) {
            const long long saleId = salesToSee.back();
            salesToSee.pop_back();
            if (!seenSales.insert(saleId).second) continue;
            for (const Row& row :
                 db.rows("SELECT DISTINCT ledger_id FROM customer_payment_allocations WHERE sale_id = ?", {saleId}))
                paymentsToSee.push_back(jsonInt(row.at("ledger_id")));
            const std::optional<Row> sale = db.row(saleSql, {saleId});
            if (!sale || !sale->at("sync_uuid").is_string()) continue;
            const std::string uuid = jsonString(sale->at("sync_uuid"));
            if (sale->at("customer_id").is_null()) {
                sales[uuid] = {.id = saleId, .left = 0};
                continue;
            }
            sales[uuid] = {
                .id = saleId, .customerId = jsonInt(sale->at("customer_id")), .left = jsonDouble(sale->at("owed"))};
            // Only payments name sales.
            for (const long long payment : naming.of(jsonInt(sale->at("customer_id")), uuid))
                paymentsToSee.push_back(payment);
        }
        while (!paymentsToSee.empty()) {
            const long long paymentId = paymentsToSee.back();
            paymentsToSee.pop_back();
            if (!seenPayments.insert(paymentId).second) continue;
            const std::optional<Row> row =
                db.row("SELECT * FROM customer_ledger WHERE id = ? AND entry_type = 'payment'", {paymentId});
            if (!row) continue;
            Payment payment{.id = paymentId,
                            .customerId = jsonInt(row->at("customer_id")),
                            .amount = jsonDouble(row->at("credit")),
                            .createdAt = jsonString(row->at("created_at")),
                            .names = uuidList(namesOf(db, *row)),
                            .order = orderKeyOf(*row)};
            for (const std::string& uuid : payment.names) {
                const Json saleId = db.value("SELECT id FROM sales WHERE sync_uuid = ?", {uuid});
                if (!saleId.is_null()) salesToSee.push_back(jsonInt(saleId));
            }
            for (const Row& allocated :
                 db.rows("SELECT sale_id FROM customer_payment_allocations WHERE ledger_id = ?", {paymentId}))
                salesToSee.push_back(jsonInt(allocated.at("sale_id")));
            payments.push_back(std::move(payment));
        }
    }
    if (payments.empty()) return;

    std::sort(payments.begin(), payments.end(), [](const Payment& x, const Payment& y) { return x.order < y.order; });
    // (payment, sale): amount, and the pairs in the order they were given (new rows go in that
    // order, which the payment's edit reads its sales back in).
    std::map<std::pair<long long, long long>, double> wanted;
    std::vector<std::pair<long long, long long>> givenOrder;
    for (const Payment& payment : payments) {
        double remaining = payment.amount;
        for (const std::string& uuid : payment.names) {
            if (!(remaining > kTolerance)) break;
            const auto found = sales.find(uuid);
            if (found == sales.end()) continue;
            Sale& sale = found->second;
            if (sale.customerId != payment.customerId || !(sale.left > kTolerance)) continue;
            const double part = remaining >= sale.left ? sale.left : remaining;
            if (wanted.try_emplace({payment.id, sale.id}, 0).second) givenOrder.emplace_back(payment.id, sale.id);
            wanted[{payment.id, sale.id}] += part;
            sale.left -= part;
            remaining -= part;
        }
    }

    // Only what differs is written.
    Params ids;
    for (const Payment& payment : payments) ids.push_back(payment.id);
    for (const Row& row : db.rows("SELECT id, ledger_id, sale_id, amount FROM customer_payment_allocations "
                                  "WHERE ledger_id IN (" +
                                      placeholders(ids.size()) + ") ORDER BY id",
                                  ids)) {
        const auto found = wanted.find({jsonInt(row.at("ledger_id")), jsonInt(row.at("sale_id"))});
        if (found == wanted.end()) {
            db.exec("DELETE FROM customer_payment_allocations WHERE id = ?", {row.at("id")});
            continue;
        }
        if (jsonDouble(row.at("amount")) != found->second)
            db.exec("UPDATE customer_payment_allocations SET amount = ? WHERE id = ?", {found->second, row.at("id")});
        wanted.erase(found);
    }
    for (const auto& key : givenOrder) {
        const auto left = wanted.find(key);
        if (left == wanted.end()) continue;
        const auto payment =
            std::find_if(payments.begin(), payments.end(), [&](const Payment& p) { return p.id == key.first; });
        db.exec(kInsertAllocation, {key.first, payment->customerId, key.second, left->second, payment->createdAt});
    }
}

}  // namespace tpos
