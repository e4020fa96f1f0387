/*
 * Books debits and credits on customer and supplier accounts and keeps the party row's balance in
 * step with the ledger. One shared routine serves both sides: a Ledger bundles the side and its
 * SQL, and the public wrappers choose the Ledger and say which of debit and credit raises the
 * balance. An entry sums the ledger, appends a row carrying the new balance and copies that
 * balance to the party; a recalculation only sums and copies. No transaction is opened here, so
 * the caller's must cover both writes.
 */
#include "business/party_ledgers.h"

#include "database/ledger_sums.h"

namespace tpos {
namespace {

// The fixed statements of one ledger. A customer's balance counts debit minus credit, a
// supplier's credit minus debit.
struct Ledger {
    LedgerSide side;
    const char* insert;
    const char* setBalanceAndTime;
    const char* setBalance;
};

const Ledger customerLedger{
    LedgerSide::Customer,
    "INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, credit, "
    "balance_after, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "UPDATE customers SET balance = ?, updated_at = ? WHERE id = ?",
    "UPDATE customers SET balance = ? WHERE id = ?",
};

const Ledger supplierLedger{
    LedgerSide::Supplier,
    "INSERT INTO supplier_ledger (supplier_id, entry_type, reference_type, reference_id, reference_no, debit, credit, "
    "balance_after, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "UPDATE suppliers SET balance = ?, updated_at = ? WHERE id = ?",
    "UPDATE suppliers SET balance = ? WHERE id = ?",
};

// Takes the amounts twice: debit and credit go into the row as given, raises and lowers drive the
// balance. That keeps the sign rule of each side in the wrappers.
long long entry(Db& db, const Ledger& ledger, long long partyId, const std::string& entryType, long long referenceId,
                const std::string& referenceNo, double debit, double credit, double raises, double lowers,
                const std::string& timeText, const OptionalText& note, const char* overflowMessage) {
    // Summed before the insert below, so the new row is not counted twice.
    const double before = ledgerSum(db, ledger.side, partyId);
    // Added, then taken away: the other grouping can land on the other side of a half cent.
    const double after = roundMoney(before + raises - lowers);
    requireFinite(after, overflowMessage);
    // entryType fills both entry_type and reference_type.
    db.exec(ledger.insert, {partyId, entryType, entryType, referenceId, referenceNo, debit, credit, after,
                            nullable(note), timeText});
    const long long id = db.lastInsertId();
    db.exec(ledger.setBalanceAndTime, {after, timeText, partyId});
    return id;
}

void recalculate(Db& db, const Ledger& ledger, long long partyId) {
    const double balance = roundMoney(ledgerSum(db, ledger.side, partyId));
    requireFinite(balance, msg::badAmount);
    db.exec(ledger.setBalance, {balance, partyId});
}

}  // namespace

long long _customerEntry(Db& db, long long customerId, const std::string& entryType, long long referenceId,
                         const std::string& referenceNo, double debit, double credit, const std::string& timeText,
                         const OptionalText& note, const char* overflowMessage) {
    // A debit raises what the customer owes: at a balance of 1200, a credit of 500 leaves 700.
    return entry(db, customerLedger, customerId, entryType, referenceId, referenceNo, debit, credit, debit, credit,
                 timeText, note, overflowMessage);
}

long long _supplierEntry(Db& db, long long supplierId, const std::string& entryType, long long referenceId,
                         const std::string& referenceNo, double debit, double credit, const std::string& timeText,
                         const OptionalText& note, const char* overflowMessage) {
    // The last two amounts are swapped against the customer's call: here credit raises and debit
    // lowers, so a debit of 500 takes 1200 to 700.
    return entry(db, supplierLedger, supplierId, entryType, referenceId, referenceNo, debit, credit, credit, debit,
                 timeText, note, overflowMessage);
}

void _recalculateCustomer(Db& db, long long customerId) { recalculate(db, customerLedger, customerId); }

void _recalculateSupplier(Db& db, long long supplierId) { recalculate(db, supplierLedger, supplierId); }

}  // namespace tpos
