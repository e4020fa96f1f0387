#pragma once
// A party's ledger sum in constant time. The running balance of a new ledger row starts from the
// sum over all the party's rows (debit minus credit for a customer, credit minus debit for a
// supplier), a sum that grows with every credit sale. The connection keeps each party's sum once
// read, and triggers of its own keep it current: a row added after all the others adds its
// amount, exactly as SUM would add it last; anything else (a row dated before others, a deleted
// or changed row) drops the kept sum, and the next read sums the ledger again. The kept sums
// live in the connection's temporary schema: nothing of the file changes, and a change made
// through another connection drops them all.
#include "database/sql.h"

namespace tpos {

enum class LedgerSide { Customer, Supplier };

// Creates the connection's kept sums and their triggers, when the ledgers exist (after the
// schema is created or upgraded, outside a transaction).
void installLedgerSums(Db& db);

// The party's ledger sum, bit for bit what
//   SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?
// (or the supplier's, credit - debit) gives at this moment.
double ledgerSum(Db& db, LedgerSide side, long long partyId);

}  // namespace tpos
