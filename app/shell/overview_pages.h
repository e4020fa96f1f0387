#pragma once
// The pages the overview opens, one maker each, so that a page joining the application changes
// one line here.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tpos {

// The till: onChanged runs after each saved change; the initial code is searched once at its load.
QWidget* makePosPage(std::function<void()> onChanged, std::optional<QString> initialCode = std::nullopt);
QWidget* makeProductsPage(std::function<void()> onChanged);
// The purchase editor on a new purchase.
QWidget* makePurchaseEditorPage();
QWidget* makeSalesPage();
QWidget* makePurchasesPage();
QWidget* makeCustomersPage();
QWidget* makeSuppliersPage();
QWidget* makeCashPage();
QWidget* makeExpensesPage();
QWidget* makeReportsPage();
QWidget* makeFinancialPositionPage();
QWidget* makeStocktakePage();
QWidget* makeCategoriesUnitsPage();
QWidget* makeInventoryMovementsPage();
QWidget* makeInventoryValuePage();
QWidget* makeWarehousesPage();
QWidget* makeAssistantPage();
QWidget* makeSettingsPage();
QWidget* makeDataPage();
QWidget* makeAccountPage();
QWidget* makeAuditLogPage();
QWidget* makeErrorLogPage();
QWidget* makeCalculatorPage();
QWidget* makeNotesPage();

}  // namespace tpos
