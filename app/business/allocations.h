#pragma once
// How a customer's payments are spread over her sales, the same on every computer whatever order
// they heard of them in. A payment's version names the sales it is for (customer_ledger.sale_uuids:
// their sync ids, in order, those not here included); a payment stored before names were kept
// names the sales it is allocated to, and keeps them from the first time it is spread again.
//
// The allocations follow from the payments and the sales alone: the payments, in the shop's order
// of time (their place: the order time, then the event id, of the version that last changed their
// amount or the sales they name; those without come first, by their time and posting), each give the sales they name that are still their customer's, in order, what
// each still owes after the payments before them, never more than they have; the rest stays
// unallocated. What a sale owes is queries/query_parts.h's kSaleOwed: its returns count.
//
// Each helper runs inside the calling operation's transaction.
#include <optional>
#include <string>
#include <vector>

#include "business/business_frame.h"

namespace tpos {

// A payment just posted here comes after every payment this computer holds in the shop's order
// of time: it takes, over the sales it names (this computer's ids of those here, in its order; the
// caller keeps their sync ids with it), what each still owes. Sales of other customers are passed
// over.
void _allocateNewPayment(Db& db, long long ledgerId, long long customerId, double amount,
                         const std::vector<long long>& saleIds, const std::string& timeText);

// A payment heard from another computer, just posted here (its version kept) and named: where every
// payment allocated to the sales it names comes before it in the order of time, it takes what its
// sales still owe, as a new payment does; else every payment it touches is spread again. saleIds:
// this computer's ids of the sales it names, in order.
void _allocateHeardPayment(Db& db, long long ledgerId, long long customerId, double amount, const Json& saleUuids,
                           const std::vector<long long>& saleIds, const std::string& timeText);

// Keeps the sales a payment's version names (their sync ids, in order; a list).
void _namePaymentSales(Db& db, long long ledgerId, const Json& saleUuids);
// The sales a stored payment names (their sync ids, in order; a list); one stored before names
// were kept names those it is allocated to, and keeps them from now on.
Json _namedSales(Db& db, long long ledgerId);

// A payment's place in the shop's order of time: the order time and event id of the version that
// last changed its amount or the sales it names. A correction that changes neither keeps the place
// it found, so it moves no allocation. Both empty: a payment of an earlier release, which carries
// no order time and stands before the others.
struct SpreadPlace {
    std::string orderTime;
    std::string eventId;
    bool operator==(const SpreadPlace&) const = default;
};
// The place of a stored payment: the one it keeps, else its version's.
SpreadPlace _spreadPlace(const Row& payment);
// Keeps a payment's place apart from its version (none: its version places it).
void _keepSpreadPlace(Db& db, long long ledgerId, const std::optional<SpreadPlace>& place);

// What changed: sales (their total, paid amount, customer or returns; a sale new here, or gone)
// and payments (their amount, order or the sales they name; a payment new here).
struct ChangedAllocations {
    std::vector<long long> sales;
    std::vector<long long> payments;
};
// Spreads again every payment that these are connected with (through the sales the payments name
// or are allocated to): only their allocations that differ are written.
void _settleAllocations(Db& db, const ChangedAllocations& changed);

// A payment that keeps no names (stored before names were kept), allocated to a sale when it was
// deleted, names it again after the sales it is allocated to: true when it did.
bool _nameSaleAgain(Db& db, long long ledgerId, const std::string& saleUuid);

// Before a sale's allocations go with it: each payment allocated to it keeps the sales it names
// (a payment stored before names were kept takes those it is allocated to). Returns the payments.
std::vector<long long> _paymentsOnSale(Db& db, long long saleId);

}  // namespace tpos
