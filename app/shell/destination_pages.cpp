/*
 * Turns a sidebar index or a Screen value into a newly built page and hands it back as a raw
 * pointer. No page gets a parent here, so the caller takes over its lifetime. Both switches end in
 * a HeadingPage that shows only the given text, so the caller gets a page for a value without a
 * case of its own too.
 */
#include "shell/destination_pages.h"

#include <QPointer>

#include "backoffice/cash_page.h"
#include "backoffice/customers_page.h"
#include "backoffice/expenses_page.h"
#include "backoffice/more_page.h"
#include "backoffice/reports_page.h"
#include "backoffice/suppliers_page.h"
#include "catalogue/products_page.h"
#include "catalogue/purchase_editor_page.h"
#include "catalogue/purchases_page.h"
#include "selling/pos_page.h"
#include "selling/sales_page.h"
#include "shell/desktop_shell.h"
#include "shell/home_page.h"
#include "shell/overview_pages.h"
#include "ui/formatting.h"

namespace tpos {

// The case numbers are positions in the shell's destination list, so reordering that list means
// reordering this switch.
QWidget* makeDestinationPage(int index, const QString& label, DesktopShell& shell) {
    // Tracked weakly: a page may call refresh after the shell is destroyed, and the call then does
    // nothing.
    QPointer<DesktopShell> owner(&shell);
    auto refresh = [owner] {
        if (owner) owner->refreshData();
    };
    switch (index) {
        case 0: return new PosPage(refresh);
        case 1: return new HomePage();
        case 2: return new SalesPage();
        case 3: return new ProductsPage(refresh);
        case 4: return new CustomersPage();
        case 5: return new PurchasesPage();
        case 6: return new SuppliersPage();
        case 7: return new ExpensesPage();
        case 8: return new ReportsPage();
        case 9: return new CashPage();
        case 10: return makeAssistantPage();
        // The function itself is handed over, so the page can have a screen built by the switch
        // below when it needs one.
        case 11: return new MorePage(makeScreenPage);
        case 12: return makeSettingsPage();
        default: return new HeadingPage(label);
    }
}

QWidget* makeScreenPage(Screen screen, const QString& title) {
    switch (screen) {
        case Screen::Cash: return makeCashPage();
        case Screen::Customers: return makeCustomersPage();
        case Screen::Suppliers: return makeSuppliersPage();
        case Screen::Purchases: return makePurchasesPage();
        case Screen::Stocktake: return makeStocktakePage();
        case Screen::CategoriesUnits: return makeCategoriesUnitsPage();
        case Screen::InventoryMovements: return makeInventoryMovementsPage();
        case Screen::InventoryValue: return makeInventoryValuePage();
        case Screen::Expenses: return makeExpensesPage();
        case Screen::FinancialPosition: return makeFinancialPositionPage();
        case Screen::Reports: return makeReportsPage();
        case Screen::Sales: return makeSalesPage();
        case Screen::Data: return makeDataPage();
        case Screen::Settings: return makeSettingsPage();
        case Screen::Account: return makeAccountPage();
        case Screen::AuditLog: return makeAuditLogPage();
        case Screen::ErrorLog: return makeErrorLogPage();
        // With this default, compilers' usual missing-case warning stays silent about a newly
        // added Screen value.
        default: return new HeadingPage(title);
    }
}

QWidget* makeNewPurchasePage(DesktopShell& shell) {
    (void)shell;
    return buildNewPurchaseEditor();
}

}  // namespace tpos
