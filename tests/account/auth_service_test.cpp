// The current user derived from the account state, and its permissions.
#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/auth_service.h"

namespace tpos {
namespace {

AccountState memberState(bool owner, const std::string& name) {
    AccountState s;
    s.isOwner = owner;
    s.memberName = name;
    return s;
}

TEST(AuthServiceTest, RevisionRisesOnlyWhenTheUsersIdOrNameChanges) {
    AuthService auth;
    const AccountState owner = memberState(true, "سامي");
    const AccountState renamed = memberState(true, "سامي الكبير");
    const AccountState employee = memberState(false, "سامي الكبير");
    struct Step {
        const AccountState* state;
        int revision;
    };
    const Step steps[] = {
        {nullptr, 0},  {nullptr, 0},   {&owner, 1},   {&owner, 1},
        {&renamed, 2}, {&employee, 3}, {&employee, 3}, {nullptr, 4},
    };
    for (const Step& step : steps) {
        auth.adopt(step.state);
        EXPECT_EQ(auth.revision(), step.revision);
        EXPECT_EQ(auth.currentUser() != nullptr, step.state != nullptr);
    }
}

TEST(AuthServiceTest, OwnerMayEverythingEmployeeFourPermissions) {
    AuthService auth;
    EXPECT_FALSE(auth.can(permission::inventory));  // no user, no permission

    const AccountState owner = memberState(true, "سامي");
    auth.adopt(&owner);
    const auto admin = auth.currentUser();
    EXPECT_EQ(admin->id, 1);
    EXPECT_EQ(admin->role, "admin");
    EXPECT_TRUE(admin->permissions.empty());
    for (std::string_view name : kPermissionNames) EXPECT_TRUE(admin->can(name)) << name;
    EXPECT_TRUE(admin->can("not_a_permission"));

    const AccountState employee = memberState(false, "رامي");
    auth.adopt(&employee);
    const auto user = auth.currentUser();
    EXPECT_EQ(user->id, 2);
    EXPECT_EQ(user->name, "رامي");
    EXPECT_EQ(user->role, "tolvane");
    int allowed = 0;
    for (std::string_view name : kPermissionNames) allowed += user->can(name);
    EXPECT_EQ(allowed, 4);
    for (const char* name : {"edit_product", "change_price", "edit_invoice", "inventory"}) EXPECT_TRUE(auth.can(name));
    for (const char* name : {"returns", "treasury", "users", "INVENTORY", "inventory "}) EXPECT_FALSE(auth.can(name));
    EXPECT_TRUE(admin->can("users"));  // the earlier user object is unchanged
}

}  // namespace
}  // namespace tpos
