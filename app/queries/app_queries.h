#pragma once
// The screens' one entry point to the shop database's reads (the catalogue, the period report,
// the financial position, ledgers and statements, document lists, lookup lists and
// warehouses). Each call runs the synchronous read of the same name (the headers beside this
// one, which tests call directly) on the database thread and is co_awaited:
//     auto rows = co_await AppQueries::instance().products({.query = text, .limit = 80, .offset = 0});
#include <qcoro/qcorotask.h>

#include "queries/document_queries.h"
#include "queries/financial_position.h"
#include "queries/ledgers.h"
#include "queries/lookup_lists.h"
#include "queries/period_report.h"
#include "queries/product_queries.h"

namespace tpos {

class AppQueries {
public:
    static AppQueries& instance();

    // Catalogue and stock.
    QCoro::Task<std::vector<Row>> products(ProductsArgs args = {});
    QCoro::Task<std::unordered_map<long long, double>> lastPurchaseCosts();
    QCoro::Task<std::optional<Row>> lastPurchaseOf(long long productId);
    QCoro::Task<std::vector<Row>> inventoryMovements(long long limit, InventoryMovementsArgs args = {});
    QCoro::Task<double> stockOnDate(long long productId, TimePoint date);
    QCoro::Task<std::vector<Row>> productHistory(long long productId, std::string referenceType);

    // Period report.
    QCoro::Task<Json> report(TimePoint from, TimePoint to);

    // Financial position.
    QCoro::Task<double> cashBalance();
    QCoro::Task<double> totalCustomerDebt();
    QCoro::Task<Json> financialPosition();
    QCoro::Task<Json> reconcileFinancialPosition(std::string note, double targetNetAssets);
    QCoro::Task<std::vector<Row>> financialReconciliations();

    // Ledgers and statements (ledgerEntryTitle needs no database: call tpos::ledgerEntryTitle).
    QCoro::Task<std::vector<Row>> customerLedger(long long customerId);
    QCoro::Task<std::vector<Row>> supplierLedger(long long supplierId);
    QCoro::Task<Json> partyStatement(PartyLedger ledger, std::optional<TimePoint> from, long long partyId,
                                     std::optional<TimePoint> to);
    QCoro::Task<std::vector<Row>> customerSales(long long customerId, bool unpaidOnly = false);
    QCoro::Task<std::vector<Row>> paymentAllocations(long long ledgerId);

    // Documents and lists. The sales list's rows say whether each sale has returns here.
    QCoro::Task<std::vector<Row>> sales(long long limit, std::string search, std::optional<long long> offset = {});
    QCoro::Task<std::optional<Row>> saleById(long long saleId);
    QCoro::Task<std::vector<Row>> saleItems(long long saleId);
    QCoro::Task<std::vector<Row>> saleItemsWithUnits(long long saleId);
    QCoro::Task<std::vector<Row>> purchases(long long limit, PurchasesArgs args = {});
    QCoro::Task<std::optional<Row>> purchaseById(long long purchaseId);
    QCoro::Task<std::vector<Row>> purchaseItems(long long purchaseId);
    QCoro::Task<std::vector<Row>> purchaseReturnableItems(long long purchaseId);
    QCoro::Task<std::vector<Row>> customers(PartyListArgs args = {});
    QCoro::Task<std::vector<Row>> suppliers(PartyListArgs args = {});
    QCoro::Task<std::vector<Row>> expenses(long long offset);
    QCoro::Task<std::vector<Row>> expensesBetween(TimePoint from, TimePoint to);
    QCoro::Task<Json> expenseTotals(TimePoint from, TimePoint to);
    QCoro::Task<std::vector<Row>> cashClosings();
    QCoro::Task<std::vector<Row>> cashEntries(long long offset);
    QCoro::Task<std::vector<Row>> auditLogs();

    // Lookup lists and warehouses.
    QCoro::Task<std::vector<Row>> categories();
    QCoro::Task<std::vector<Row>> units();
    QCoro::Task<long long> saveLookup(std::string table, std::string name, std::optional<long long> id = {});
    QCoro::Task<void> archiveLookup(std::string table, long long id);
    QCoro::Task<std::vector<Row>> warehouses();
    QCoro::Task<long long> activeWarehouseId();
    QCoro::Task<long long> saveWarehouse(std::string name);

private:
    AppQueries() = default;
};

}  // namespace tpos
