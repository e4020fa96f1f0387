#pragma once
// Money paid by customers and to suppliers, and movements put on their accounts by hand. A
// customer payment is a credit on the customer's ledger, spread over chosen open sales, and a
// receipt in the cash box; a supplier payment is a debit on the supplier's ledger and a payment
// out of the box. A customer movement moves cash too; a supplier movement only the account.
#include <string>
#include <vector>

#include "business/business_frame.h"

namespace tpos {

struct CustomerPaymentArgs {
    double amount = 0;  // finite, above 0
    long long customerId = 0;
    OptionalId userId{};
    std::vector<long long> saleIds{};  // allocated in this order while something is left (business/allocations.h)
    OptionalText note{};
    OptionalText operationId{};  // request id: a repeat returns the first result
    OptionalText auditSource{};
};
// Result: {customer_id, amount, reference, ledger_id}.
Json customerPayment(Db& db, const CustomerPaymentArgs& args);

// A payment note without the linked-invoices beginning that customerPayment puts in front
// ("مرتبط بالفواتير: 3, 1 • " and its ids), however often it stands there: the user's own note.
std::string withoutLinkedBeginning(std::string note);

// The edit reaches the shop's other computers (business/money_corrections.h).
struct EditCustomerPaymentArgs {
    double amount = 0;
    long long id = 0;  // the payment's customer_ledger row
    std::string note{};
    std::vector<long long> saleIds{};  // the sales it is spread over from now on; none: no sales
    OptionalId userId{};
    // It keeps the sales it names, those not on this computer included (saleIds unread).
    bool salesUnchanged = false;
};
void editCustomerPayment(Db& db, const EditCustomerPaymentArgs& args);

struct SupplierPaymentArgs {
    double amount = 0;
    long long supplierId = 0;
    OptionalId userId{};
    OptionalText note{};
    OptionalText operationId{};
    OptionalText auditSource{};
};
// Result: {supplier_id, amount, reference}.
Json supplierPayment(Db& db, const SupplierPaymentArgs& args);

struct EditSupplierPaymentArgs {
    double amount = 0;
    long long id = 0;  // the payment's supplier_ledger row
    std::string note{};
    OptionalId userId{};
};
void editSupplierPayment(Db& db, const EditSupplierPaymentArgs& args);

struct CustomerManualMovementArgs {
    double amount = 0;
    long long customerId = 0;
    bool debit = false;  // true: on the customer's account, paid out of the box; false: received
    std::string note{};
    OptionalId userId{};
};
void customerManualMovement(Db& db, const CustomerManualMovementArgs& args);

struct SupplierManualMovementArgs {
    double amount = 0;
    bool credit = false;  // true: the shop owes the supplier more; false: less
    std::string note{};
    long long supplierId = 0;
    OptionalId userId{};
};
void supplierManualMovement(Db& db, const SupplierManualMovementArgs& args);

// Removes a manual entry (and a customer entry's cash entry); the deletion reaches the shop's
// other computers (business/money_corrections.h).
struct DeleteManualMovementArgs {
    long long id = 0;
    std::string table{};  // "customer_ledger" or "supplier_ledger"
    OptionalId userId{};
};
void deleteManualMovement(Db& db, const DeleteManualMovementArgs& args);

}  // namespace tpos
