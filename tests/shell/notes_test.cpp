// The notes page by keys alone, with a timer the test moves on by hand.
#include <gtest/gtest.h>

#include <QTextEdit>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>

#include <future>

#include "common/async.h"
#include "database/app_database.h"
#include "shell/notes_page.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "ui/navigation.h"

using namespace tpos;
using namespace std::chrono_literals;

namespace {

// Fires when the test's clock reaches its due time.
class ManualTimer : public OneShotTimer {
public:
    // Holds the fixture's clock by reference, so that clock has to outlive the timer.
    explicit ManualTimer(std::chrono::milliseconds& clock) : clock_(clock) {}
    // A new start replaces both the due time and the callback, so only the latest counts: started
    // at 200 ms and again at 400 ms with a 1 s delay, it is due at 1400 ms, not 1200.
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        due_ = clock_ + delay;
        fire_ = std::move(fire);
    }
    void cancel() override { due_.reset(); }
    bool pending() const override { return due_.has_value(); }
    // Moving the clock alone fires nothing; this has to be called after it. The due time is
    // cleared before the callback runs, so pending() is already false inside it and a start() made
    // from there stays in force.
    void reach() {
        if (due_ && *due_ <= clock_) {
            due_.reset();
            fire_();
        }
    }

private:
    std::chrono::milliseconds& clock_;
    std::optional<std::chrono::milliseconds> due_;
    std::function<void()> fire_;
};

struct NotesTest : ::testing::Test {
    test::TempAppDatabase database;
    std::chrono::milliseconds clock{0};
    // Borrowed: the page owns the timer, so pass() may be called only while that page lives.
    ManualTimer* timer = nullptr;
    std::unique_ptr<Navigator> navigator;
    NotesPage* page = nullptr;

    void open() {
        auto owned = std::make_unique<ManualTimer>(clock);
        timer = owned.get();
        navigator = std::make_unique<Navigator>(new QWidget());
        navigator->resize(700, 600);
        navigator->show();
        page = new NotesPage(std::move(owned));
        // The lambda captures nothing and takes both pointers as parameters: a coroutine's
        // parameters live in its frame, while captures would go with the temporary lambda at the
        // end of this statement.
        startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }));
    }
    void pass(std::chrono::milliseconds time) {
        clock += time;
        timer->reach();
    }
    std::string stored() { return test::wait(AppDatabase::instance().setting("daily_notes")); }
    // Waits for the started writes to reach the database.
    void settle() {
        // The empty job ends after the writes queued before it, provided jobs run in order; the
        // event pass then handles what was posted to this thread.
        test::wait(AppDatabase::instance().run([](Db&) {}));
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(NotesTest, SavesOneSecondAfterTheLastKeyAndOnLeaving) {
    open();
    QTextEdit* field = page->editor();
    EXPECT_EQ(field->toPlainText(), "");
    EXPECT_EQ(field->placeholderText(), QStringLiteral("اكتب هنا..."));
    for (int i = 0; i < 15; ++i) {  // three seconds of typing
        QTest::keyClick(field, Qt::Key_A, Qt::NoModifier);
        pass(200ms);
    }
    EXPECT_EQ(page->writesStarted(), 0);
    // The loop ended 200 ms after its last key, so this makes 999 ms; the next millisecond
    // completes the second.
    pass(799ms);
    EXPECT_EQ(page->writesStarted(), 0);
    pass(1ms);
    EXPECT_EQ(page->writesStarted(), 1);
    settle();
    EXPECT_EQ(stored(), std::string(15, 'a'));

    // Typed and taken back within the second: nothing to write.
    QTest::keyClick(field, Qt::Key_B);
    pass(300ms);
    QTest::keyClick(field, Qt::Key_Backspace);
    pass(1s);
    EXPECT_EQ(page->writesStarted(), 1);

    // A line break, and leaving half a second later.
    QTest::keyClick(field, Qt::Key_Return);
    test::typeKeys(field, QStringLiteral("زيت"));
    test::screenshot(QStringLiteral("notes.png"));
    // Only half the delay, so the timer is not due: the text found below must have been written by
    // leaving.
    pass(500ms);
    navigator->pop(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_EQ(QString::fromStdString(stored()), QString(15, u'a') + QStringLiteral("\nزيت"));

    // The note comes back after a restart, and never reaches the outbox.
    AppDatabase::instance().closeForTesting();
    open();
    EXPECT_EQ(page->editor()->toPlainText(), QString(15, u'a') + QStringLiteral("\nزيت"));
    const Json queued = test::wait(AppDatabase::instance().run([](Db& db) { return db.value("SELECT COUNT(*) FROM sync_outbox"); }));
    EXPECT_EQ(jsonInt(queued), 0);

    // Clearing the whole text stores an empty value.
    page->editor()->selectAll();
    QTest::keyClick(page->editor(), Qt::Key_Delete);
    pass(1s);
    settle();
    EXPECT_EQ(stored(), "");
}

TEST_F(NotesTest, LinesSitOnTheRulesAndALeftPageBeforeLoadingWritesNothing) {
    open();
    QTest::keyClicks(page->editor(), "one");
    QTest::keyClick(page->editor(), Qt::Key_Return);
    QTest::keyClicks(page->editor(), "two");
    QTextDocument* document = page->editor()->document();
    const QTextBlock first = document->firstBlock();
    const QTextBlock second = document->lastBlock();
    EXPECT_EQ(second.blockFormat().lineHeight(), RuledPaper::kLineHeight);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    EXPECT_EQ(layout->blockBoundingRect(second).top() - layout->blockBoundingRect(first).top(), RuledPaper::kLineHeight);

    // Typed before the stored text was read (the database held busy meanwhile): nothing is
    // written on leaving.
    std::promise<void> release;
    // Keeps the database busy until the promise is set, so the next page's read cannot finish. The
    // future is shared to make the job copyable.
    auto held = AppDatabase::instance().run([gate = release.get_future().share()](Db&) { gate.wait(); });
    auto* early = new NotesPage(std::make_unique<ManualTimer>(clock));
    EXPECT_FALSE(early->loaded());
    early->editor()->setPlainText("lost");
    // Deleted while its read is still held up. The promise has to be set before the held job is
    // waited for, or that wait would never end.
    delete early;
    release.set_value();
    test::wait(std::move(held));
    settle();
    // The first page holds unsaved text too, but pass() is never called here, so its timer cannot
    // fire and the setting stays empty.
    EXPECT_EQ(stored(), "");
}
