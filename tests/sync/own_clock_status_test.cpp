// What a computer's sync status says of its own clock comes from a reading of the platform's clock
// made in this run, and the time of its last good pass is told by the clock it knows is right, as
// its documents are dated. A run is the program's services started again over the same shop file
// and session, on a thread of their own, so that their clock is the computer's and the platform's
// (on the test's thread) the true time.
#include <QThread>

#include <atomic>

#include "books_fixture.h"
#include "computer_clocks.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class ProgramRun {
public:
    ProgramRun(Device& d, ComputerClocks& clocks, microseconds clock) {
        context_->moveToThread(&thread_);
        thread_.start();
        onItsThread([&, session = d.session->text()] {
            clocks.offsetOnThread(std::this_thread::get_id(), clock);
            auto store = std::make_unique<MemorySessionStore>();
            store->setText(session);
            auth_ = std::make_unique<AuthService>();
            account_ = std::make_unique<AccountService>(std::move(store), *auth_, d.database);
            sync_ = std::make_unique<SyncService>(*account_, d.database, shortTimings());
            wait(account_->load());
        });
    }
    ~ProgramRun() {
        onItsThread([this] {
            sync_.reset();
            account_.reset();
            auth_.reset();
        });
        thread_.quit();
        thread_.wait();
        delete context_;
    }
    // One pass; the status it leaves.
    SyncStatus pass() {
        SyncStatus status;
        onItsThread([&] {
            wait(sync_->syncNow());
            status = sync_->status();
        });
        return status;
    }

private:
    // Runs fn on the run's thread; meanwhile the platform answers on this one.
    template <class F>
    void onItsThread(F fn) {
        std::atomic<bool> done = false;
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            context_,
            [&] {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
                done = true;
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
        if (error) std::rethrow_exception(error);
    }

    QThread thread_;
    QObject* context_ = new QObject;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<AccountService> account_;
    std::unique_ptr<SyncService> sync_;
};

class OwnClockStatusTest : public BooksTest {
protected:
    OwnClockStatusTest() : clocks(TimePoint(sys_days{2026y / 12 / 16} + 9h + 30min)) {}
    ~OwnClockStatusTest() override { run.reset(); }
    // A starts again with its clock off the true time by this.
    void startAgain(microseconds clock) {
        a->settle();
        run.reset();
        clocks.restart(*a, clock);
        run = std::make_unique<ProgramRun>(*a, clocks, clock);
    }

    ComputerClocks clocks;
    std::unique_ptr<ProgramRun> run;
};

TEST_F(OwnClockStatusTest, ARunSaysOnlyWhatItReadOfItsClockAndTellsItsLastPassByTheRightClock) {
    const std::string lastPass = "آخر مزامنة ناجحة: " + localMinuteText(clocks.trueTime());
    startAgain(-20min);
    const SyncStatus behind = run->pass();
    EXPECT_EQ(behind.state, CloudSyncState::synced);
    EXPECT_EQ(behind.detail(), "ساعة هذا الكمبيوتر متأخرة بنحو 20 دقيقة · " + lastPass);

    // Started again with its clock 30 days ahead, the platform out of reach: what the run before
    // read is not said of this clock.
    startAgain(hours(24 * 30));
    platform->stopListening();
    const SyncStatus offline = run->pass();
    EXPECT_EQ(offline.state, CloudSyncState::offline);
    EXPECT_EQ(offline.detail(), std::nullopt);

    ASSERT_TRUE(platform->listenAgain());
    const SyncStatus ahead = run->pass();
    EXPECT_EQ(ahead.state, CloudSyncState::synced);
    EXPECT_EQ(ahead.detail(), "ساعة هذا الكمبيوتر متقدمة بنحو 30 يومًا · " + lastPass);
}

}  // namespace
}  // namespace tpos::test
