#pragma once
// The one user of this computer: the account member signed in on it. The owner may do
// everything; an employee (always user id 2) holds four fixed permissions.
#include <QObject>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

namespace tpos {

struct AccountState;
class AccountService;

namespace permission {
inline constexpr std::string_view editProduct = "edit_product";
inline constexpr std::string_view changePrice = "change_price";
inline constexpr std::string_view editInvoice = "edit_invoice";
inline constexpr std::string_view inventory = "inventory";
inline constexpr std::string_view returns = "returns";
inline constexpr std::string_view treasury = "treasury";
inline constexpr std::string_view reports = "reports";
inline constexpr std::string_view reportSales = "report_sales";
inline constexpr std::string_view reportProfit = "report_profit";
inline constexpr std::string_view reportInventory = "report_inventory";
inline constexpr std::string_view reportDebts = "report_debts";
inline constexpr std::string_view viewProfit = "view_profit";
inline constexpr std::string_view viewCost = "view_cost";
inline constexpr std::string_view users = "users";
}  // namespace permission

inline constexpr std::array<std::string_view, 14> kPermissionNames = {
    permission::editProduct,     permission::changePrice,  permission::editInvoice, permission::inventory,
    permission::returns,         permission::treasury,     permission::reports,     permission::reportSales,
    permission::reportProfit,    permission::reportInventory, permission::reportDebts, permission::viewProfit,
    permission::viewCost,        permission::users,
};

struct AppUser {
    int id = 0;        // 1 for the owner, 2 for the employee; stored with business records
    std::string name;  // the member name of the account state
    std::string role;  // "admin" for the owner, "tolvane" for the employee
    std::set<std::string, std::less<>> permissions;

    // The owner passes every test; the employee only those of its permissions (exact names).
    bool can(std::string_view permission) const;
};

class AuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    static AuthService& instance();
    AuthService();

    // Derives the user from an account state (none when signed out). Called by AccountService.
    void adopt(const AccountState* state);
    // Tests only: takes this user, whatever rights it holds, as adopt takes a derived one.
    void adoptUserForTesting(std::shared_ptr<const AppUser> user);

    // The current user, or none while no account is signed in.
    std::shared_ptr<const AppUser> currentUser() const { return currentUser_; }
    // Whether the current user may; false without a user.
    bool can(std::string_view permission) const { return currentUser_ && currentUser_->can(permission); }
    QCoro::Task<bool> hasUsers() const;
    // Signs this computer out of the account.
    QCoro::Task<void> logout();

    // Rises by one whenever the current user's id or name changes.
    int revision() const { return revision_; }

Q_SIGNALS:
    void revisionChanged(int revision);

private:
    friend class AccountService;
    void take(std::shared_ptr<const AppUser> user);
    std::shared_ptr<const AppUser> currentUser_;
    int revision_ = 0;
    AccountService* account_ = nullptr;  // the account service that feeds this one
};

}  // namespace tpos
