#pragma once
// The one writer of the shop's business documents. Each operation checks its arguments, then
// posts the whole document with all its effects in one transaction on the database thread, or
// writes nothing. The synchronous bodies (sales.h, catalogue_rows.h) take the open connection
// and are what tests call directly; these entry points run them on the database thread.
#include <qcoro/qcorotask.h>

#include "business/catalogue_rows.h"
#include "business/sales.h"

namespace tpos {

class BusinessService {
public:
    static BusinessService& instance();

    QCoro::Task<Json> saveSale(SaveSaleArgs args);
    QCoro::Task<void> deleteSale(DeleteSaleArgs args);
    QCoro::Task<Json> returnSale(ReturnSaleArgs args);

    QCoro::Task<long long> saveProduct(SaveProductArgs args);
    QCoro::Task<void> archiveProduct(ArchiveProductArgs args);
    QCoro::Task<long long> saveParty(SavePartyArgs args);
    QCoro::Task<void> archiveParty(ArchivePartyArgs args);

private:
    BusinessService() = default;
};

}  // namespace tpos
