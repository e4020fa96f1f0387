/*
 * Builds the pages the overview opens and hands them back as plain QWidget pointers, so callers
 * need none of the page headers included here. A call makes a new page and passes it no parent, so
 * whoever receives it must put it in a parent or delete it.
 */
#include "shell/overview_pages.h"

#include "account_pages/account_page.h"
#include "assistant/assistant_page.h"
#include "backoffice/cash_page.h"
#include "backoffice/customers_page.h"
#include "backoffice/data_page.h"
#include "backoffice/expenses_page.h"
#include "backoffice/financial_position_page.h"
#include "backoffice/reports_page.h"
#include "backoffice/settings_page.h"
#include "backoffice/suppliers_page.h"
#include "backoffice/warehouses_page.h"
#include "catalogue/categories_units_page.h"
#include "catalogue/inventory_pages.h"
#include "catalogue/products_page.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/purchases_page.h"
#include "catalogue/stocktake_page.h"
#include "selling/pos_page.h"
#include "selling/sales_page.h"
#include "shell/calculator_page.h"
#include "shell/notes_page.h"
#include "ui/audit_log_page.h"
#include "ui/error_log_page.h"

namespace tpos {

// Both arguments are moved on into the page; without a code the optional stays empty.
QWidget* makePosPage(std::function<void()> onChanged, std::optional<QString> initialCode) {
    return new PosPage(std::move(onChanged), std::move(initialCode));
}
// Passes the callback alone; the navigator's maker for the same page can also name a product to
// open.
QWidget* makeProductsPage(std::function<void()> onChanged) { return new ProductsPage(std::move(onChanged)); }
// Goes through the editor's own builder function, the same one the navigator's maker uses when it
// is given no purchase.
QWidget* makePurchaseEditorPage() { return buildNewPurchaseEditor(); }
QWidget* makeSalesPage() { return new SalesPage(); }
QWidget* makePurchasesPage() { return new PurchasesPage(); }
QWidget* makeCustomersPage() { return new CustomersPage(); }
QWidget* makeSuppliersPage() { return new SuppliersPage(); }
QWidget* makeCashPage() { return new CashPage(); }
QWidget* makeExpensesPage() { return new ExpensesPage(); }
QWidget* makeReportsPage() { return new ReportsPage(); }
QWidget* makeFinancialPositionPage() { return new FinancialPositionPage(); }
QWidget* makeStocktakePage() { return new StocktakePage(); }
QWidget* makeCategoriesUnitsPage() { return new CategoriesUnitsPage(); }
QWidget* makeInventoryMovementsPage() { return new InventoryMovementsPage(); }
QWidget* makeInventoryValuePage() { return new InventoryValuePage(); }
QWidget* makeWarehousesPage() { return new WarehousesPage(); }
QWidget* makeAssistantPage() { return new AssistantPage(); }
QWidget* makeSettingsPage() { return new SettingsPage(); }
QWidget* makeDataPage() { return new DataPage(); }
QWidget* makeAccountPage() { return new AccountPage(); }
QWidget* makeAuditLogPage() { return new AuditLogPage(); }
QWidget* makeErrorLogPage() { return new ErrorLogPage(); }
QWidget* makeCalculatorPage() { return new CalculatorPage(); }
// With no timer passed the page makes a real one, and its constructor already starts reading the
// stored text, so making the page begins a database read.
QWidget* makeNotesPage() { return new NotesPage(); }

}  // namespace tpos
