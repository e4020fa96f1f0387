// What a computer's sync status says of its own clock comes from a reading of the platform's clock
// made in this run, and the time of its last good pass is told by the clock it knows is right, as
// its documents are dated. The next run is the program's services started again over the same
// shop file and session.
#include "books_fixture.h"
#include "computer_clocks.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct NextRun {
    explicit NextRun(Device& d) : account(sessionOf(d), auth, d.database), sync(account, d.database, shortTimings()) {
        wait(account.load());
    }
    static std::unique_ptr<SessionStore> sessionOf(Device& d) {
        auto store = std::make_unique<MemorySessionStore>();
        store->setText(d.session->text());
        return store;
    }
    std::string detail() const { return sync.status().detail().value_or(""); }

    AuthService auth;
    AccountService account;
    SyncService sync;
};

class OwnClockStatusTest : public BooksTest {
protected:
    OwnClockStatusTest() : clocks(TimePoint(sys_days{2026y / 12 / 16} + 9h + 30min)) {}
    // A's clock from its next start on, off the true time by this.
    void startAgainWithClock(microseconds by) {
        a->settle();
        run.reset();
        clocks.restart(*a, by);
        clocks.offsetOnTestThread(by);
        run = std::make_unique<NextRun>(*a);
    }
    ~OwnClockStatusTest() override { run.reset(); }

    ComputerClocks clocks;
    std::unique_ptr<NextRun> run;
};

TEST_F(OwnClockStatusTest, ARunSaysOnlyWhatItReadOfItsClockAndTellsItsLastPassByTheRightClock) {
    startAgainWithClock(-20min);
    wait(run->sync.syncNow());
    EXPECT_NE(run->detail().find("ساعة هذا الكمبيوتر متأخرة بنحو 20 دقيقة"), std::string::npos) << run->detail();

    // Started again with its clock 30 days ahead, the platform out of reach: what the run before
    // read is not said of this clock.
    startAgainWithClock(hours(24 * 30));
    platform->stopListening();
    wait(run->sync.syncNow());
    EXPECT_EQ(run->sync.status().state, CloudSyncState::offline);
    EXPECT_EQ(run->detail().find("ساعة"), std::string::npos) << run->detail();

    ASSERT_TRUE(platform->listenAgain());
    wait(run->sync.syncNow());
    EXPECT_EQ(run->sync.status().state, CloudSyncState::synced);
    EXPECT_NE(run->detail().find("ساعة هذا الكمبيوتر متقدمة بنحو 30 يومًا"), std::string::npos) << run->detail();
    EXPECT_NE(run->detail().find("آخر مزامنة ناجحة: " + localTimeText(clocks.trueTime()).substr(0, 16)),
              std::string::npos)
        << run->detail();
}

}  // namespace
}  // namespace tpos::test
