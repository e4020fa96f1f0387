#include "business/party_ledgers.h"

namespace tpos {
namespace {

Json noteValue(const OptionalText& note) { return note ? Json(*note) : Json(nullptr); }

}  // namespace

long long _customerEntry(Db& db, long long customerId, const std::string& entryType, long long referenceId,
                         const std::string& referenceNo, double debit, double credit, const std::string& timeText,
                         const OptionalText& note) {
    const double before = jsonDouble(
        db.value("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?", {customerId}));
    const double after = roundMoney(before + debit - credit);
    db.exec(
        "INSERT INTO customer_ledger (customer_id, entry_type, reference_type, reference_id, reference_no, debit, "
        "credit, balance_after, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {customerId, entryType, entryType, referenceId, referenceNo, debit, credit, after, noteValue(note),
         timeText});
    const long long id = db.lastInsertId();
    db.exec("UPDATE customers SET balance = ?, updated_at = ? WHERE id = ?", {after, timeText, customerId});
    return id;
}

void _supplierEntry(Db& db, long long supplierId, const std::string& entryType, long long referenceId,
                    const std::string& referenceNo, double debit, double credit, const std::string& timeText,
                    const OptionalText& note) {
    const double before = jsonDouble(
        db.value("SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_ledger WHERE supplier_id = ?", {supplierId}));
    const double after = roundMoney(before + credit - debit);
    db.exec(
        "INSERT INTO supplier_ledger (supplier_id, entry_type, reference_type, reference_id, reference_no, debit, "
        "credit, balance_after, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {supplierId, entryType, entryType, referenceId, referenceNo, debit, credit, after, noteValue(note),
         timeText});
    db.exec("UPDATE suppliers SET balance = ?, updated_at = ? WHERE id = ?", {after, timeText, supplierId});
}

void _recalculateCustomer(Db& db, long long customerId) {
    const double sum = jsonDouble(
        db.value("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?", {customerId}));
    db.exec("UPDATE customers SET balance = ? WHERE id = ?", {roundMoney(sum), customerId});
}

void _recalculateSupplier(Db& db, long long supplierId) {
    const double sum = jsonDouble(
        db.value("SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_ledger WHERE supplier_id = ?", {supplierId}));
    db.exec("UPDATE suppliers SET balance = ? WHERE id = ?", {roundMoney(sum), supplierId});
}

void _normalizeSaleAllocations(Db& db, long long saleId, double allowed) {
    const auto allocations = db.rows(
        "SELECT id, amount FROM customer_payment_allocations WHERE sale_id = ? ORDER BY created_at, id", {saleId});
    double left = allowed;
    for (const Row& allocation : allocations) {
        if (left > kTolerance) {
            const double amount = jsonDouble(allocation.at("amount"));
            if (amount > left) {
                db.exec("UPDATE customer_payment_allocations SET amount = ? WHERE id = ?", {left, allocation.at("id")});
                left = 0;
            } else {
                left -= amount;
            }
        } else {
            db.exec("DELETE FROM customer_payment_allocations WHERE id = ?", {allocation.at("id")});
        }
    }
}

}  // namespace tpos
