#pragma once
// Reads of the customers' and suppliers' accounts: whole ledgers, statements over a range of
// days with their totals, a customer's sales with what is still owed, a payment's allocations,
// and the title a ledger row is shown under.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos {

// Which account a statement reads; each names one fixed table and party column.
enum class PartyLedger { Customer, Supplier };

// Every ledger row of the party, newest first (then highest id), each with running_balance: the
// party's balance after the row, summed on read over its rows up to it in created_at, then id
// order (debit − credit for a customer, credit − debit for a supplier), to two decimals. Unlike
// the stored balance_after, it stays right after an earlier row is corrected or removed. A
// customer's payment spread over sales has shown_note beside its note: the sales' numbers, from its
// allocations, then the payer's own note, alike on every computer (the note stored names the
// sales by this computer's row ids, and only where the payment was taken).
std::vector<Row> customerLedger(Db& db, long long customerId);
std::vector<Row> supplierLedger(Db& db, long long supplierId);

// {entries (the newest 300 rows by id), debit, credit, count (over every row in range)}. from
// counts from 00:00:00 of its day, to up to 23:59:59 of its day; none leaves that end open. Each
// entry has its running_balance as in the whole ledger, earlier rows outside the list included,
// and a customer's linked payment its shown_note, as customerLedger gives it.
Json partyStatement(Db& db, PartyLedger ledger, std::optional<TimePoint> from, long long partyId,
                    std::optional<TimePoint> to);

// The customer's sales that are not cancelled, newest first, each with outstanding (what it
// owes, its returns counted, less its allocations: queries/query_parts.h); with unpaidOnly only
// those still owing more than 0.000001.
std::vector<Row> customerSales(Db& db, long long customerId, bool unpaidOnly = false);

// The allocations of one customer payment (its ledger row id), each with its sale's invoice_no.
std::vector<Row> paymentAllocations(Db& db, long long ledgerId);

// The title of a ledger row ("فاتورة بيع رقم 1024", "دفعة", "حركة يدوية: ...").
std::string ledgerEntryTitle(const Json& row);

}  // namespace tpos
