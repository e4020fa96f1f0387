#pragma once
// The one rule of who may open which screen: the shell's sidebar, the overview page and the
// store-management page all ask it.
#include <memory>

namespace tpos {

struct AppUser;

enum class Screen {
    Pos, Overview, Sales, Products, Customers, Purchases, Suppliers, Expenses, Reports, Cash, Assistant,
    StoreManagement, Settings, Stocktake, CategoriesUnits, InventoryMovements, InventoryValue,
    FinancialPosition, Data, AuditLog, Account, ErrorLog,
};

// Guarded screens need their right (Settings, Data and the activity log the role "admin");
// without a user every guarded screen is refused. The others are open to everyone.
bool mayOpen(const AppUser* user, Screen screen);
// The same for the user signed in now.
bool currentUserMayOpen(Screen screen);

}  // namespace tpos
