#include "business/allocations.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "queries/query_parts.h"

namespace tpos {
namespace {

constexpr const char* kInsertAllocation =
    "INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
    "VALUES (?, ?, ?, ?, ?)";

// The sales a stored payment names: those it keeps, else (a payment stored before names were
// kept) those it is allocated to, in the order they were allocated, which it keeps from now on.
Json namesOf(Db& db, const Row& payment) {
    const Json& kept = payment.at("sale_uuids");
    Json names = Json::array();
    if (kept.is_string()) {
        for (const std::string& uuid : namedSaleIds(kept.get<std::string>())) names.push_back(uuid);
        return names;
    }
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
                for (const std::string& uuid : namedSaleIds(jsonString(row.at("sale_uuids"))))
                    (*customer.byName)[uuid].push_back(jsonInt(row.at("id")));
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

// A sale as a settling reads it: its sync id and customer (none: gone, or no customer's), what it
// owes, and the payments allocated to it with what each gives.
struct SaleFacts {
    std::optional<std::string> uuid;
    std::optional<long long> customerId;
    double owed = 0;
    std::vector<std::pair<long long, double>> allocations;
};

// What a settling reads, each row once.
class Settling {
public:
    explicit Settling(Db& db) : db_(db), naming_(db) {}

    // The payment's row; none when it is no payment (any more).
    const Row* payment(long long id) {
        auto [it, fresh] = payments_.try_emplace(id);
        if (fresh) it->second = db_.row("SELECT * FROM customer_ledger WHERE id = ? AND entry_type = 'payment'", {id});
        return it->second ? &*it->second : nullptr;
    }

    const SaleFacts& sale(long long id) {
        auto [it, fresh] = sales_.try_emplace(id);
        if (!fresh) return it->second;
        SaleFacts& facts = it->second;
        static const std::string sql =
            "SELECT s.sync_uuid, s.customer_id, " + kSaleOwed + " AS owed FROM sales s WHERE s.id = ?";
        if (const std::optional<Row> row = db_.row(sql, {id})) {
            if (row->at("sync_uuid").is_string()) facts.uuid = jsonString(row->at("sync_uuid"));
            if (!row->at("customer_id").is_null()) facts.customerId = jsonInt(row->at("customer_id"));
            facts.owed = jsonDouble(row->at("owed"));
        }
        db_.forEach("SELECT ledger_id, amount FROM customer_payment_allocations WHERE sale_id = ?", {id},
                    [&facts](SQLite::Statement& st) {
                        facts.allocations.emplace_back(st.getColumn(0).getInt64(), st.getColumn(1).getDouble());
                    });
        return facts;
    }

    // The payments allocated to the sale or naming it.
    const std::vector<long long>& paymentsOf(long long saleId) {
        auto [it, fresh] = paymentsOfSale_.try_emplace(saleId);
        if (!fresh) return it->second;
        const SaleFacts& facts = sale(saleId);
        for (const auto& [ledger, amount] : facts.allocations) it->second.push_back(ledger);
        if (facts.uuid && facts.customerId) {
            for (const long long named : naming_.of(*facts.customerId, *facts.uuid)) it->second.push_back(named);
        }
        return it->second;
    }

    // The sync ids of the sales the payment names, in order (it is a payment).
    const std::vector<std::string>& names(long long paymentId) {
        auto [it, fresh] = names_.try_emplace(paymentId);
        if (fresh) {
            for (const Json& uuid : namesOf(db_, *payment(paymentId))) it->second.push_back(uuid.get<std::string>());
        }
        return it->second;
    }

    // The sales here the payment names (their ids, in its order) and those it is allocated to.
    std::vector<long long> salesOf(long long paymentId) {
        auto [it, fresh] = salesOfPayment_.try_emplace(paymentId);
        if (!fresh) return it->second;
        if (payment(paymentId) == nullptr) return {};
        std::vector<long long> out;
        for (const std::string& uuid : names(paymentId)) {
            const Json saleId = db_.value("SELECT id FROM sales WHERE sync_uuid = ?", {uuid});
            if (!saleId.is_null()) out.push_back(jsonInt(saleId));
        }
        db_.forEach("SELECT sale_id FROM customer_payment_allocations WHERE ledger_id = ?", {paymentId},
                    [&out](SQLite::Statement& st) { out.push_back(st.getColumn(0).getInt64()); });
        it->second = out;
        return out;
    }

private:
    Db& db_;
    NamingPayments naming_;
    std::unordered_map<long long, std::optional<Row>> payments_;
    std::unordered_map<long long, SaleFacts> sales_;
    std::unordered_map<long long, std::vector<std::string>> names_;
    std::unordered_map<long long, std::vector<long long>> salesOfPayment_;
    std::unordered_map<long long, std::vector<long long>> paymentsOfSale_;
};

}  // namespace

void _namePaymentSales(Db& db, long long ledgerId, const Json& saleUuids) {
    db.exec("UPDATE customer_ledger SET sale_uuids = ? WHERE id = ?", {jsonText(saleUuids), ledgerId});
}

Json _namedSales(Db& db, long long ledgerId) {
    const std::optional<Row> payment = db.row("SELECT id, sale_uuids FROM customer_ledger WHERE id = ?", {ledgerId});
    return payment ? namesOf(db, *payment) : Json::array();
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
    const SpreadOrder key = spreadOrderOf(*db.row("SELECT id, version_order_time, version_event_uuid, spread_order_time, "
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
            if (spreadOrderOf(other) > key) last = false;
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
    Settling settling(db);
    // The payments the change touches: those on a sale that changed; a payment that changed, and
    // those sharing a sale with it (its place may have moved past them).
    std::vector<long long> touched;
    for (const long long sale : changed.sales) {
        for (const long long payment : settling.paymentsOf(sale)) touched.push_back(payment);
    }
    for (const long long payment : changed.payments) {
        touched.push_back(payment);
        for (const long long sale : settling.salesOf(payment)) {
            for (const long long other : settling.paymentsOf(sale)) touched.push_back(other);
        }
    }
    // Each customer's payments spread again from the earliest of hers they touch: those before it
    // give what they gave.
    std::unordered_map<long long, SpreadOrder> from;
    for (const long long id : touched) {
        const Row* row = settling.payment(id);
        if (row == nullptr) continue;
        const SpreadOrder order = spreadOrderOf(*row);
        const auto [it, fresh] = from.try_emplace(jsonInt(row->at("customer_id")), order);
        if (!fresh && order < it->second) it->second = order;
    }
    const auto follows = [&from](const Row& row) {
        const auto it = from.find(jsonInt(row.at("customer_id")));
        return it != from.end() && !(spreadOrderOf(row) < it->second);
    };
    // From them, the payments that follow and the sales that connect them.
    std::set<long long> spread;
    std::set<long long> reached;
    std::vector<long long> toSee = touched;
    while (!toSee.empty()) {
        const long long id = toSee.back();
        toSee.pop_back();
        const Row* row = settling.payment(id);
        if (row == nullptr || !follows(*row) || !spread.insert(id).second) continue;
        for (const long long sale : settling.salesOf(id)) {
            if (!reached.insert(sale).second) continue;
            for (const long long other : settling.paymentsOf(sale)) {
                if (!spread.contains(other)) toSee.push_back(other);
            }
        }
    }
    if (spread.empty()) return;

    std::vector<SpreadPayment> payments;
    for (const long long id : spread) {
        const Row& row = *settling.payment(id);
        payments.push_back({.id = id,
                            .customerId = jsonInt(row.at("customer_id")),
                            .amount = jsonDouble(row.at("credit")),
                            .createdAt = jsonString(row.at("created_at")),
                            .names = settling.names(id),
                            .order = spreadOrderOf(row)});
    }
    // A sale takes from these what the payments before them left, taken away in their order as
    // a spreading of all her payments takes it, to the bit.
    std::unordered_map<std::string, SpreadSale> sales;
    for (const long long id : reached) {
        const SaleFacts& facts = settling.sale(id);
        if (!facts.uuid) continue;
        std::vector<std::pair<SpreadOrder, double>> before;
        for (const auto& [ledger, amount] : facts.allocations) {
            if (spread.contains(ledger)) continue;
            // A row of no payment is none of the spreading's.
            const Row* row = settling.payment(ledger);
            if (row != nullptr) before.emplace_back(spreadOrderOf(*row), amount);
        }
        std::sort(before.begin(), before.end());
        double left = facts.owed;
        for (const auto& [order, amount] : before) left -= amount;
        sales[*facts.uuid] = {.id = id, .customerId = facts.customerId, .left = left};
    }
    std::vector<HeldAllocation> held;
    const std::vector<long long> ids(spread.begin(), spread.end());
    constexpr size_t kChunk = 500;
    for (size_t at = 0; at < ids.size(); at += kChunk) {
        const size_t n = std::min(kChunk, ids.size() - at);
        db.forEach("SELECT id, ledger_id, sale_id, amount FROM customer_payment_allocations WHERE ledger_id IN (" +
                       placeholders(n) + ")",
                   Params(ids.begin() + static_cast<std::ptrdiff_t>(at),
                          ids.begin() + static_cast<std::ptrdiff_t>(at + n)),
                   [&held](SQLite::Statement& st) {
                       held.push_back({.id = st.getColumn(0).getInt64(),
                                       .ledgerId = st.getColumn(1).getInt64(),
                                       .saleId = st.getColumn(2).getInt64(),
                                       .amount = st.getColumn(3).getDouble()});
                   });
    }
    std::sort(held.begin(), held.end(), [](const HeldAllocation& x, const HeldAllocation& y) { return x.id < y.id; });
    spreadPayments(db, std::move(payments), std::move(sales), held);
}

}  // namespace tpos
