/*
 * Derives the computer's one user from the account state and announces a change of identity.
 * AccountService calls adopt after each state change, and take stores the result; logout runs the
 * other way, asking the account service to sign out, which leads back to adopt with no state.
 */
#include "account/auth_service.h"

#include "account/account_service.h"
#include "account/account_state.h"

namespace tpos {

bool AppUser::can(std::string_view permission) const {
    // For an admin the permission set is not consulted, so the owner's stays empty.
    return role == "admin" || permissions.find(permission) != permissions.end();
}

AuthService& AuthService::instance() {
    static AuthService* service = new AuthService();  // never released
    return *service;
}

AuthService::AuthService() = default;

void AuthService::adopt(const AccountState* state) {
    std::shared_ptr<const AppUser> user;
    if (state != nullptr) {
        auto u = std::make_shared<AppUser>();
        u->name = state->memberName;
        if (state->isOwner) {
            u->id = 1;
            u->role = "admin";
        } else {
            u->id = 2;
            u->role = "tolvane";
            u->permissions = {std::string(permission::editProduct), std::string(permission::changePrice),
                              std::string(permission::editInvoice), std::string(permission::inventory)};
        }
        user = std::move(u);
    }
    take(std::move(user));
}

void AuthService::adoptUserForTesting(std::shared_ptr<const AppUser> user) { take(std::move(user)); }

void AuthService::take(std::shared_ptr<const AppUser> user) {
    // Role and permissions are not compared: the same id and name replace the user object without
    // raising the revision.
    const bool same = (!user && !currentUser_) ||
                      (user && currentUser_ && user->id == currentUser_->id && user->name == currentUser_->name);
    currentUser_ = std::move(user);
    if (same) return;
    ++revision_;
    Q_EMIT revisionChanged(revision_);
}

QCoro::Task<bool> AuthService::hasUsers() const { co_return currentUser_ != nullptr; }

QCoro::Task<void> AuthService::logout() {
    // Uses the service registered here, or the shared instance when there is none.
    co_await (account_ != nullptr ? *account_ : AccountService::instance()).signOut();
}

}  // namespace tpos
