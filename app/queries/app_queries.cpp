/*
 * Gives the application one awaitable entry to the query functions that work on a Db. Each method
 * apart from instance wraps one call to the free function of the same name in a lambda and passes
 * it to AppDatabase::run, which supplies the Db and returns the task. The methods use no member of
 * the object, so they share nothing but the database behind run. As they are plain functions,
 * their parameters are gone once they return, and the lambdas therefore hold copies or moved
 * values, never references.
 */
#include "queries/app_queries.h"

#include "database/app_database.h"

namespace tpos {

// The entry points hand the job to the database thread and return its task as it is (not
// coroutines themselves, for the reason given in business_service.cpp).

AppQueries& AppQueries::instance() {
    // Built on the first call, and only once even when two threads arrive together. Static
    // destruction leaves the object alone, so a late call during shutdown still finds it.
    static AppQueries* queries = new AppQueries();  // never released
    return *queries;
}

QCoro::Task<std::vector<Row>> AppQueries::products(ProductsArgs args) {
    // The tpos:: prefix is needed here and in the methods below: inside the class the bare name
    // finds the member first, which takes no Db. The arguments are moved into the lambda because
    // it may run after this function has returned.
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::products(db, args); });
}

QCoro::Task<std::unordered_map<long long, double>> AppQueries::lastPurchaseCosts() {
    return AppDatabase::instance().run([](Db& db) { return tpos::lastPurchaseCosts(db); });
}

// The optional passes through untouched, so callers must test it before reading the row.
QCoro::Task<std::optional<Row>> AppQueries::lastPurchaseOf(long long productId) {
    return AppDatabase::instance().run([productId](Db& db) { return tpos::lastPurchaseOf(db, productId); });
}

QCoro::Task<std::vector<Row>> AppQueries::inventoryMovements(long long limit, InventoryMovementsArgs args) {
    return AppDatabase::instance().run([limit, args](Db& db) { return tpos::inventoryMovements(db, limit, args); });
}

QCoro::Task<double> AppQueries::stockOnDate(long long productId, TimePoint date) {
    return AppDatabase::instance().run([productId, date](Db& db) { return tpos::stockOnDate(db, productId, date); });
}

QCoro::Task<std::vector<Row>> AppQueries::productHistory(long long productId, std::string referenceType) {
    // The string is moved into the job, so the caller's buffer need not live until it runs.
    return AppDatabase::instance().run([productId, referenceType = std::move(referenceType)](Db& db) {
        return tpos::productHistory(db, productId, referenceType);
    });
}

QCoro::Task<Json> AppQueries::report(TimePoint from, TimePoint to) {
    return AppDatabase::instance().run([from, to](Db& db) { return tpos::report(db, from, to); });
}

QCoro::Task<double> AppQueries::cashBalance() {
    return AppDatabase::instance().run([](Db& db) { return tpos::cashBalance(db); });
}

QCoro::Task<double> AppQueries::totalCustomerDebt() {
    return AppDatabase::instance().run([](Db& db) { return tpos::totalCustomerDebt(db); });
}

QCoro::Task<Json> AppQueries::financialPosition() {
    return AppDatabase::instance().run([](Db& db) { return tpos::financialPosition(db); });
}

QCoro::Task<Json> AppQueries::reconcileFinancialPosition(std::string note, double targetNetAssets) {
    // The note is owned by the job; the target is a plain number and is copied.
    return AppDatabase::instance().run([note = std::move(note), targetNetAssets](Db& db) {
        return tpos::reconcileFinancialPosition(db, note, targetNetAssets);
    });
}

QCoro::Task<std::vector<Row>> AppQueries::financialReconciliations() {
    return AppDatabase::instance().run([](Db& db) { return tpos::financialReconciliations(db); });
}

// The order of these rows matters outside: ledgerOldestFirst in the printing code reverses them to
// get the oldest first, so another order here would upset both customer statements.
QCoro::Task<std::vector<Row>> AppQueries::customerLedger(long long customerId) {
    return AppDatabase::instance().run([customerId](Db& db) { return tpos::customerLedger(db, customerId); });
}

QCoro::Task<std::vector<Row>> AppQueries::supplierLedger(long long supplierId) {
    return AppDatabase::instance().run([supplierId](Db& db) { return tpos::supplierLedger(db, supplierId); });
}

// The party id stands between the two time limits, so take care with the order when calling.
// Either limit may be absent and is passed on as an empty optional, without a default being filled
// in.
QCoro::Task<Json> AppQueries::partyStatement(PartyLedger ledger, std::optional<TimePoint> from, long long partyId,
                                             std::optional<TimePoint> to) {
    return AppDatabase::instance().run(
        [ledger, from, partyId, to](Db& db) { return tpos::partyStatement(db, ledger, from, partyId, to); });
}

QCoro::Task<std::vector<Row>> AppQueries::customerSales(long long customerId, bool unpaidOnly) {
    return AppDatabase::instance().run(
        [customerId, unpaidOnly](Db& db) { return tpos::customerSales(db, customerId, unpaidOnly); });
}

QCoro::Task<std::vector<Row>> AppQueries::paymentAllocations(long long ledgerId) {
    return AppDatabase::instance().run([ledgerId](Db& db) { return tpos::paymentAllocations(db, ledgerId); });
}

QCoro::Task<std::vector<Row>> AppQueries::sales(long long limit, std::string search, std::optional<long long> offset) {
    // The last argument is fixed to true, so callers of this method cannot choose it; the free
    // function has to be called directly for the other case. An absent offset is handed on as
    // absent, not as 0.
    return AppDatabase::instance().run(
        [limit, search = std::move(search), offset](Db& db) { return tpos::sales(db, limit, search, offset, true); });
}

QCoro::Task<std::optional<Row>> AppQueries::saleById(long long saleId) {
    return AppDatabase::instance().run([saleId](Db& db) { return tpos::saleById(db, saleId); });
}

QCoro::Task<std::vector<Row>> AppQueries::saleItems(long long saleId) {
    return AppDatabase::instance().run([saleId](Db& db) { return tpos::saleItems(db, saleId); });
}

QCoro::Task<std::vector<Row>> AppQueries::saleItemsWithUnits(long long saleId) {
    return AppDatabase::instance().run([saleId](Db& db) { return tpos::saleItemsWithUnits(db, saleId); });
}

QCoro::Task<std::vector<Row>> AppQueries::purchases(long long limit, PurchasesArgs args) {
    // The lambda is not mutable, so the captured arguments are const inside it and the query
    // cannot change them.
    return AppDatabase::instance().run(
        [limit, args = std::move(args)](Db& db) { return tpos::purchases(db, limit, args); });
}

QCoro::Task<std::optional<Row>> AppQueries::purchaseById(long long purchaseId) {
    return AppDatabase::instance().run([purchaseId](Db& db) { return tpos::purchaseById(db, purchaseId); });
}

QCoro::Task<std::vector<Row>> AppQueries::purchaseItems(long long purchaseId) {
    return AppDatabase::instance().run([purchaseId](Db& db) { return tpos::purchaseItems(db, purchaseId); });
}

QCoro::Task<std::vector<Row>> AppQueries::purchaseReturnableItems(long long purchaseId) {
    return AppDatabase::instance().run(
        [purchaseId](Db& db) { return tpos::purchaseReturnableItems(db, purchaseId); });
}

// PrintService::customersText calls this with default arguments and totals whatever rows come
// back, so a change to those defaults also changes the printed sum.
QCoro::Task<std::vector<Row>> AppQueries::customers(PartyListArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::customers(db, args); });
}

QCoro::Task<std::vector<Row>> AppQueries::suppliers(PartyListArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::suppliers(db, args); });
}

// Takes an offset but no limit: a caller can choose where the rows start, while their number is
// settled in the free function. cashEntries works the same way.
QCoro::Task<std::vector<Row>> AppQueries::expenses(long long offset) {
    return AppDatabase::instance().run([offset](Db& db) { return tpos::expenses(db, offset); });
}

// Both times are passed on unchanged; whether the ends count is decided by the query, not here.
QCoro::Task<std::vector<Row>> AppQueries::expensesBetween(TimePoint from, TimePoint to) {
    return AppDatabase::instance().run([from, to](Db& db) { return tpos::expensesBetween(db, from, to); });
}

QCoro::Task<Json> AppQueries::expenseTotals(TimePoint from, TimePoint to) {
    return AppDatabase::instance().run([from, to](Db& db) { return tpos::expenseTotals(db, from, to); });
}

QCoro::Task<std::vector<Row>> AppQueries::cashClosings() {
    return AppDatabase::instance().run([](Db& db) { return tpos::cashClosings(db); });
}

QCoro::Task<std::vector<Row>> AppQueries::cashEntries(long long offset) {
    return AppDatabase::instance().run([offset](Db& db) { return tpos::cashEntries(db, offset); });
}

QCoro::Task<std::vector<Row>> AppQueries::auditLogs() {
    return AppDatabase::instance().run([](Db& db) { return tpos::auditLogs(db); });
}

QCoro::Task<std::vector<Row>> AppQueries::categories() {
    return AppDatabase::instance().run([](Db& db) { return tpos::categories(db); });
}

QCoro::Task<std::vector<Row>> AppQueries::units() {
    return AppDatabase::instance().run([](Db& db) { return tpos::units(db); });
}

// The id stays optional all the way down, so the free function can tell a call with an id from one
// without. The result is the number it returns.
QCoro::Task<long long> AppQueries::saveLookup(std::string table, std::string name, std::optional<long long> id) {
    return AppDatabase::instance().run([table = std::move(table), name = std::move(name), id](Db& db) {
        return tpos::saveLookup(db, table, name, id);
    });
}

QCoro::Task<void> AppQueries::archiveLookup(std::string table, long long id) {
    // The lambda returns nothing, which fits the Task<void>; awaiting the task is how a caller
    // learns that the job is done.
    return AppDatabase::instance().run(
        [table = std::move(table), id](Db& db) { tpos::archiveLookup(db, table, id); });
}

QCoro::Task<std::vector<Row>> AppQueries::warehouses() {
    return AppDatabase::instance().run([](Db& db) { return tpos::warehouses(db); });
}

QCoro::Task<long long> AppQueries::activeWarehouseId() {
    return AppDatabase::instance().run([](Db& db) { return tpos::activeWarehouseId(db); });
}

// Unlike saveLookup this takes no id, so a caller has only the name to give.
QCoro::Task<long long> AppQueries::saveWarehouse(std::string name) {
    return AppDatabase::instance().run([name = std::move(name)](Db& db) { return tpos::saveWarehouse(db, name); });
}

}  // namespace tpos
