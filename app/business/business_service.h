#pragma once
// The one writer of the shop's business documents. Each operation checks its arguments, then
// posts the whole document with all its effects in one transaction on the database thread, or
// writes nothing. The synchronous bodies (sales.h, purchases.h, payments.h, cash_box.h,
// catalogue_rows.h) take the open connection
// and are what tests call directly; these entry points run them on the database thread.
#include <qcoro/qcorotask.h>

#include "business/cash_box.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/sales.h"

namespace tpos {

class BusinessService {
public:
    static BusinessService& instance();

    QCoro::Task<Json> saveSale(SaveSaleArgs args);
    QCoro::Task<void> deleteSale(DeleteSaleArgs args);
    QCoro::Task<Json> returnSale(ReturnSaleArgs args);

    QCoro::Task<Json> createPurchase(CreatePurchaseArgs args);
    QCoro::Task<void> deletePurchase(DeletePurchaseArgs args);
    QCoro::Task<Json> returnPurchase(ReturnPurchaseArgs args);
    QCoro::Task<long long> confirmStocktake(ConfirmStocktakeArgs args);

    QCoro::Task<Json> customerPayment(CustomerPaymentArgs args);
    QCoro::Task<void> editCustomerPayment(EditCustomerPaymentArgs args);
    QCoro::Task<Json> supplierPayment(SupplierPaymentArgs args);
    QCoro::Task<void> editSupplierPayment(EditSupplierPaymentArgs args);
    QCoro::Task<void> customerManualMovement(CustomerManualMovementArgs args);
    QCoro::Task<void> supplierManualMovement(SupplierManualMovementArgs args);
    QCoro::Task<void> deleteManualMovement(DeleteManualMovementArgs args);

    QCoro::Task<void> addExpense(AddExpenseArgs args);
    QCoro::Task<void> editExpense(EditExpenseArgs args);
    QCoro::Task<void> deleteExpense(DeleteExpenseArgs args);
    QCoro::Task<void> cashAdjustment(CashAdjustmentArgs args);
    QCoro::Task<void> editCashAdjustment(EditCashAdjustmentArgs args);
    QCoro::Task<Json> closeCashbox(CloseCashboxArgs args);

    QCoro::Task<long long> saveProduct(SaveProductArgs args);
    QCoro::Task<void> archiveProduct(ArchiveProductArgs args);
    QCoro::Task<long long> saveParty(SavePartyArgs args);
    QCoro::Task<void> archiveParty(ArchivePartyArgs args);

private:
    BusinessService() = default;
};

}  // namespace tpos
