#include "business/business_service.h"

#include "database/app_database.h"

namespace tpos {

BusinessService& BusinessService::instance() {
    static BusinessService* service = new BusinessService();  // never released
    return *service;
}

QCoro::Task<Json> BusinessService::saveSale(SaveSaleArgs args) {
    co_return co_await AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::saveSale(db, args); });
}

QCoro::Task<void> BusinessService::deleteSale(DeleteSaleArgs args) {
    co_await AppDatabase::instance().run([args](Db& db) { tpos::deleteSale(db, args); });
}

QCoro::Task<Json> BusinessService::returnSale(ReturnSaleArgs args) {
    co_return co_await AppDatabase::instance().run(
        [args = std::move(args)](Db& db) { return tpos::returnSale(db, args); });
}

QCoro::Task<long long> BusinessService::saveProduct(SaveProductArgs args) {
    co_return co_await AppDatabase::instance().run(
        [args = std::move(args)](Db& db) { return tpos::saveProduct(db, args); });
}

QCoro::Task<void> BusinessService::archiveProduct(ArchiveProductArgs args) {
    co_await AppDatabase::instance().run([args](Db& db) { tpos::archiveProduct(db, args); });
}

QCoro::Task<long long> BusinessService::saveParty(SavePartyArgs args) {
    co_return co_await AppDatabase::instance().run(
        [args = std::move(args)](Db& db) { return tpos::saveParty(db, args); });
}

QCoro::Task<void> BusinessService::archiveParty(ArchivePartyArgs args) {
    co_await AppDatabase::instance().run([args](Db& db) { tpos::archiveParty(db, args); });
}

}  // namespace tpos
