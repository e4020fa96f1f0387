#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <time.h>

#include "common/async.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "support/temp_app_database.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/key_routing.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"
#include "ui/sheet_dialog.h"

#include <pthread.h>
#include <sched.h>

using namespace tpos;

namespace {

// A window shown with the keys routed as the shell routes them.
struct ShownWindow {
    ShownWindow() {
        KeyboardCommands::instance().attach();
        window.resize(800, 600);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A centred popup over it holding the widget, open and active.
    QPointer<SheetDialog> openSheet(QWidget* content) {
        auto* sheet = new SheetDialog(&window, SheetDialog::Placement::Centre);
        auto* layout = new QVBoxLayout(sheet->panel());
        if (content != nullptr) layout->addWidget(content);
        startDetached([](SheetDialog* s) -> QCoro::Task<void> { co_await s->run(); }(sheet));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
        QApplication::setActiveWindow(sheet);
        return QPointer<SheetDialog>(sheet);
    }
    QWidget window;
};

}  // namespace

TEST(Confirm, ContinueIsTrueAndEverythingElseFalse) {
    AppPreferences::instance().language = "en";  // the question stays Arabic
    routeWatcher();
    QWidget window;
    window.resize(900, 640);
    auto* inside = new QLabel("page", &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    enum class Answer { Continue, Cancel, Escape, ClickOutside };
    const std::pair<Answer, bool> cases[] = {
        {Answer::Continue, true}, {Answer::Cancel, false}, {Answer::Escape, false}, {Answer::ClickOutside, false}};
    for (const auto& [answer, expected] : cases) {
        std::optional<bool> result;
        startDetached([](QWidget* context, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await confirm(context, QStringLiteral("تعطيل العميل سامر؟"));
        }(inside, result));
        SheetDialog* dialog = test::openSheetIn(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(routeWatcher().openPopups(), 1);
        EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("تأكيد"));
        EXPECT_EQ(dialog->findChild<QLabel*>("confirmMessage")->text(), QStringLiteral("تعطيل العميل سامر؟"));
        auto* cancel = dialog->findChild<QPushButton*>("cancelButton");
        auto* proceed = dialog->findChild<QPushButton*>("continueButton");
        EXPECT_EQ(cancel->text(), QStringLiteral("إلغاء"));
        EXPECT_EQ(proceed->text(), QStringLiteral("متابعة"));
        // The panel sits in the middle of the window's area, over its dimmed picture.
        EXPECT_EQ(dialog->geometry(), window.geometry());
        EXPECT_TRUE(dialog->rect().contains(dialog->panel()->geometry()));
        switch (answer) {
            case Answer::Continue: QTest::mouseClick(proceed, Qt::LeftButton); break;
            case Answer::Cancel: QTest::mouseClick(cancel, Qt::LeftButton); break;
            case Answer::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
            case Answer::ClickOutside: QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5)); break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
        EXPECT_EQ(*result, expected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(window.findChild<SheetDialog*>(), nullptr);  // gone once the answer was read
    }
    AppPreferences::instance().resetForTesting();
}

TEST(SheetDialog, DocksAtTheBottomAndClicksInsideKeepItOpen) {
    QWidget window;
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sheet = new SheetDialog(&window);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->addWidget(dialogTitle("sheet"));
    layout->addWidget(dialogButtons(sheet, "no", "yes"));
    std::optional<bool> result;
    startDetached([](SheetDialog* s, std::optional<bool>& out) -> QCoro::Task<void> { out = co_await s->run(); }(sheet, result));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));  // once the event loop turns
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    const QRect panel = sheet->panel()->geometry();
    EXPECT_EQ(panel.bottom(), sheet->height() - 1);
    EXPECT_LT(panel.height(), sheet->height() / 2);  // as tall as its content
    QTest::mouseClick(sheet->panel(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(result.has_value());
    sheet->setFullHeight(true);
    EXPECT_GT(sheet->panel()->height(), sheet->height() - 30);
    window.resize(800, 600);  // the sheet follows its window
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->geometry() == window.geometry(); }));
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
}

TEST(SheetDialog, ConfirmedButGoneWithItsWindowBeforeTheAnswerIsReadAnswersNo) {
    // Its fields went with it: a caller told true would read them.
    auto window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* sheet = new SheetDialog(window.get());
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->addWidget(dialogButtons(sheet, "no", "yes"));
    std::optional<bool> result;
    startDetached([](SheetDialog* s, std::optional<bool>& out) -> QCoro::Task<void> { out = co_await s->run(); }(sheet, result));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));  // once the event loop turns
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(sheet->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    window.reset();  // before the event loop turns
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
}

// A sheet opened over a window that has not been laid out yet (it waits for its first resize)
// draws that window once and opens; it does not draw it again for each resize the drawing sends.
TEST(SheetDialog, OpensOverAWindowNotYetLaidOut) {
    QWidget window;
    window.resize(900, 640);  // its resize is still to be sent
    auto* sheet = new SheetDialog(&window, SheetDialog::Placement::Centre);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    new QLabel(QStringLiteral("page"), sheet->panel());
    sheet->show();
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
}

// However a hold of the keys is left on, it ends once the program has nothing pending for it, or
// at its bound: the next Escape closes the popup that stands open. A hold whose end was dropped;
// a closed sheet's caller that waits in a dialog's own event loop (a file dialog) before it runs
// on to an await; a click whose database job outlasts the bound.
TEST(SheetDialog, AnyHoldEndsOnceTheProgramIsIdleAndTheNextEscapeActs) {
    test::TempAppDatabase database;
    test::TypingClock typing;
    ShownWindow shown;
    QWidget& window = shown.window;
    auto openSheet = [&](QPushButton* button) { return shown.openSheet(button); };

    {
        SCOPED_TRACE("a hold whose end was dropped");
        QPointer<SheetDialog> sheet = openSheet(new QPushButton(QStringLiteral("إغلاق")));
        test::keysLanded();
        KeyRouting::instance().holdKeys();
        QTest::qWait(50);  // idle
        test::WindowKeys(&window).press(Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([] { return !KeyRouting::instance().holdingAny(); }));
    }
    {
        SCOPED_TRACE("a caller waiting in a dialog's own event loop");
        auto* sheet = new SheetDialog(&window, SheetDialog::Placement::Centre);
        new QVBoxLayout(sheet->panel());
        std::optional<int> answer;
        startDetached([](SheetDialog* s, QWidget* w, std::optional<int>& out) -> QCoro::Task<void> {
            co_await s->run();
            QDialog inner(w);
            // Escape at once, then an end for the test itself should it be held.
            QTimer::singleShot(0, &inner, [&inner] {
                QApplication::setActiveWindow(&inner);
                test::WindowKeys(&inner).press(Qt::Key_Escape);
            });
            QTimer::singleShot(3000, &inner, [&inner] { inner.done(2); });
            out = inner.exec();
        }(sheet, &window, answer));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
        sheet->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, QDialog::Rejected);
    }
    {
        SCOPED_TRACE("a click whose work opens nothing");
        std::atomic<bool> done = false;
        auto* start = new QPushButton(QStringLiteral("start"));
        QObject::connect(start, &QPushButton::clicked, [&done] {
            auto job = [&done](Db&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                done = true;
            };
            startDetached([](auto work) -> QCoro::Task<void> { co_await AppDatabase::instance().run(std::move(work)); }(job));
        });
        QPointer<SheetDialog> sheet = openSheet(start);
        test::WindowKeys keys(sheet);
        keys.queued = true;
        test::queueClick(start);
        keys.press(Qt::Key_Escape);
        keys.queued = false;
        // The Escape waits for the click's handler only, not for the work it started.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 3000));
        EXPECT_FALSE(done);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    }
    {
        SCOPED_TRACE("a popup ahead, while the program is starved and then while it waits");
        using namespace std::chrono;
        bool starved = true;
        nanoseconds frozen{0};
        // Starved: every moment of the clock was spent ready to run; then none.
        KeyRouting::setStarvedTimeForTesting([&] {
            if (starved) frozen = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch());
            return frozen;
        });
        QPointer<SheetDialog> sheet = openSheet(new QPushButton(QStringLiteral("إغلاق")));
        test::keysLanded();
        std::optional<PopupAhead> ahead(std::in_place);
        test::WindowKeys(&window).press(Qt::Key_Escape);
        QTest::qWait(static_cast<int>(KeyRouting::kBound.count()) + 500);
        EXPECT_TRUE(sheet && sheet->isVisible());  // the keys wait for the popup still being opened
        const auto waiting = steady_clock::now();
        starved = false;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 3000));
        EXPECT_GE(steady_clock::now() - waiting, KeyRouting::kBound / 2);
        ahead.reset();
        KeyRouting::setStarvedTimeForTesting(nullptr);
    }
}

// The bound of a wait counts waiting, not starving, by the system's own count: a program whose
// threads stand ready to run while the processor runs others keeps the keys for the popup it is
// still opening, and lets them go once it only waits.
TEST(KeyRouting, AProgramStarvedOfTheProcessorKeepsTheKeysForThePopupAhead) {
    if (!QFile::exists(QStringLiteral("/proc/self/schedstat"))) GTEST_SKIP() << "the system does not count starving";
    test::TypingClock typing;
    ShownWindow shown;
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // Who stands ready to run on one processor with others: this thread and three that spin; or,
    // this thread waiting, four commands it runs (a printing command is the program's work too).
    for (const bool commands : {false, true}) {
        SCOPED_TRACE(commands ? "the commands it runs" : "its threads");
        QPointer<SheetDialog> open = shown.openSheet(nullptr);
        test::keysLanded();
        std::atomic<bool> spinning = true;
        std::vector<std::thread> spinners;
        std::vector<std::unique_ptr<QProcess>> children;
        if (commands) {
            for (int i = 0; i < 4; ++i) {
                auto child = std::make_unique<QProcess>();
                child->setChildProcessModifier([one] { sched_setaffinity(0, sizeof one, &one); });
                child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
                ASSERT_TRUE(child->waitForStarted());
                children.push_back(std::move(child));
            }
        } else {
            ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
            for (int i = 0; i < 3; ++i) {
                spinners.emplace_back([&spinning, one] {
                    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                    while (spinning) {
                    }
                });
            }
        }
        std::optional<PopupAhead> ahead(std::in_place);
        test::WindowKeys(&shown.window).press(Qt::Key_Escape);
        QTest::qWait(static_cast<int>(2 * KeyRouting::kBound.count()));
        EXPECT_TRUE(open && open->isVisible()) << "the Escape went while the program was starved";
        spinning = false;
        for (std::thread& spinner : spinners) spinner.join();
        for (auto& child : children) {
            child->kill();
            child->waitForFinished();
        }
        pthread_setaffinity_np(pthread_self(), sizeof before, &before);
        // Now it only waits: within its bound, and not before, the Escape closes the popup.
        const auto waiting = std::chrono::steady_clock::now();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 10000));
        EXPECT_GE(std::chrono::steady_clock::now() - waiting, KeyRouting::kBound / 2);
    }
}
