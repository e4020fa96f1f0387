#pragma once
// The printing the customer screens ask for: the list of balances, a customer's statement on
// paper and as a PDF. Failures are raised to the caller, which shows them.
#include <qcoro/qcorotask.h>

#include "common/json.h"

namespace tpos {

QCoro::Task<void> printCustomers();
QCoro::Task<void> printCustomerStatement(Row customer);
QCoro::Task<void> shareCustomerStatementPdf(Row customer);

}  // namespace tpos
