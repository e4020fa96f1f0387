#include "backoffice/statement_printing.h"

#include <stdexcept>

#include "printing/print_service.h"

namespace tpos {
namespace {

// The print service gains these three documents in a change of its own; until then the
// buttons report that the document cannot be printed.
template <class Service>
concept PrintsStatements = requires(Service& s, Row row) {
    s.printCustomers();
    s.printCustomerStatement(row);
    s.shareCustomerStatementPdf(row);
};

template <class Service = PrintService>
QCoro::Task<void> run(int which, Row customer) {
    if constexpr (PrintsStatements<Service>) {
        Service& service = Service::instance();
        if (which == 0) co_await service.printCustomers();
        if (which == 1) co_await service.printCustomerStatement(std::move(customer));
        if (which == 2) co_await service.shareCustomerStatementPdf(std::move(customer));
    } else {
        throw std::runtime_error("printing is not available");
    }
}

}  // namespace

QCoro::Task<void> printCustomers() { return run(0, Row()); }
QCoro::Task<void> printCustomerStatement(Row customer) { return run(1, std::move(customer)); }
QCoro::Task<void> shareCustomerStatementPdf(Row customer) { return run(2, std::move(customer)); }

}  // namespace tpos
