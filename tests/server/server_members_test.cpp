// The owner's management of the employee and of the account's devices.
#include <gtest/gtest.h>

#include <cstdio>

#include "server_helpers.h"

namespace tpos::test {
namespace {

// Checks over HTTP what the owner can do to the employee and to devices, and what that does to
// sessions already open. Each test starts with a fresh platform and a registered owner, whose
// access token is kept for the calls that manage the account. Most tests add the employee, sign it
// in, change something as the owner, and then try the old tokens and a new sign-in. Refusals are
// compared by error code, so cases that share a status remain distinct.
class PlatformMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = post("/api/v2/auth/register", registration());
        ASSERT_EQ(owner.status, 201);
        ownerToken = accessOf(owner);
    }
    HttpExchange post(const QByteArray& path, const Json& body, const std::string& token = {}) {
        return httpCall(platform.baseUrl(), "POST", path, body, token);
    }
    // Takes the path as a std::string because ids from the JSON answers are joined into it.
    // Leaving the body out sends none, which differs from passing an empty object.
    HttpExchange call(const QByteArray& method, const std::string& path, const std::optional<Json>& body = {},
                      const std::string& token = {}) {
        return httpCall(platform.baseUrl(), method, QByteArray::fromStdString(path), body, token);
    }
    // The defaults carry spaces around the name and inside the phone number, so each sign-in made
    // here also shows that both are matched without regard to them.
    HttpExchange employeeSignIn(const std::string& password = "worker1", const std::string& name = " رامي ") {
        return post("/api/v2/auth/login", signInBody("03 123 456", password, "till-2", name));
    }
    std::string addEmployee() {
        const HttpExchange added = post("/api/v2/members", Json{{"name", "رامي"}, {"password", "worker1"}}, ownerToken);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(added.status, 201) << added.body.toStdString();
        return added.json["member"]["id"];
    }

    LocalPlatform platform;
    HttpExchange owner;
    std::string ownerToken;
};

TEST_F(PlatformMembersTest, EmployeeSignsInWithTheOwnersPhoneAndItsName) {
    const std::string id = addEmployee();
    const HttpExchange employee = employeeSignIn();
    ASSERT_EQ(employee.status, 200) << employee.body.toStdString();
    EXPECT_EQ(employee.json["member"]["id"], id);
    EXPECT_EQ(employee.json["member"]["role"], "employee");
    // The owner is listed first and the employee second; the suspension test relies on that
    // position.
    EXPECT_EQ(employee.json["members"].size(), 2u);
    EXPECT_EQ(employee.json["members"][0]["role"], "owner");
    // The device of the owner's registration and the one this sign-in named.
    EXPECT_EQ(employee.json["devices"].size(), 2u);

    // A wrong password and an unknown name give the same code, so the answer does not tell which
    // of the two was wrong.
    EXPECT_EQ(employeeSignIn("worker2").error(), "INVALID_CREDENTIALS");
    EXPECT_EQ(employeeSignIn("worker1", "سامر").error(), "INVALID_CREDENTIALS");
    // Without a member name the owner's password is asked for.
    EXPECT_EQ(post("/api/v2/auth/login", signInBody("03123456", "worker1", "till-2")).error(), "INVALID_CREDENTIALS");

    // The employee may not manage the account.
    const std::string token = accessOf(employee);
    EXPECT_EQ(post("/api/v2/members", Json{{"name", "x"}, {"password", "123456"}}, token).error(), "FORBIDDEN");
    // The id is that of a device that exists, so the refusal comes from the role and not from a
    // missing device.
    EXPECT_EQ(call("DELETE", "/api/v2/devices/" + std::string(owner.json["device"]["id"]), {}, token).error(),
              "FORBIDDEN");
    EXPECT_EQ(call("DELETE", "/api/v2/members/" + id, {}, token).error(), "FORBIDDEN");
}

TEST_F(PlatformMembersTest, AddingRefusals) {
    // The employee has to exist first, or the first case would find no name to clash with.
    addEmployee();
    struct Case {
        Json body;
        const char* code;
    };
    // Each case breaks one rule and is otherwise acceptable. Five characters are too few for a
    // password, while the six used in the other cases are enough; a name of spaces alone counts as
    // empty.
    const Case cases[] = {
        {Json{{"name", " رامي "}, {"password", "123456"}}, "NAME_EXISTS"},
        {Json{{"name", "سامي"}, {"password", "123456"}}, "NAME_EXISTS"},  // the owner's name
        {Json{{"name", "  "}, {"password", "123456"}}, "INVALID_NAME"},
        {Json{{"name", "هادي"}, {"password", "12345"}}, "PASSWORD_TOO_SHORT"},
    };
    for (const Case& c : cases) EXPECT_EQ(post("/api/v2/members", c.body, ownerToken).error(), c.code) << c.body.dump();
    // Both name and password would be accepted here, so only the missing token can be the reason.
    EXPECT_EQ(post("/api/v2/members", Json{{"name", "هادي"}, {"password", "123456"}}).error(), "UNAUTHORIZED");
}

TEST_F(PlatformMembersTest, SuspendingEndsTheEmployeesSessionsUntilReactivated) {
    const std::string id = addEmployee();
    const HttpExchange employee = employeeSignIn();
    ASSERT_EQ(employee.status, 200);

    EXPECT_EQ(call("PATCH", "/api/v2/members/" + id, Json{{"status", "disabled"}}, ownerToken).status, 200);
    // The access token was issued before the suspension, so it is checked against the session's
    // present state and not just for its own validity.
    EXPECT_EQ(call("GET", "/api/v2/me", {}, accessOf(employee)).error(), "SESSION_EXPIRED");
    // The refresh token must fail as well, or the employee could turn it into a working session.
    EXPECT_EQ(post("/api/v2/auth/refresh", Json{{"refreshToken", refreshOf(employee)}}).error(), "SESSION_EXPIRED");
    const HttpExchange disabled = employeeSignIn();
    EXPECT_EQ(disabled.status, 403);
    // This more telling code is given only after the right password.
    EXPECT_EQ(disabled.error(), "MEMBER_DISABLED");
    EXPECT_EQ(employeeSignIn("wrong-password").error(), "INVALID_CREDENTIALS");  // no hint without the password

    const HttpExchange me = call("GET", "/api/v2/me", {}, ownerToken);
    EXPECT_EQ(me.json["members"][1]["status"], "disabled");

    // Reactivating lets the employee sign in again, which starts a new session.
    EXPECT_EQ(call("PATCH", "/api/v2/members/" + id, Json{{"status", "active"}}, ownerToken).status, 200);
    EXPECT_EQ(employeeSignIn().status, 200);
    // An unknown status and a change that names no field are told apart by their codes.
    EXPECT_EQ(call("PATCH", "/api/v2/members/" + id, Json{{"status", "away"}}, ownerToken).error(), "INVALID_STATUS");
    EXPECT_EQ(call("PATCH", "/api/v2/members/" + id, Json::object(), ownerToken).error(), "INVALID_REQUEST");
}

TEST_F(PlatformMembersTest, PasswordChangeAndRemoval) {
    const std::string id = addEmployee();
    EXPECT_EQ(call("PATCH", "/api/v2/members/" + id, Json{{"password", "12345"}}, ownerToken).error(),
              "PASSWORD_TOO_SHORT");
    // After this the old password stops working at once and the new one is accepted, as the next
    // two sign-ins show.
    EXPECT_EQ(call("PATCH", "/api/v2/members/" + id, Json{{"password", "new-secret"}}, ownerToken).status, 200);
    EXPECT_EQ(employeeSignIn("worker1").error(), "INVALID_CREDENTIALS");
    const HttpExchange employee = employeeSignIn("new-secret");
    ASSERT_EQ(employee.status, 200);

    EXPECT_EQ(call("DELETE", "/api/v2/members/" + id, {}, ownerToken).status, 200);
    // Removal ends open sessions just as suspension does, but a later sign-in gets the code for an
    // unknown member and not MEMBER_DISABLED.
    EXPECT_EQ(call("GET", "/api/v2/me", {}, accessOf(employee)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(employeeSignIn("new-secret").error(), "INVALID_CREDENTIALS");
    EXPECT_EQ(call("GET", "/api/v2/me", {}, ownerToken).json["members"].size(), 1u);
    // Removing twice is not silently accepted: the second call finds no member.
    EXPECT_EQ(call("DELETE", "/api/v2/members/" + id, {}, ownerToken).error(), "NOT_FOUND");

    // The owner is not managed through these routes.
    const std::string ownerId = owner.json["member"]["id"];
    // Refused even with the owner's own token, so the account cannot lose its owner this way.
    EXPECT_EQ(call("PATCH", "/api/v2/members/" + ownerId, Json{{"status", "disabled"}}, ownerToken).error(),
              "FORBIDDEN");
    EXPECT_EQ(call("DELETE", "/api/v2/members/" + ownerId, {}, ownerToken).error(), "FORBIDDEN");
}

TEST_F(PlatformMembersTest, ReleasedDeviceLosesItsSession) {
    // The owner signs in a second time on another device, so the account has two sessions and only
    // one of them is released.
    const HttpExchange second = post("/api/v2/auth/login", signInBody("03123456", "secret1", "back-office"));
    ASSERT_EQ(second.status, 200);
    const std::string id = second.json["device"]["id"];

    EXPECT_EQ(call("DELETE", "/api/v2/devices/" + id, {}, ownerToken).status, 200);
    EXPECT_EQ(call("GET", "/api/v2/me", {}, accessOf(second)).error(), "SESSION_EXPIRED");
    EXPECT_EQ(post("/api/v2/auth/refresh", Json{{"refreshToken", refreshOf(second)}}).error(), "SESSION_EXPIRED");
    const HttpExchange me = call("GET", "/api/v2/me", {}, ownerToken);
    // The session that made the release goes on working, and its list is back to one device.
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json["devices"].size(), 1u);
    EXPECT_EQ(call("DELETE", "/api/v2/devices/" + id, {}, ownerToken).error(), "NOT_FOUND");
}

TEST_F(PlatformMembersTest, IdsAreOnePercentDecodedSegment) {
    // An id with a slash is one segment, not a longer path; ids of another account are unknown.
    EXPECT_EQ(call("DELETE", "/api/v2/devices/a%2Fb", {}, ownerToken).error(), "NOT_FOUND");
    // Only the status is checked, because this path has one segment too many to be a device id.
    EXPECT_EQ(call("DELETE", "/api/v2/devices/a/b", {}, ownerToken).status, 404);
    const HttpExchange other = post("/api/v2/auth/register", registration("70 999 888", "secret1", "x"));
    const std::string foreign = other.json["device"]["id"];
    EXPECT_EQ(call("DELETE", "/api/v2/devices/" + foreign, {}, ownerToken).error(), "NOT_FOUND");
    // The same id with its first character percent-encoded.
    char escaped[4];
    // The doubled percent sign prints one, followed by two hex digits: 'a' becomes %61. That is
    // three characters and the terminator, which just fills the array. The cast keeps a negative
    // char from printing as more than two digits.
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(foreign[0]));
    const std::string encoded = escaped + foreign.substr(1);
    // The account that owns the device can release it, which also shows that the refused attempt
    // from the first account left it in place.
    EXPECT_EQ(call("DELETE", "/api/v2/devices/" + encoded, {}, accessOf(other)).status, 200);
}

}  // namespace
}  // namespace tpos::test
