/*
 * Runs PagedLoader through scripted steps against a source whose reads stay suspended until the
 * test lets them end. Since a read can be held open, a case can ask for a next page or a reset in
 * the middle of it and see whether the request is dropped or kept. Each case then compares the
 * offsets read, the rows kept, the paging flag and the failures that reached the callers.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/async.h"
#include "support/temp_db.h"
#include "ui/paged_loader.h"

using namespace tpos;

namespace {

// A list of `total` numbered rows read through reads the test holds open and releases one by one;
// a release can fail the read instead.
class FakeSource : public QObject {
    Q_OBJECT
public:
    // Looked at only after a read is released, so "total=3" given during a read already shortens
    // that read.
    int total = 0;
    std::vector<long long> offsets;  // of every read started
    int held = 0;
    int ended = 0;  // reads that returned or failed

    // The offset is noted before suspending, which keeps `offsets` in starting order. With 70
    // rows, offset 60 returns ids 60 to 69, a short page.
    QCoro::Task<std::vector<Row>> read(long long offset, long long pageSize) {
        offsets.push_back(offset);
        ++held;
        const bool fail = co_await qCoro(this, &FakeSource::released);
        // Counted before the throw, so a failed read also leaves `held` and moves `ended`.
        --held;
        ++ended;
        if (fail) throw std::runtime_error("read failed");
        std::vector<Row> page;
        for (long long i = offset; i < std::min<long long>(offset + pageSize, total); ++i) page.push_back(Row{{"id", i}});
        co_return page;
    }

Q_SIGNALS:
    void released(bool fail);
};

}  // namespace

// Each step: "load", "next", "reload" (asked while a read runs, awaited), "ok" / "fail"
// (the oldest open read ends), "scroll-near" / "scroll-far", or "total=N".
TEST(PagedLoader, PagesResetsAndFailures) {
    // In the case of exactly 60 rows, the full first page leaves more to expect, the scroll reads
    // offset 60 and finds nothing, and the last scroll must start no third read.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<long long> offsets;  // reads started, in order
        size_t rows;
        bool hasMore;
        int failures;  // reported by the loads that were started
    } cases[] = {
        {"a short first page ends paging", {"total=5", "load", "ok", "next"}, {0}, 5, false, 0},
        {"exactly one full page reads once more, finds none and ends paging",
         {"total=60", "load", "ok", "scroll-near", "ok", "scroll-near"}, {0, 60}, 60, false, 0},
        {"a far scroll asks for nothing", {"total=200", "load", "ok", "scroll-far"}, {0}, 60, true, 0},
        {"a next page asked during a read is dropped", {"total=200", "load", "next", "ok"}, {0}, 60, true, 0},
        {"a failed load clears the flag; a reload then succeeds",
         {"total=70", "load", "fail", "load", "ok"}, {0, 0}, 60, true, 1},
        {"a failed next page keeps the rows and tries again",
         {"total=70", "load", "ok", "next", "fail", "next", "ok"}, {0, 60, 60}, 70, false, 1},
        {"a reset asked during a read runs after it",
         {"total=200", "load", "ok", "next", "reload", "total=3", "ok", "ok"}, {0, 60, 0}, 3, false, 0},
        {"resets asked during a read run once",
         {"total=200", "load", "reload", "reload", "ok", "ok"}, {0, 0}, 60, true, 0},
        {"a kept reset runs after a failed read", {"total=10", "load", "reload", "fail", "ok"}, {0, 0}, 10, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        PagedLoader loader(60, 250, [&](long long offset, bool) { return source.read(offset, 60); });
        int failures = 0;
        auto start = [&](bool reset) {
            // State is passed as arguments, which the coroutine frame keeps; captures would die
            // with the temporary lambda while the load is still suspended.
            startDetached([](PagedLoader& l, bool r, int& f) -> QCoro::Task<void> {
                try {
                    co_await l.load(r);
                } catch (const std::runtime_error&) {
                    ++f;
                }
            }(loader, reset, failures));
        };
        for (const std::string& step : c.steps) {
            if (step.rfind("total=", 0) == 0) {
                source.total = std::stoi(step.substr(6));
            } else if (step == "load" || step == "reload") {
                start(true);
            } else if (step == "next") {
                start(false);
            } else if (step == "ok" || step == "fail") {
                // Also proves that a kept reset has opened its own read by the time the next step
                // releases it.
                ASSERT_GT(source.held, 0) << step;
                // Taken before the signal, so the wait holds whether the read resumes inside the
                // emit or later.
                const int ended = source.ended;
                Q_EMIT source.released(step == "fail");  // every open read hears it; only one is open
                ASSERT_TRUE(QTest::qWaitFor([&] { return source.ended > ended; }));
            } else if (step == "scroll-near") {
                // 2000 - 1800 leaves 200, within the loader's 250, so a page is asked for; the far
                // scroll leaves 1000.
                loader.scrolled(1800, 2000);
            } else if (step == "scroll-far") {
                loader.scrolled(1000, 2000);
            }
        }
        EXPECT_EQ(source.held, 0);
        EXPECT_FALSE(loader.loading());
        EXPECT_EQ(source.offsets, c.offsets);
        EXPECT_EQ(loader.rows().size(), c.rows);
        EXPECT_EQ(loader.hasMore(), c.hasMore);
        EXPECT_EQ(failures, c.failures);
    }
}

#include "paged_loader_test.moc"
