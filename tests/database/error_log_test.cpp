/*
 * Exercises the error log from its row insert up to its report text. The first tests call the
 * insert directly on a temporary database and check which rows and stack lines stay. The next goes
 * through the installed log, where errors arrive by way of the detached-task handler and Qt's
 * message logging, and are written by database jobs that the test must wait for before it reads.
 * The last ones cover a database that cannot be opened and the text built from given rows.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <stdexcept>

#include "common/async.h"
#include "database/app_database.h"
#include "database/error_log.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

// The category's name is what the log stores as the screen of a Qt message.
Q_LOGGING_CATEGORY(testCategory, "tpos.test")

std::vector<Row> allRows(Db& db) { return db.rows("SELECT * FROM error_log ORDER BY id"); }

// Awaiting a database job first suspends the task, so the throw comes after the caller has
// detached it and reaches the detached error handler.
QCoro::Task<void> failLater() {
    co_await AppDatabase::instance().run([](Db&) {});
    throw std::runtime_error("boom in a detached task");
}

// Waits on an empty job, so that writes queued before it have finished; this relies on the
// database running its jobs in order.
void drainDatabase() { test::wait(AppDatabase::instance().run([](Db&) {})); }

}  // namespace

TEST(ErrorLog, KeepsTheNewest200RowsAndTwelveStackLines) {
    test::TempDatabase temp;
    std::string stack;
    for (int i = 1; i <= 30; ++i) stack += "frame " + std::to_string(i) + "\n";
    for (int i = 1; i <= 250; ++i) {
        // With 250 inserts and 200 rows kept, the oldest 50 go and "error 51" becomes the first
        // row. Just the last insert carries a stack, 30 lines long, of which 12 stay, without the
        // newline after the twelfth.
        insertErrorRow(temp.db(), "2026-01-01T00:00:00.000", "error " + std::to_string(i), i == 250 ? stack : "",
                       std::nullopt, "3.4.0+53", ErrorLog::kKeptRows);
    }
    const auto rows = allRows(temp.db());
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front()["message"], "error 51");
    EXPECT_EQ(rows.back()["message"], "error 250");
    EXPECT_EQ(rows.back()["detail"], "frame 1\nframe 2\nframe 3\nframe 4\nframe 5\nframe 6\nframe 7\nframe 8\nframe 9\n"
                                     "frame 10\nframe 11\nframe 12");
    EXPECT_EQ(rows.front()["detail"], "");
    EXPECT_EQ(rows.front()["screen"], nullptr);
    EXPECT_EQ(rows.front()["app_version"], "3.4.0+53");
    EXPECT_EQ(rows.front()["platform"], errorLogPlatform());
}

// The detail is the stack's text cut after its twelfth "\n"-separated line, nothing else changed.
TEST(ErrorLog, DetailKeepsTheLinesAsTheyAre) {
    test::TempDatabase temp;
    std::string thirteen;
    for (int i = 1; i <= 13; ++i) thirteen += "f" + std::to_string(i) + "\n";
    // Blank lines, indents, carriage returns and a final newline stay while there are at most
    // twelve lines. In the last case "f12" starts at offset 35, so the expected text is the first
    // 38 characters, ending before its newline.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"one", "one"},
        {"a\n\nb\n", "a\n\nb\n"},
        {"  indented\r\nnext", "  indented\r\nnext"},
        {thirteen, thirteen.substr(0, thirteen.find("f12\n") + 3)},
    };
    for (const auto& [stack, detail] : cases) {
        insertErrorRow(temp.db(), "t", "m", stack, std::string("s"), "v", ErrorLog::kKeptRows);
        EXPECT_EQ(allRows(temp.db()).back()["detail"], detail) << stack;
    }
}

// The previous handler still runs after install; uncaught errors of detached tasks and Qt's
// critical messages are recorded with their screen.
TEST(ErrorLog, InstallRecordsAndPassesErrorsOn) {
    test::TempAppDatabase temp;
    int previousCalls = 0;
    std::string previousSaw;
    // Set before install(), so that this is the handler the log finds and must go on calling.
    setDetachedErrorHandler([&](std::exception_ptr e) {
        ++previousCalls;
        previousSaw = errorText(e);
    });
    ErrorLog& log = ErrorLog::instance();
    log.install();
    log.install();  // a second install changes nothing
    EXPECT_EQ(log.appVersion, "3.4.0+53");

    auto task = failLater();
    startDetached(std::move(task));
    test::wait(AppDatabase::instance().run([](Db&) {}));  // the task throws when this job's turn ended
    // Lets pending events on this thread run, so the task's error can reach the handler, before
    // draining waits for the row it queues.
    QCoreApplication::processEvents();
    drainDatabase();
    EXPECT_EQ(previousCalls, 1);
    EXPECT_EQ(previousSaw, "boom in a detached task");

    qCCritical(testCategory) << "a critical message";
    drainDatabase();

    const auto rows = test::wait(log.recent());
    // Two errors give two rows, newest first, so the critical message is at index 0. A second
    // install that hooked in again would show up as extra rows or handler calls.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["message"], "boom in a detached task");
    EXPECT_EQ(rows[1]["screen"], "platform");
    EXPECT_EQ(rows[0]["message"], "a critical message");
    EXPECT_EQ(rows[0]["screen"], "tpos.test");
    EXPECT_EQ(test::wait(log.count()), 2);
    setDetachedErrorHandler(nullptr);  // leave the process's handler as other tests expect
}

TEST(ErrorLog, ReadsNeverFail) {
    test::TempFolder folder;
    // SQLite does not create missing folders, so the database cannot be opened here. Reads must
    // then give an empty list and 0, and clear() and record() must finish without throwing.
    AppDatabase::instance().setPathForTesting(folder.file("missing-folder/x/duvrel.db"));
    EXPECT_TRUE(test::wait(ErrorLog::instance().recent()).empty());
    EXPECT_EQ(test::wait(ErrorLog::instance().count()), 0);
    test::wait(ErrorLog::instance().clear());
    test::wait(ErrorLog::instance().record("x", "", std::nullopt));
    AppDatabase::instance().setPathForTesting(std::nullopt);
}

TEST(ErrorLog, Report) {
    const std::string empty = errorReportText("", "2026-03-07T10:11:12.345", 0, {});
    // An empty version is shown as unknown, the time loses its milliseconds, and a count of 0
    // gives the line saying there are no errors.
    EXPECT_EQ(empty, "تقرير أخطاء Tolvane POS\nالإصدار: غير معروف\nالجهاز: " + errorLogPlatform() +
                         "\nالتاريخ: 2026-03-07T10:11:12\n\nلا توجد أخطاء مسجّلة.");

    std::vector<Row> newest;
    // Five rows, t7 down to t3, against a total of 7: the report prints the total it is given, not
    // the number of rows.
    for (int i = 7; i >= 3; --i) {
        Row r;
        r["at"] = "t" + std::to_string(i);
        r["message"] = "m" + std::to_string(i);
        // A detail adds its first line, trimmed, so "second" is left out; a null detail adds no
        // line.
        r["detail"] = i == 7 ? Json("   first line  \nsecond") : Json(nullptr);
        newest.push_back(r);
    }
    const std::string text = errorReportText("3.4.0+53", "2026-03-07T10:11:12.345", 7, newest);
    EXPECT_NE(text.find("الإصدار: 3.4.0+53"), std::string::npos);
    EXPECT_NE(text.find("عدد الأخطاء المسجّلة: 7\n\n— t7\nm7\nfirst line\n\n— t6\nm6\n\n— t5"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n— t3\nm3"));
}
