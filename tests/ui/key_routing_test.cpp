// The bound of a wait counts waiting, not starving, by the system's own count: a program whose
// threads stand ready to run while the processor runs others keeps the keys for the popup it is
// still opening, and lets them go once it only waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "common/async.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/key_routing.h"
#include "ui/keyboard_commands.h"
#include "ui/sheet_dialog.h"

using namespace tpos;

TEST(KeyRouting, AProgramStarvedOfTheProcessorKeepsTheKeysForThePopupAhead) {
    if (!QFile::exists(QStringLiteral("/proc/self/schedstat"))) GTEST_SKIP() << "the system does not count starving";
    test::TypingClock typing;
    KeyboardCommands::instance().attach();
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sheet = new SheetDialog(&window, SheetDialog::Placement::Centre);
    new QVBoxLayout(sheet->panel());
    startDetached([](SheetDialog* s) -> QCoro::Task<void> { co_await s->run(); }(sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
    QApplication::setActiveWindow(sheet);
    test::keysLanded();
    QPointer<SheetDialog> open(sheet);

    // This thread and three that spin share one processor: each stands ready to run most of the time.
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    std::atomic<bool> spinning = true;
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i) {
        spinners.emplace_back([&spinning, one] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (spinning) {
            }
        });
    }
    std::optional<PopupAhead> ahead(std::in_place);
    test::WindowKeys(&window).press(Qt::Key_Escape);
    QTest::qWait(static_cast<int>(2 * KeyRouting::kBound.count()));
    EXPECT_TRUE(open && open->isVisible()) << "the Escape went while the program was starved";
    spinning = false;
    for (std::thread& spinner : spinners) spinner.join();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    // Now it only waits: within its bound, and not before, the Escape closes the popup.
    const auto waiting = std::chrono::steady_clock::now();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - waiting, KeyRouting::kBound / 2);
    ahead.reset();
}
