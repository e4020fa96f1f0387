/*
 * Turns each business operation into a job for the database thread. A method takes its arguments
 * by value, gives the job its own set and returns the task from AppDatabase::run; the job then
 * calls the free function of the same name with the open connection. Argument checks, transaction
 * and result all belong to that free function, so a change of business rules is made there and not
 * here. The service keeps no data between calls.
 */
#include "business/business_service.h"

#include "database/app_database.h"

namespace tpos {

// The entry points hand the job to the database thread and return its task as it is. They are
// deliberately not coroutines: GCC 12 may destroy a temporary lambda inside a co_await
// expression twice, which tears down the captured arguments under the running job.

BusinessService& BusinessService::instance() {
    // A function-local static is initialised once even if two threads arrive together. As the
    // object is never destroyed, the reference stays valid while other statics are torn down at
    // exit.
    static BusinessService* service = new BusinessService();  // never released
    return *service;
}

QCoro::Task<Json> BusinessService::saveSale(SaveSaleArgs args) {
    // The tpos:: prefix is required: inside the class the bare name finds the one-argument member
    // and hides the free function. The job holds the arguments itself because it can run after
    // this method has returned, when the parameter no longer exists.
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::saveSale(db, args); });
}

QCoro::Task<void> BusinessService::deleteSale(DeleteSaleArgs args) {
    // A copy instead of a move, with the same effect on lifetime: the job depends on nothing in
    // this frame. Without a return in the lambda the task carries no value.
    return AppDatabase::instance().run([args](Db& db) { tpos::deleteSale(db, args); });
}

QCoro::Task<Json> BusinessService::returnSale(ReturnSaleArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::returnSale(db, args); });
}

QCoro::Task<Json> BusinessService::createPurchase(CreatePurchaseArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::createPurchase(db, args); });
}

QCoro::Task<void> BusinessService::deletePurchase(DeletePurchaseArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::deletePurchase(db, args); });
}

QCoro::Task<Json> BusinessService::returnPurchase(ReturnPurchaseArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::returnPurchase(db, args); });
}

QCoro::Task<long long> BusinessService::confirmStocktake(ConfirmStocktakeArgs args) {
    // The lambda's return type has to fit the task's, here long long; dropping the return would
    // make it a void job and the types would no longer match.
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::confirmStocktake(db, args); });
}

QCoro::Task<Json> BusinessService::customerPayment(CustomerPaymentArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::customerPayment(db, args); });
}

QCoro::Task<void> BusinessService::editCustomerPayment(EditCustomerPaymentArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::editCustomerPayment(db, args); });
}

QCoro::Task<Json> BusinessService::supplierPayment(SupplierPaymentArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::supplierPayment(db, args); });
}

QCoro::Task<void> BusinessService::editSupplierPayment(EditSupplierPaymentArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::editSupplierPayment(db, args); });
}

QCoro::Task<void> BusinessService::customerManualMovement(CustomerManualMovementArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::customerManualMovement(db, args); });
}

QCoro::Task<void> BusinessService::supplierManualMovement(SupplierManualMovementArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::supplierManualMovement(db, args); });
}

QCoro::Task<void> BusinessService::deleteManualMovement(DeleteManualMovementArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::deleteManualMovement(db, args); });
}

QCoro::Task<void> BusinessService::addExpense(AddExpenseArgs args) {
    // The body creates a row but hands back no id, so a caller that needs the new expense has to
    // read it afterwards.
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::addExpense(db, args); });
}

QCoro::Task<void> BusinessService::editExpense(EditExpenseArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::editExpense(db, args); });
}

QCoro::Task<void> BusinessService::deleteExpense(DeleteExpenseArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::deleteExpense(db, args); });
}

QCoro::Task<void> BusinessService::cashAdjustment(CashAdjustmentArgs args) {
    // The amount is passed as a positive number and args.type gives the direction; the body
    // refuses a negative amount.
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::cashAdjustment(db, args); });
}

QCoro::Task<void> BusinessService::editCashAdjustment(EditCashAdjustmentArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::editCashAdjustment(db, args); });
}

QCoro::Task<Json> BusinessService::closeCashbox(CloseCashboxArgs args) {
    // The expected balance is worked out when the job runs, so it includes movements committed
    // between this call and that moment. The result holds expected, counted and difference, but
    // not the note.
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::closeCashbox(db, args); });
}

QCoro::Task<long long> BusinessService::saveProduct(SaveProductArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::saveProduct(db, args); });
}

QCoro::Task<void> BusinessService::archiveProduct(ArchiveProductArgs args) {
    return AppDatabase::instance().run([args](Db& db) { tpos::archiveProduct(db, args); });
}

QCoro::Task<long long> BusinessService::saveParty(SavePartyArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::saveParty(db, args); });
}

QCoro::Task<void> BusinessService::archiveParty(ArchivePartyArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { tpos::archiveParty(db, args); });
}

}  // namespace tpos
