/*
 * Works out from scratch which sales each customer payment covers, then changes the stored
 * allocation rows only where they differ from that result. The whole-shop pass loads sales with
 * what they owe, the held allocations and the payments, gives payments without kept names the
 * names their allocations imply, and passes everything to the spreading step. That step sorts the
 * payments by their place in time and lets each draw down a shared balance per sale, so an earlier
 * payment leaves less for a later one. Nothing here opens a transaction.
 */
#include "database/payment_spreading.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/money.h"

namespace tpos {
namespace {

constexpr const char* kInsertAllocation =
    "INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
    "VALUES (?, ?, ?, ?, ?)";

// A missing column, a null and a value that is not text all read as empty, which sorts before any
// order time.
std::string textOf(const Row& row, const char* column) {
    const auto it = row.find(column);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The kept event id alone decides which pair is read; time and id come from the same pair, never
// one from each.
SpreadPlace _spreadPlace(const Row& payment) {
    const auto kept = payment.find("spread_event_uuid");
    if (kept != payment.end() && kept->is_string()) return {textOf(payment, "spread_order_time"), *kept};
    return {textOf(payment, "version_order_time"), textOf(payment, "version_event_uuid")};
}

// The row must carry "id"; the text columns may be missing and then count as empty.
SpreadOrder spreadOrderOf(const Row& payment) {
    SpreadPlace place = _spreadPlace(payment);
    return {std::move(place.orderTime), std::move(place.eventId), textOf(payment, "created_at"),
            textOf(payment, "event_uuid"), jsonInt(payment.at("id"))};
}

// Text that does not parse, or is no array, gives no names instead of throwing, and elements that
// are not text are passed over.
std::vector<std::string> namedSaleIds(const std::string& keptText) {
    std::vector<std::string> out;
    const Json list = Json::parse(keptText, nullptr, false);
    if (!list.is_array()) return out;
    for (const Json& uuid : list) {
        if (uuid.is_string()) out.push_back(uuid.get<std::string>());
    }
    return out;
}

// Payments and sales come by value because they are used up: one is sorted, the other's balances
// fall. Say sale A owes 60 and B owes 70. A first payment of 100 naming A, B gives 60 and 40,
// leaving 30 on B; a second of 50 naming B gives 30 and keeps 20 unallocated. A held row left out
// of the list would be inserted again.
void spreadPayments(Db& db, std::vector<SpreadPayment> payments, std::unordered_map<std::string, SpreadSale> sales,
                    const std::vector<HeldAllocation>& held) {
    std::sort(payments.begin(), payments.end(),
              [](const SpreadPayment& x, const SpreadPayment& y) { return x.order < y.order; });
    // (payment, sale): amount, and the pairs in the order they were given (new rows go in that
    // order, which the payment's edit reads its sales back in).
    std::map<std::pair<long long, long long>, double> wanted;
    std::vector<std::pair<long long, long long>> givenOrder;
    std::unordered_map<long long, const SpreadPayment*> byId;
    for (const SpreadPayment& payment : payments) {
        // The pointers stay good because the vector is neither sorted nor resized after this.
        byId.emplace(payment.id, &payment);
        double remaining = payment.amount;
        for (const std::string& uuid : payment.names) {
            if (!(remaining > kTolerance)) break;
            const auto found = sales.find(uuid);
            if (found == sales.end()) continue;
            SpreadSale& sale = found->second;
            // A sale without a customer never equals the payment's, so it is skipped too; the
            // money stays for the next name.
            if (sale.customerId != payment.customerId || !(sale.left > kTolerance)) continue;
            // Taking exactly what is left brings the sale to 0 with no rounding residue.
            const double part = remaining >= sale.left ? sale.left : remaining;
            if (wanted.try_emplace({payment.id, sale.id}, 0).second) givenOrder.emplace_back(payment.id, sale.id);
            wanted[{payment.id, sale.id}] += part;
            sale.left -= part;
            remaining -= part;
        }
    }

    // Only what differs is written.
    for (const HeldAllocation& row : held) {
        // A held pair that is no longer wanted is deleted, as when its sale has passed to another
        // customer.
        const auto found = wanted.find({row.ledgerId, row.saleId});
        if (found == wanted.end()) {
            db.exec("DELETE FROM customer_payment_allocations WHERE id = ?", {row.id});
            continue;
        }
        if (row.amount != found->second)
            db.exec("UPDATE customer_payment_allocations SET amount = ? WHERE id = ?", {found->second, row.id});
        // Once matched, the pair is removed: a second held row of it is then deleted above, and
        // what remains has no row yet.
        wanted.erase(found);
    }
    // The map runs by ids, so the order of insertion has to come from this list.
    for (const auto& key : givenOrder) {
        const auto left = wanted.find(key);
        if (left == wanted.end()) continue;
        const SpreadPayment& payment = *byId.at(key.first);
        db.exec(kInsertAllocation, {key.first, payment.customerId, key.second, left->second, payment.createdAt});
    }
}

void spreadEveryPayment(Db& db) {
    std::unordered_map<std::string, SpreadSale> sales;
    // What is owed here ignores existing allocations, since all of them are worked out anew.
    db.forEach("SELECT s.id, s.sync_uuid, s.customer_id, " + kSaleOwed +
                   " FROM sales s WHERE s.sync_uuid IS NOT NULL AND s.customer_id IS NOT NULL",
               {}, [&sales](SQLite::Statement& st) {
                   sales[st.getColumn(1).getString()] = {.id = st.getColumn(0).getInt64(),
                                                         .customerId = st.getColumn(2).getInt64(),
                                                         .left = st.getColumn(3).getDouble()};
               });
    // Only allocations of payment entries are loaded, so those of other ledger entries are never
    // touched.
    std::vector<HeldAllocation> held;
    db.forEach("SELECT a.id, a.ledger_id, a.sale_id, a.amount FROM customer_payment_allocations a "
               "JOIN customer_ledger l ON l.id = a.ledger_id WHERE l.entry_type = 'payment' ORDER BY a.id",
               {},
               [&held](SQLite::Statement& st) {
                   held.push_back({.id = st.getColumn(0).getInt64(),
                                   .ledgerId = st.getColumn(1).getInt64(),
                                   .saleId = st.getColumn(2).getInt64(),
                                   .amount = st.getColumn(3).getDouble()});
               });
    // A payment stored before names were kept names the sales it is allocated to, in that order.
    std::unordered_map<long long, Json> allocatedTo;
    db.forEach("SELECT a.ledger_id, s.sync_uuid FROM customer_payment_allocations a JOIN sales s ON s.id = a.sale_id "
               "JOIN customer_ledger l ON l.id = a.ledger_id WHERE l.entry_type = 'payment' AND l.sale_uuids IS NULL "
               "AND s.sync_uuid IS NOT NULL "
               "ORDER BY a.id",
               {}, [&allocatedTo](SQLite::Statement& st) {
                   Json& names = allocatedTo.try_emplace(st.getColumn(0).getInt64(), Json::array()).first->second;
                   const std::string uuid = st.getColumn(1).getString();
                   if (std::find(names.begin(), names.end(), uuid) == names.end()) names.push_back(uuid);
               });
    std::vector<SpreadPayment> payments;
    // Positions, not pointers: the vector may move its elements as it grows.
    std::vector<size_t> unnamed;
    db.forEach("SELECT id, customer_id, credit, created_at, event_uuid, version_order_time, version_event_uuid, "
               "spread_order_time, spread_event_uuid, sale_uuids FROM customer_ledger WHERE entry_type = 'payment'",
               {}, [&](SQLite::Statement& st) {
                   const auto text = [&st](int column) {
                       return st.getColumn(column).isText() ? st.getColumn(column).getString() : std::string();
                   };
                   // Its place as _spreadPlace reads it: the one it keeps, else its version's.
                   const bool kept = st.getColumn(8).isText();
                   const long long id = st.getColumn(0).getInt64();
                   SpreadPayment& payment = payments.emplace_back(
                       SpreadPayment{.id = id,
                                     .customerId = st.getColumn(1).getInt64(),
                                     .amount = st.getColumn(2).getDouble(),
                                     .createdAt = text(3),
                                     .order = {text(kept ? 7 : 5), text(kept ? 8 : 6), text(3), text(4), id}});
                   if (st.getColumn(9).isText()) {
                       payment.names = namedSaleIds(text(9));
                   } else {
                       unnamed.push_back(payments.size() - 1);
                   }
               });
    // Runs after the ledger has been read through, so no row is updated under the open query. A
    // payment with no allocations gets an empty list, and later passes then read it as naming no
    // sale.
    for (const size_t at : unnamed) {
        SpreadPayment& payment = payments[at];
        const auto allocated = allocatedTo.find(payment.id);
        const Json names = allocated == allocatedTo.end() ? Json::array() : allocated->second;
        for (const Json& uuid : names) payment.names.push_back(uuid.get<std::string>());
        db.exec("UPDATE customer_ledger SET sale_uuids = ? WHERE id = ?", {jsonText(names), payment.id});
    }
    spreadPayments(db, std::move(payments), std::move(sales), held);
}

}  // namespace tpos
