// The shops' change streams over real HTTP: versions, repeated operations, paging, separation of
// shops, and what survives the program being killed.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "server_helpers.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

// Builds operations as JSON, sends them through push and reads the resulting stream back through
// pull, so the checks see what a client would see. StreamTest registers one shop before each test
// and keeps its token and device id; the last test runs the platform as a separate program on a
// data file instead. Sequence numbers start at 1 in each shop and pull returns what lies after a
// given one, so the expected cursors depend on how many operations were applied before. Both
// helpers expect status 200, so refusals are tested through httpCall or rawExchange directly.
Json operation(const std::string& id, const std::string& type, const std::string& uuid, Json base,
               const std::string& operationType = "upsert", Json payload = Json{{"name", "زيت"}}) {
    // The base version is Json rather than a number so that events can pass null and the 64-bit
    // test can pass a text placeholder.
    return Json{{"operationId", id},   {"entityType", type}, {"entityUuid", uuid}, {"operationType", operationType},
                {"baseVersion", base}, {"payload", payload}};
}

Json push(const std::string& url, const std::string& token, std::vector<Json> operations) {
    Json body{{"pendingOperations", operations.size()}, {"operations", operations}};
    // Results are read by position: the tests take result n as the answer to operation n.
    const HttpExchange e = httpCall(url, "POST", "/api/v2/sync/push", body, token);
    // EXPECT, because googletest's ASSERT macros return without a value and cannot be used in a
    // function that returns Json.
    EXPECT_EQ(e.status, 200) << e.body.toStdString();
    return e.json["results"];
}

// The cursor is exclusive: with five items, after=4 gives only the fifth. The default limit of 200
// is above the number of changes in these tests, so one call reads the whole rest of the stream.
Json pull(const std::string& url, const std::string& token, long long after, int limit = 200) {
    const HttpExchange e = httpCall(
        url, "GET",
        QByteArray("/api/v2/sync/pull?after=") + QByteArray::number(after) + "&limit=" + QByteArray::number(limit),
        std::nullopt, token);
    EXPECT_EQ(e.status, 200) << e.body.toStdString();
    return e.json;
}

// googletest makes a new fixture object for each test, so operation ids such as op-1 can be used
// again without meeting those of another test.
class StreamTest : public ::testing::Test {
protected:
    StreamTest() {
        const HttpExchange owner = httpCall(platform.baseUrl(), "POST", "/api/v2/auth/register", registration());
        token = accessOf(owner);
        // Kept to compare with originDeviceId, which the platform puts on changes pushed with this
        // token.
        device = owner.json["device"]["id"];
    }
    std::string url() const { return platform.baseUrl(); }

    LocalPlatform platform;
    std::string token;
    std::string device;
};

// Every change keeps the moment the platform received it, rising along the shop's stream by at
// least a microsecond whatever the platform's clock does; a push sent again gets the same times;
// every answer carries the platform's clock.
TEST_F(StreamTest, EachChangeKeepsItsTimeOfReceipt) {
    using namespace std::chrono;
    // The half second makes the fraction visible in createdAt and lets the Date check show that
    // HTTP dates drop it.
    const TimePoint start = TimePoint(sys_days{2026y / 3 / 14} + 9h + 500ms);
    TimePoint clock = start;
    // The clock is captured by reference, so assigning to it later moves the platform's time
    // without installing a new function.
    setClockForTesting([&clock] { return clock; });
    // Declared after clock and so destroyed before it: the function holding the reference is
    // removed on every way out of the test, before the variable it reads is gone.
    struct ClockBack {
        ~ClockBack() { setClockForTesting({}); }
    } clockBack;
    // One push at one clock reading: the three changes get .500000, .500001 and .500002, each a
    // microsecond after the one before.
    const std::vector<Json> operations = {operation("op-1", "product", "p-1", 0),
                                          operation("op-2", "sale", "e-2", nullptr, "event", Json::object()),
                                          operation("op-3", "sale", "e-3", nullptr, "event", Json::object())};
    const Json first = push(url(), token, operations);
    // The next change would be stamped 08:00:00.5, earlier than the last one stored, so it gets
    // the last time plus one microsecond, .500003.
    clock = start - hours(1);  // the platform's clock put back
    const Json later = push(url(), token, {operation("op-4", "sale", "e-4", nullptr, "event", Json::object())});
    // Whole results are compared, createdAt included, so new stamps for the repeated operations
    // would fail here.
    EXPECT_EQ(push(url(), token, operations), first);
    const std::vector<std::string> expected = {"2026-03-14T09:00:00.500000Z", "2026-03-14T09:00:00.500001Z",
                                               "2026-03-14T09:00:00.500002Z", "2026-03-14T09:00:00.500003Z"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(first[i]["createdAt"], expected[i]);
    EXPECT_EQ(later[0]["createdAt"], expected[3]);
    const Json pulled = pull(url(), token, 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pulled["items"][i]["createdAt"], expected[i]);
    const HttpExchange me = httpCall(url(), "GET", "/api/v2/me", std::nullopt, token);
    EXPECT_EQ(me.date.toStdString(), "Sat, 14 Mar 2026 08:00:00 GMT");
    // An HTTP date has whole seconds only, hence the 500 ms taken off. The platform's own time
    // text keeps milliseconds, and parsing it gives back the full clock value along with 1 ms.
    EXPECT_EQ(parseHttpDate(me.date.toStdString()), clock - 500ms);
    EXPECT_EQ(me.platformTime.toStdString(), "2026-03-14T08:00:00.500Z");
    EXPECT_EQ(parsePlatformTime(me.platformTime.toStdString()), std::pair(clock, microseconds(1ms)));
}

TEST_F(StreamTest, VersionsDecideBetweenAppliedAndConflict) {
    const Json first = push(url(), token, {operation("op-1", "product", "p-1", 0)});
    EXPECT_EQ(first[0]["status"], "applied");
    EXPECT_EQ(first[0]["version"], 1);

    // A null error or version stands for a member that is null or absent from the result.
    struct Case {
        const char* id;
        const char* type;
        const char* uuid;
        Json base;
        const char* operationType;
        const char* status;
        Json error;
        Json version;  // "version" when applied, "serverVersion" with a version conflict
    };
    // The order matters, as each row builds on the version left by the rows above. Base 1 matches
    // in op-2 and makes version 2, so the same base in op-3 is stale. op-6 deletes at base 2 and
    // makes version 3, after which even the current base 3 is refused in op-7. Customer c-9 was
    // never stored, so base 4 has nothing to refer to.
    const std::vector<Case> cases = {
        {"op-2", "product", "p-1", 1, "upsert", "applied", nullptr, 2},
        {"op-3", "product", "p-1", 1, "upsert", "conflict", "VERSION_CONFLICT", 2},
        {"op-4", "product", "p-1", 0, "upsert", "conflict", "VERSION_CONFLICT", 2},
        {"op-5", "customer", "c-9", 4, "upsert", "conflict", "MISSING_BASE_RECORD", nullptr},
        {"op-6", "product", "p-1", 2, "delete", "applied", nullptr, 3},
        {"op-7", "product", "p-1", 3, "upsert", "conflict", "RECORD_DELETED", 3},
        {"op-8", "sale", "e-1", nullptr, "event", "applied", nullptr, nullptr},
        {"op-9", "sale", "e-2", nullptr, "upsert", "rejected", "INVALID_OPERATION", nullptr},
        {"op-10", "ledger", "x", 0, "upsert", "rejected", "INVALID_OPERATION", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // One push per case, so that each is judged after the one before it has been stored.
        const Json r = push(url(), token, {operation(c.id, c.type, c.uuid, c.base, c.operationType)})[0];
        EXPECT_EQ(r["operationId"], c.id);
        EXPECT_EQ(r["status"], c.status);
        // The null default makes a missing member compare equal to the null in the table.
        EXPECT_EQ(r.value("error", Json()), c.error);
        const char* versionMember = std::string(c.status) == "applied" ? "version" : "serverVersion";
        EXPECT_EQ(r.value(versionMember, Json()), c.version);
    }
    // A repeated operation id is answered with its first result and adds nothing.
    const Json before = pull(url(), token, 0);
    // Base 9 would be a conflict if this were judged anew; applied with version 2 shows that the
    // operation id is looked up before the versions.
    const Json again = push(url(), token, {operation("op-2", "product", "p-1", 9)});
    EXPECT_EQ(again[0]["status"], "applied");
    EXPECT_EQ(again[0]["version"], 2);
    EXPECT_EQ(pull(url(), token, 0), before);
    // Conflicts and rejections take no place in the stream, only the four applied operations do.
    EXPECT_EQ(before["items"].size(), 4u);  // op-1, op-2, op-6, op-8
    const Json deleted = before["items"][2];
    EXPECT_EQ(deleted["operationType"], "delete");
    EXPECT_FALSE(deleted["deletedAt"].is_null());
    EXPECT_EQ(deleted["originDeviceId"], device);
}

TEST_F(StreamTest, PagesFollowTheCursorAndInjectedItemsComeAsGiven) {
    std::vector<Json> operations;
    // All five events share the uuid "e" and are still separate changes, since events carry no
    // base version to conflict.
    for (int i = 0; i < 5; ++i)
        operations.push_back(operation("op-" + std::to_string(i), "sale", "e", nullptr, "event"));
    push(url(), token, operations);
    const Json page = pull(url(), token, 0, 2);
    EXPECT_EQ(page["items"].size(), 2u);
    // The cursor is the sequence of the last item on the page: items 1 and 2 give 2, with three
    // more to come.
    EXPECT_EQ(page["nextCursor"], 2);
    EXPECT_EQ(page["hasMore"], true);
    const Json last = pull(url(), token, 4, 2);
    EXPECT_EQ(last["items"].size(), 1u);
    EXPECT_EQ(last["nextCursor"], 5);
    EXPECT_EQ(last["hasMore"], false);
    // An empty page hands back the cursor it was given, so a client that is up to date keeps its
    // place.
    EXPECT_EQ(pull(url(), token, 5)["nextCursor"], 5);

    // The fixture registered a single account, so the query needs no condition.
    const std::string account = jsonString(platform->database().value("SELECT id FROM accounts"));
    // Injected changes skip the checks that push makes. The bare 42 takes sequence 6 but has no
    // member to show it, which is why the next item carries 7.
    platform->stream().injectChange(account, Json(42));
    platform->stream().injectChange(account, Json{{"entityType", "sale"}, {"payload", "not a map"}});
    const Json injected = pull(url(), token, 5);
    EXPECT_EQ(injected["items"][0], 42);
    EXPECT_EQ(injected["items"][1]["sequence"], 7);
    EXPECT_EQ(injected["items"][1]["payload"], "not a map");

    EXPECT_EQ(httpCall(url(), "GET", "/api/v2/sync/pull?after=-1", std::nullopt, token).status, 400);
    EXPECT_EQ(httpCall(url(), "GET", "/api/v2/sync/pull?after=0").status, 401);
    EXPECT_EQ(httpCall(url(), "POST", "/api/v2/sync/ack", Json{{"cursor", 7}, {"pendingOperations", 0}}, token).status,
              200);
}

// The platform keeps integers as 64-bit integers: one written beyond that range is refused, never
// stored as another number; numbers with a fraction or an exponent read as before.
TEST_F(StreamTest, IntegersBeyondTheSigned64BitRangeAreRefused) {
    // The body goes out as raw text so that the digits arrive exactly as written, without first
    // passing through a C++ number.
    const auto post = [&](const QByteArray& path, const QByteArray& text) {
        const QByteArray answer = rawExchange(
            platform->port(), "POST " + path + " HTTP/1.1\r\nAuthorization: Bearer " + QByteArray::fromStdString(token) +
                                  "\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text);
        // "HTTP/1.1 " is nine characters long, so the three from index 9 are the status; an empty
        // answer gives 0.
        return answer.mid(9, 3).toInt();
    };
    const auto stored = [&] {
        return jsonText(platform->database().rows("SELECT cursor, pending_operations FROM sync_cursors"));
    };
    // Both ends of the signed range are still accepted.
    ASSERT_EQ(post("/api/v2/sync/ack", R"({"cursor":9223372036854775807,"pendingOperations":-9223372036854775808})"), 200);
    const std::string kept = R"([{"cursor":9223372036854775807,"pending_operations":-9223372036854775808}])";
    EXPECT_EQ(stored(), kept);
    // One past each end, values far beyond, and one in a member the route does not store: the
    // whole body is checked, not just the known members.
    const char* refused[] = {
        R"({"cursor":18446744073709551615})",
        R"({"cursor":9223372036854775808})",
        R"({"cursor":-9223372036854775809})",
        R"({"cursor":100000000000000000000})",
        R"({"cursor":1,"pendingOperations":9223372036854775808})",
        R"({"cursor":1,"pendingOperations":0,"other":[18446744073709551616]})",
    };
    for (const char* text : refused) {
        EXPECT_EQ(post("/api/v2/sync/ack", text), 400) << text;
        // The last two bodies carry a valid cursor of 1; the unchanged row shows that no part of a
        // refused body is stored.
        EXPECT_EQ(stored(), kept) << text;
    }
    EXPECT_EQ(post("/api/v2/sync/ack", R"({"cursor":3,"pendingOperations":1e3})"), 200);
    // The exponent form is accepted, yet pending_operations is stored as null. The row is replaced
    // even though 3 is below the earlier cursor.
    EXPECT_EQ(stored(), R"([{"cursor":3,"pending_operations":null}])");

    const QByteArray op = QByteArray::fromStdString(jsonText(Json{{"operations", Json::array({operation("op-1", "product", "p-1", "@b")})}}));
    // The placeholder is replaced together with its quotes, leaving a bare number. The copy is
    // needed because replace changes the array in place.
    EXPECT_EQ(post("/api/v2/sync/push", QByteArray(op).replace("\"@b\"", "18446744073709551615")), 400);
    EXPECT_EQ(pull(url(), token, 0)["items"].size(), 0u);
    // The same operation id is applied now, so the refused push left no result behind under op-1.
    EXPECT_EQ(push(url(), token, {operation("op-1", "product", "p-1", 0)})[0]["status"], "applied");
}

TEST_F(StreamTest, EachShopReadsAndWritesOnlyItsOwnStream) {
    const HttpExchange other =
        httpCall(url(), "POST", "/api/v2/auth/register", registration("03 999 888", "secret2", "other-pc"));
    const std::string otherToken = accessOf(other);
    push(url(), token, {operation("op-1", "product", "p-1", 0), operation("op-2", "sale", "e-1", nullptr, "event")});

    const Json theirs = pull(url(), otherToken, 0);
    EXPECT_TRUE(theirs["items"].empty());
    EXPECT_EQ(theirs["nextCursor"], 0);
    // The same ids in the other shop are that shop's own records and operations.
    const Json result =
        push(url(), otherToken, {operation("op-1", "product", "p-1", 0, "upsert", Json{{"name", "سكر"}})});
    EXPECT_EQ(result[0]["status"], "applied");
    // The first shop's op-1 also ended as applied with version 1, so this answer alone could be a
    // repeat of it; the payload and sequence 1 read below show a separate write.
    EXPECT_EQ(result[0]["version"], 1);
    const Json own = pull(url(), otherToken, 0);
    ASSERT_EQ(own["items"].size(), 1u);
    EXPECT_EQ(own["items"][0]["payload"]["name"], "سكر");
    EXPECT_EQ(own["items"][0]["sequence"], 1);
    const Json first = pull(url(), token, 0);
    ASSERT_EQ(first["items"].size(), 2u);
    EXPECT_EQ(first["items"][0]["payload"]["name"], "زيت");
}

TEST(StreamProgramTest, AnAcknowledgedPushSurvivesTheProgramBeingKilled) {
    TempFolder folder;
    const std::string data = folder.file("platform.db");
    std::string token;
    {
        PlatformProgram program(data);
        ASSERT_FALSE(program.url().empty());
        token = accessOf(httpCall(program.url(), "POST", "/api/v2/auth/register", registration()));
        const Json results =
            push(program.url(), token,
                 {operation("op-1", "sale", "e-1", nullptr, "event", Json{{"total", 12.5}, {"note", "بيع"}})});
        ASSERT_EQ(results[0]["status"], "applied");
        // Killed only after the result has arrived, so whatever was answered as applied must
        // already be recoverable from the data file.
        program.killNow();
    }
    PlatformProgram again(data);
    ASSERT_FALSE(again.url().empty());
    // The token from before the kill still works, so the registration and its sign-in survived as
    // well.
    const Json page = pull(again.url(), token, 0);
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["payload"], (Json{{"total", 12.5}, {"note", "بيع"}}));
}

}  // namespace
}  // namespace tpos::test
