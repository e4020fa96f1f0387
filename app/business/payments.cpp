#include "business/payments.h"

#include <cmath>
#include <unordered_map>

#include "business/business_messages.h"
#include "business/party_ledgers.h"
#include "common/errors.h"
#include "database/sync_ids.h"

namespace tpos {
namespace {

bool isBlank(const std::string& text) { return trimmedText(text).empty(); }

std::string joinedIds(const std::vector<long long>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out;
}

// The ledger note of a payment linked to sales: the fixed beginning, the sale ids, then the
// note when there is one.
std::string linkedNote(const std::vector<long long>& saleIds, const OptionalText& note) {
    std::string out = msg::linkedInvoicesPrefix + joinedIds(saleIds);
    if (note && !isBlank(*note)) out += " • " + *note;
    return out;
}

// The sync ids of the given sales, in the order given (each sale once, unknown ids left out),
// so that the other devices allocate in the same order as this one.
Json saleUuids(Db& db, const std::vector<long long>& saleIds) {
    Json out = Json::array();
    if (saleIds.empty()) return out;
    const std::string sql =
        "SELECT id, sync_uuid FROM sales WHERE sync_uuid IS NOT NULL AND id IN (" + placeholders(saleIds.size()) + ")";
    std::unordered_map<long long, Json> byId;
    for (const Row& row : db.rows(sql, Params(saleIds.begin(), saleIds.end())))
        byId.emplace(jsonInt(row.at("id")), row.at("sync_uuid"));
    for (long long id : saleIds) {
        const auto it = byId.find(id);
        if (it == byId.end()) continue;
        out.push_back(it->second);
        byId.erase(it);
    }
    return out;
}

Json partyUuid(Db& db, const char* sql, long long id) { return db.value(sql, {id}); }

constexpr const char* kSetCustomerReference = "UPDATE customer_ledger SET reference_no = ? WHERE id = ?";
constexpr const char* kSetSupplierReference = "UPDATE supplier_ledger SET reference_no = ? WHERE id = ?";

// A new payment's or movement's reference: its prefix and milliseconds reference, then the id of
// its ledger entry. The cash entry, the edits and the deletion find each other by this text
// alone, so two entries of one millisecond must not share it; the id makes it unique without a
// search through the cash box.
std::string ownReference(Db& db, const char* setReference, const std::string& prefix, long long ledgerId) {
    const std::string reference = prefix + "-" + std::to_string(ledgerId);
    db.exec(setReference, {reference, ledgerId});
    return reference;
}

// The fixed statements of one side's manual movements.
struct ManualSide {
    const char* select;
    const char* remove;
    const char* partyColumn;
    const char* action;
    const char* entityType;
    void (*recalculate)(Db&, long long);
};

const ManualSide* manualSide(const std::string& table) {
    static const ManualSide customer{
        "SELECT * FROM customer_ledger WHERE id = ? AND entry_type = 'manual' LIMIT 1",
        "DELETE FROM customer_ledger WHERE id = ?",
        "customer_id",
        "customer_manual_movement",
        "customer",
        _recalculateCustomer,
    };
    static const ManualSide supplier{
        "SELECT * FROM supplier_ledger WHERE id = ? AND entry_type = 'manual' LIMIT 1",
        "DELETE FROM supplier_ledger WHERE id = ?",
        "supplier_id",
        "supplier_manual_movement",
        "supplier",
        _recalculateSupplier,
    };
    if (table == "customer_ledger") return &customer;
    if (table == "supplier_ledger") return &supplier;
    return nullptr;
}

void requireAmount(double amount, const char* message) {
    if (!std::isfinite(amount) || !(amount > 0)) throw InvalidArgument(message);
    requireAmountInRange(amount);
}

}  // namespace

// A note handed back as it was stored may already carry the beginning of linkedNote, also
// behind white space: it is taken off (with its id list and separator, when one follows), as
// often as it stands in front, so an edit puts exactly one beginning in front. A note without
// it is kept as given.
std::string withoutLinkedBeginning(std::string note) {
    const std::string beginning = trimmedText(msg::linkedInvoicesPrefix);
    const std::string bullet = "•";
    for (;;) {
        const std::string trimmed = trimmedText(note);
        if (trimmed.compare(0, beginning.size(), beginning) != 0) return note;
        const std::string rest = trimmedText(trimmed.substr(beginning.size()));
        const auto at = rest.find(bullet);
        if (rest.substr(0, at).find_first_not_of("0123456789, -") != std::string::npos) {
            note = rest;  // text typed after the beginning, without an id list
        } else if (at == std::string::npos) {
            note.clear();
        } else {
            note = rest.substr(at + bullet.size());
            if (!note.empty() && note.front() == ' ') note.erase(0, 1);  // the separator's own space
        }
    }
}

void _allocatePayment(Db& db, long long ledgerId, long long customerId, double amount,
                      const std::vector<long long>& saleIds, const std::string& timeText) {
    double remaining = amount;
    for (long long saleId : saleIds) {
        if (!(remaining > kTolerance)) break;
        const Json outstanding = db.value(
            "SELECT s.total - s.paid - COALESCE((SELECT SUM(a.amount) FROM customer_payment_allocations a "
            "WHERE a.sale_id = s.id), 0) FROM sales s WHERE s.id = ? AND s.customer_id = ?",
            {saleId, customerId});
        if (outstanding.is_null()) continue;
        const double open = jsonDouble(outstanding);
        if (!(open > 0)) continue;
        const double part = remaining >= open ? open : remaining;
        db.exec("INSERT INTO customer_payment_allocations (ledger_id, customer_id, sale_id, amount, created_at) "
                "VALUES (?, ?, ?, ?, ?)",
                {ledgerId, customerId, saleId, part, timeText});
        remaining -= part;
    }
}

Json customerPayment(Db& db, const CustomerPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);

    Transaction tx(db);
    if (Json stored = _idempotentResult(db, a.operationId); !stored.is_null()) return stored;

    const std::string t = operationTimeText();
    const OptionalText ledgerNote = a.saleIds.empty() ? a.note : OptionalText(linkedNote(a.saleIds, a.note));
    const std::string timed = "CP-" + millisReference();
    const long long ledgerId = _customerEntry(db, a.customerId, "payment", 0, timed, 0, a.amount, t, ledgerNote);
    const std::string reference = ownReference(db, kSetCustomerReference, timed, ledgerId);
    _allocatePayment(db, ledgerId, a.customerId, a.amount, a.saleIds, t);
    insertCashEntry(db, msg::cashIn, msg::customerPaymentCategory, a.amount,
                    a.note.value_or(msg::customerPaymentDefault), reference, t);

    Json newValues = Json::object();
    newValues["amount"] = a.amount;
    newValues["note"] = nullable(a.note);
    newValues["sale_ids"] = a.saleIds;
    _audit(db, a.userId, "customer_payment", "customer", a.customerId, reference, nullptr, newValues, t,
           a.auditSource);

    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["customer_uuid"] = partyUuid(db, "SELECT sync_uuid FROM customers WHERE id = ?", a.customerId);
    payload["amount"] = a.amount;
    payload["note"] = nullable(a.note);
    payload["sale_uuids"] = saleUuids(db, a.saleIds);
    payload["reference"] = reference;
    payload["created_at"] = t;
    queueEvent(db, "customer_payment", payload, t);

    Json result = Json::object();
    result["customer_id"] = a.customerId;
    result["amount"] = a.amount;
    result["reference"] = reference;
    result["ledger_id"] = ledgerId;
    _saveIdempotentResult(db, a.operationId, "record_customer_payment", "customer", a.customerId, result, t);
    tx.commit();
    return result;
}

void editCustomerPayment(Db& db, const EditCustomerPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);

    Transaction tx(db);
    const auto entry = db.row("SELECT * FROM customer_ledger WHERE id = ? AND entry_type = 'payment'", {a.id});
    if (!entry) throw BadState(msg::customerPaymentNotFound);
    const long long customerId = jsonInt(entry->at("customer_id"));
    const std::string reference = jsonString(entry->at("reference_no"));
    const std::string t = operationTimeText();

    // Without sale ids the note is kept as given, trimmed, whatever it begins with.
    const std::string ledgerNote =
        a.saleIds.empty() ? trimmedText(a.note) : linkedNote(a.saleIds, withoutLinkedBeginning(a.note));
    db.exec("UPDATE customer_ledger SET credit = ?, note = ? WHERE id = ?", {a.amount, ledgerNote, a.id});
    db.exec("DELETE FROM customer_payment_allocations WHERE ledger_id = ?", {a.id});
    _allocatePayment(db, a.id, customerId, a.amount, a.saleIds, t);
    db.exec("UPDATE cash_entries SET amount = ?, description = ? WHERE reference = ? AND category = ?",
            {a.amount, trimmedText(a.note), reference, msg::customerPaymentCategory});
    _recalculateCustomer(db, customerId);

    Json newValues = Json::object();
    newValues["amount"] = a.amount;
    newValues["note"] = a.note;
    newValues["sale_ids"] = a.saleIds;
    _audit(db, a.userId, "edit_customer_payment", "customer_ledger", a.id, reference, *entry, newValues, t);
    tx.commit();
}

Json supplierPayment(Db& db, const SupplierPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);

    Transaction tx(db);
    if (Json stored = _idempotentResult(db, a.operationId); !stored.is_null()) return stored;

    const std::string t = operationTimeText();
    const std::string timed = "SP-" + millisReference();
    const long long ledgerId = _supplierEntry(db, a.supplierId, "payment", 0, timed, a.amount, 0, t);
    const std::string reference = ownReference(db, kSetSupplierReference, timed, ledgerId);
    insertCashEntry(db, msg::cashOut, msg::supplierPaymentCategory, a.amount,
                    a.note.value_or(msg::supplierPaymentDefault), reference, t);

    Json newValues = Json::object();
    newValues["amount"] = a.amount;
    newValues["note"] = nullable(a.note);
    _audit(db, a.userId, "supplier_payment", "supplier", a.supplierId, reference, nullptr, newValues, t,
           a.auditSource);

    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["supplier_uuid"] = partyUuid(db, "SELECT sync_uuid FROM suppliers WHERE id = ?", a.supplierId);
    payload["amount"] = a.amount;
    payload["note"] = nullable(a.note);
    payload["reference"] = reference;
    payload["created_at"] = t;
    queueEvent(db, "supplier_payment", payload, t);

    Json result = Json::object();
    result["supplier_id"] = a.supplierId;
    result["amount"] = a.amount;
    result["reference"] = reference;
    _saveIdempotentResult(db, a.operationId, "record_supplier_payment", "supplier", a.supplierId, result, t);
    tx.commit();
    return result;
}

void editSupplierPayment(Db& db, const EditSupplierPaymentArgs& a) {
    requireAmount(a.amount, msg::badAmount);

    Transaction tx(db);
    const auto entry = db.row("SELECT * FROM supplier_ledger WHERE id = ? AND entry_type = 'payment'", {a.id});
    if (!entry) throw BadState(msg::supplierPaymentNotFound);
    const long long supplierId = jsonInt(entry->at("supplier_id"));
    const std::string reference = jsonString(entry->at("reference_no"));
    const std::string t = operationTimeText();

    const std::string note = trimmedText(a.note);
    db.exec("UPDATE supplier_ledger SET debit = ?, note = ? WHERE id = ?", {a.amount, note, a.id});
    db.exec("UPDATE cash_entries SET amount = ?, description = ? WHERE reference = ? AND category = ?",
            {a.amount, note, reference, msg::supplierPaymentCategory});
    _recalculateSupplier(db, supplierId);

    Json newValues = Json::object();
    newValues["amount"] = a.amount;
    newValues["note"] = a.note;
    _audit(db, a.userId, "edit_supplier_payment", "supplier_ledger", a.id, reference, *entry, newValues, t);
    tx.commit();
}

void customerManualMovement(Db& db, const CustomerManualMovementArgs& a) {
    requireAmount(a.amount, msg::badMovementAmount);

    Transaction tx(db);
    const std::string t = operationTimeText();
    const std::string timed = "CM-" + millisReference();
    const long long ledgerId = _customerEntry(db, a.customerId, "manual", a.customerId, timed, a.debit ? a.amount : 0,
                                              a.debit ? 0 : a.amount, t, a.note, msg::badMovementAmount);
    const std::string reference = ownReference(db, kSetCustomerReference, timed, ledgerId);
    const std::string cashType = a.debit ? msg::cashOut : msg::cashIn;
    const std::string description =
        isBlank(a.note) ? (a.debit ? msg::onCustomerDefault : msg::toCustomerDefault) : trimmedText(a.note);
    insertCashEntry(db, cashType, msg::customerMovementCategory, a.amount, description, reference, t);

    Json newValues = Json::object();
    newValues["debit"] = a.debit;
    newValues["amount"] = a.amount;
    newValues["note"] = a.note;
    _audit(db, a.userId, "customer_manual_movement", "customer", a.customerId, reference, nullptr, newValues, t);

    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["customer_uuid"] = partyUuid(db, "SELECT sync_uuid FROM customers WHERE id = ?", a.customerId);
    payload["debit"] = a.debit;
    payload["amount"] = a.amount;
    payload["note"] = a.note;
    payload["reference"] = reference;
    payload["cash_type"] = cashType;
    payload["created_at"] = t;
    queueEvent(db, "customer_adjustment", payload, t);
    tx.commit();
}

void supplierManualMovement(Db& db, const SupplierManualMovementArgs& a) {
    requireAmount(a.amount, msg::badMovementAmount);

    Transaction tx(db);
    const std::string t = operationTimeText();
    const std::string timed = "SM-" + millisReference();
    const long long ledgerId = _supplierEntry(db, a.supplierId, "manual", a.supplierId, timed, a.credit ? 0 : a.amount,
                                              a.credit ? a.amount : 0, t, a.note, msg::badMovementAmount);
    const std::string reference = ownReference(db, kSetSupplierReference, timed, ledgerId);

    Json newValues = Json::object();
    newValues["credit"] = a.credit;
    newValues["amount"] = a.amount;
    newValues["note"] = a.note;
    _audit(db, a.userId, "supplier_manual_movement", "supplier", a.supplierId, reference, nullptr, newValues, t);

    Json payload = Json::object();
    payload["event_uuid"] = newSyncUuid();
    payload["supplier_uuid"] = partyUuid(db, "SELECT sync_uuid FROM suppliers WHERE id = ?", a.supplierId);
    payload["credit"] = a.credit;
    payload["amount"] = a.amount;
    payload["note"] = a.note;
    payload["reference"] = reference;
    payload["created_at"] = t;
    queueEvent(db, "supplier_adjustment", payload, t);
    tx.commit();
}

void deleteManualMovement(Db& db, const DeleteManualMovementArgs& a) {
    // Only the two fixed ledgers ever reach a query.
    const ManualSide* side = manualSide(a.table);
    if (!side) throw InvalidArgument(msg::badLedgerTable);

    Transaction tx(db);
    const auto entry = db.row(side->select, {a.id});
    if (!entry) throw BadState(msg::onlyManualMovements);
    const std::string reference = jsonString(entry->at("reference_no"));
    const long long partyId = jsonInt(entry->at(side->partyColumn));
    const std::string t = operationTimeText();

    db.exec(side->remove, {a.id});
    if (!reference.empty()) db.exec("DELETE FROM cash_entries WHERE reference = ?", {reference});
    side->recalculate(db, partyId);
    _audit(db, a.userId, side->action, side->entityType, partyId, reference, *entry, nullptr, t);
    tx.commit();
}

}  // namespace tpos
