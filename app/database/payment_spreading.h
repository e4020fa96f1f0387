#pragma once
// The rule by which a customer's payments are spread over her sales (business/allocations.h says
// when it runs), here so that an upgrade and a restore can spread a whole shop by it: the payments,
// in the shop's order of time (their place), each give the sales they name that are still their
// customer's, in order, what each still owes after the payments before them, never more than they
// have; the rest stays unallocated.
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "database/sql.h"

namespace tpos {

// What the sale aliased "s" owes before payments are allocated to it: its total − paid − what its
// returns credited (each return's total less its refund), to the cent, never below 0. To the cent,
// so that returns summed in another order (rows differ from one computer to another) owe the same.
inline const std::string kSaleOwed =
    "MAX(0, ROUND(s.total - s.paid - COALESCE((SELECT SUM(r.total - r.refund_amount) FROM sale_returns r "
    "WHERE r.sale_id = s.id), 0), 2))";

// A payment's place in the shop's order of time: the order time and event id of the version that
// last changed its amount or the sales it names. A correction that changes neither keeps the place
// it found, so it moves no allocation. Both empty: a payment of an earlier release, which carries
// no order time and stands before the others.
struct SpreadPlace {
    std::string orderTime;
    std::string eventId;
    bool operator==(const SpreadPlace&) const = default;
};
// The place of a stored payment (its row, or the columns of it named alike): the one it keeps,
// else its version's.
SpreadPlace _spreadPlace(const Row& payment);

// A payment's order among the payments: its place, then its time and posting, alike on every
// computer; the row id only between two payments of an earlier release posted here.
using SpreadOrder = std::tuple<std::string, std::string, std::string, std::string, long long>;
SpreadOrder spreadOrderOf(const Row& payment);

// The sync ids a payment's kept names hold (the text of customer_ledger.sale_uuids), in order.
std::vector<std::string> namedSaleIds(const std::string& keptText);

// A payment as the spreading sees it.
struct SpreadPayment {
    long long id = 0;
    long long customerId = 0;
    double amount = 0;
    std::string createdAt;
    std::vector<std::string> names;  // sync ids
    SpreadOrder order;
};
// A sale as the spreading sees it: its customer (none: it takes nothing) and what is left of what
// it owes for these payments.
struct SpreadSale {
    long long id = 0;
    std::optional<long long> customerId;
    double left = 0;
};
// An allocation row as stored.
struct HeldAllocation {
    long long id = 0;
    long long ledgerId = 0;
    long long saleId = 0;
    double amount = 0;
};

// The payments, in their order, each give the sales they name (by sync id, in sales) what is left;
// of the allocations held of these payments (all of them, in id order), only those that differ are
// written. Inside the caller's transaction.
void spreadPayments(Db& db, std::vector<SpreadPayment> payments, std::unordered_map<std::string, SpreadSale> sales,
                    const std::vector<HeldAllocation>& held);

// Every customer's payments spread once by the rule, in one pass over the shop's payments, sales
// and allocations; a payment stored before names were kept names the sales it is allocated to
// from now on. Writes only allocation rows that differ (and those names), nothing for the other
// computers.
void spreadEveryPayment(Db& db);

}  // namespace tpos
