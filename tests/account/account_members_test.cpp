// The owner's operations on the employee and the devices, and the current user that follows
// the account.
#include "account_fixture.h"

#include <QSignalSpy>

namespace tpos::test {
namespace {

// The requests the last operation sent, as "METHOD target body".
std::vector<std::string> sentSince(platform::PlatformServer& server, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < server.requests().size(); ++i) {
        const auto& r = server.requests()[i];
        // A request without a body gets no trailing blank, so a refresh reads exactly "GET
        // /api/v2/me".
        out.push_back((r.method + ' ' + r.target + (r.body.isEmpty() ? "" : ' ' + r.body)).toStdString());
    }
    return out;
}

TEST_F(AccountTest, MemberAndDeviceOperationsSendTheirRequestAndRefresh) {
    registerOwner();
    // Marked after the registration, so that its own requests stay out of the comparison.
    size_t mark = platform->requests().size();
    wait(account->addEmployee("رامي", "worker1"));
    EXPECT_EQ(sentSince(platform.server(), mark),
              (std::vector<std::string>{R"(POST /api/v2/members {"name":"رامي","password":"worker1"})",
                                        "GET /api/v2/me"}));
    ASSERT_TRUE(account->state()->employee());
    // Copied, because a refresh replaces the state this member comes from, while the id is needed
    // for the rest of the test.
    const AccountMember employee = *account->state()->employee();
    EXPECT_TRUE(employee.isActive);
    const std::string id = employee.id;

    mark = platform->requests().size();
    wait(account->setEmployeePassword(id, "worker2"));
    // The list holds the PATCH alone: a new password changes nothing in the state, so no refresh
    // follows, unlike the other operations here.
    EXPECT_EQ(sentSince(platform.server(), mark),
              (std::vector<std::string>{"PATCH /api/v2/members/" + id + R"( {"password":"worker2"})"}));

    mark = platform->requests().size();
    wait(account->setEmployeeActive(id, false));
    EXPECT_EQ(sentSince(platform.server(), mark),
              (std::vector<std::string>{"PATCH /api/v2/members/" + id + R"( {"status":"disabled"})",
                                        "GET /api/v2/me"}));
    EXPECT_FALSE(account->state()->employee()->isActive);
    wait(account->setEmployeeActive(id, true));
    EXPECT_TRUE(account->state()->employee()->isActive);

    mark = platform->requests().size();
    wait(account->removeEmployee(id));
    EXPECT_EQ(sentSince(platform.server(), mark),
              (std::vector<std::string>{"DELETE /api/v2/members/" + id, "GET /api/v2/me"}));
    EXPECT_FALSE(account->state()->employee());

    // Signs in to the same account past the account service, with another device key and the phone
    // written without blanks. The service learns of this second device only through the refresh
    // below.
    const HttpExchange other = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/login",
                                        Json{{"phone", "03123456"}, {"password", "secret1"}, {"deviceKey", "laptop"}});
    ASSERT_EQ(other.status, 200);
    wait(account->refresh());
    ASSERT_EQ(account->state()->devices.size(), 2u);
    EXPECT_FALSE(account->state()->devices[1].isThisDevice);
    EXPECT_EQ(account->state()->devices[1].platform, "android");  // sent without a platform
    mark = platform->requests().size();
    wait(account->releaseDevice(other.json["device"]["id"]));
    EXPECT_EQ(sentSince(platform.server(), mark),
              (std::vector<std::string>{"DELETE /api/v2/devices/" + std::string(other.json["device"]["id"]),
                                        "GET /api/v2/me"}));
    EXPECT_EQ(account->state()->devices.size(), 1u);
}

TEST_F(AccountTest, IdsGoAsOneEncodedSegmentAndRefusalsSkipTheRefresh) {
    registerOwner();
    const size_t mark = platform->requests().size();
    try {
        // The id holds a slash, a blank and a question mark. Sent as they are, the slash would
        // split the path and the question mark would start a query; encoded they become %2F, %20
        // and %3F, and the platform looks up one unknown id.
        wait(account->releaseDevice("a/b c?d"));
        FAIL() << "an unknown device was released";
    } catch (const AccountException& e) {
        EXPECT_EQ(e.error(), "NOT_FOUND");
    }
    // A single entry also shows that no "GET /api/v2/me" followed the refusal.
    EXPECT_EQ(sentSince(platform.server(), mark), (std::vector<std::string>{"DELETE /api/v2/devices/a%2Fb%20c%3Fd"}));
}

TEST_F(AccountTest, ARefusedRefreshAfterAnAcceptedChangeReachesTheCaller) {
    registerOwner();
    platform::ScriptedAnswer refused;
    refused.status = 403;
    refused.body = R"({"error":"FORBIDDEN"})";
    // The POST itself is answered normally; this answer waits for the refresh that addEmployee
    // sends after it.
    platform->scriptNext("/api/v2/me", refused);
    try {
        wait(account->addEmployee("رامي", "worker1"));
        FAIL() << "the refusal of the refresh was dropped";
    } catch (const AccountException& e) {
        EXPECT_EQ(e.error(), "FORBIDDEN");
    }
    // The employee was accepted before the refresh failed, so the POST must not go out again, and
    // a 403 on the refresh does not end the session.
    EXPECT_EQ(requestsTo("/api/v2/members"), 1u);
    EXPECT_TRUE(account->signedIn());
}

TEST_F(AccountTest, TheUsersRevisionFollowsOnlyItsIdAndName) {
    registerOwner();
    // The spy and both revisions start after the registration, which sets the current user itself.
    QSignalSpy users(auth.get(), &AuthService::revisionChanged);
    const int userRevision = auth->revision();
    const int accountRevision = account->revision();

    wait(account->refresh());
    wait(account->refresh());
    // Each successful refresh raises the account's revision by one even when the answer is the
    // same, while the user's revision stays, so whatever follows the user is not disturbed.
    EXPECT_EQ(account->revision(), accountRevision + 2);
    EXPECT_EQ(auth->revision(), userRevision);
    EXPECT_EQ(users.count(), 0);

    // The member's name changes on the platform.
    platform->database().exec("UPDATE members SET name = 'سامي الكبير' WHERE role = 'owner'");
    // The name was changed directly in the platform's database, so this refresh is the first the
    // service hears of it.
    wait(account->refresh());
    EXPECT_EQ(auth->revision(), userRevision + 1);
    EXPECT_EQ(auth->currentUser()->name, "سامي الكبير");
    EXPECT_TRUE(wait(auth->hasUsers()));

    // Logging out through the AuthService signs the account out as well, and the user disappears
    // with it.
    wait(auth->logout());
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(auth->currentUser());
    EXPECT_FALSE(wait(auth->hasUsers()));
    // One step for the new name and one for the logout; the signal count of 2 shows that each step
    // was announced exactly once.
    EXPECT_EQ(auth->revision(), userRevision + 2);
    EXPECT_EQ(users.count(), 2);
}

}  // namespace
}  // namespace tpos::test
