/*
 * Decides whether a user may open a screen, from the user's rights or the role "admin";
 * currentUserMayOpen asks the same rule for whoever is signed in.
 */
#include "ui/access_rights.h"

#include "account/auth_service.h"

namespace tpos {

bool mayOpen(const AppUser* user, Screen screen) {
    auto needs = [user](std::string_view right) { return user != nullptr && user->can(right); };
    auto admin = [user] { return user != nullptr && user->role == "admin"; };
    switch (screen) {
    case Screen::Cash:
    case Screen::Expenses:
        return needs(permission::treasury);
    case Screen::Purchases:
    case Screen::Stocktake:
    case Screen::CategoriesUnits:
    case Screen::InventoryMovements:
    case Screen::InventoryValue:
        return needs(permission::inventory);
    case Screen::FinancialPosition:
        return needs(permission::viewProfit);
    case Screen::Reports:
        return needs(permission::reports);
    case Screen::Data:
    case Screen::Settings:
    case Screen::AuditLog:
        return admin();
    case Screen::Account:
        return needs(permission::users);
    // Screens without a case, such as Pos and Sales, open even without a user. A new Screen value
    // lands here too, so a guarded one needs its own case.
    default:
        return true;
    }
}

bool currentUserMayOpen(Screen screen) { return mayOpen(AuthService::instance().currentUser().get(), screen); }

}  // namespace tpos
