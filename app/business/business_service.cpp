#include "business/business_service.h"

#include "database/app_database.h"

namespace tpos {

// The entry points hand the job to the database thread and return its task as it is. They are
// deliberately not coroutines: GCC 12 may destroy a temporary lambda inside a co_await
// expression twice, which tears down the captured arguments under the running job.

BusinessService& BusinessService::instance() {
    static BusinessService* service = new BusinessService();  // never released
    return *service;
}

QCoro::Task<Json> BusinessService::saveSale(SaveSaleArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::saveSale(db, args); });
}

QCoro::Task<void> BusinessService::deleteSale(DeleteSaleArgs args) {
    return AppDatabase::instance().run([args](Db& db) { tpos::deleteSale(db, args); });
}

QCoro::Task<Json> BusinessService::returnSale(ReturnSaleArgs args) {
    return AppDatabase::instance().run([args = std::move(args)](Db& db) { return tpos::returnSale(db, args); });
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
