// The till page in a real shell, driven by keys alone, offscreen; the database is read afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>

#include <functional>

#include "selling/pos_page.h"
#include "selling/till_fixture.h"
#include "shell/desktop_shell.h"
#include "ui/inline_price_editor.h"
#include "ui/navigation.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Runs the event loop until the condition holds (at most ten seconds of events).
bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class PosPageTest : public TillTest {
protected:
    void TearDown() override {
        navigator.reset();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        TillTest::TearDown();
    }
    void open() {
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);  // as the root sets it for Arabic
        auto* shell = new DesktopShell();
        shell_ = shell;
        navigator = std::make_unique<Navigator>(shell);
        Navigator::setRoot(navigator.get());
        navigator->resize(1280, 720);
        navigator->show();
        QApplication::setActiveWindow(navigator.get());
        ASSERT_TRUE(waitUntil([&] { return till() != nullptr && !till()->state().products().empty(); }));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == till()->searchField(); }));
    }
    PosPage* till() { return shell_ ? qobject_cast<PosPage*>(shell_->page()) : nullptr; }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : navigator.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    }
    // Types text as key events (QTest's typing knows only ASCII).
    void type(const QString& text) {
        for (const QChar c : text) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &down);
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &up);
        }
    }
    std::vector<long long> cartIds() { return till()->state().invoices().activeCart().ids(); }

    std::unique_ptr<Navigator> navigator;
    QPointer<DesktopShell> shell_;
};

}  // namespace

TEST_F(PosPageTest, ASaleByKeysAlone) {
    open();
    type(QStringLiteral("عصير"));
    EXPECT_EQ(till()->state().visibleIds(), (std::vector<long long>{juice, apple}));
    press(Qt::Key_Return);  // the first shown product
    EXPECT_EQ(cartIds(), std::vector<long long>{juice});
    EXPECT_EQ(till()->searchField()->text(), "");
    EXPECT_EQ(till()->state().visibleIds().size(), 4u);
    press(Qt::Key_Right);  // the next product in catalogue order
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), (std::vector<long long>{juice, apple}));
    press(Qt::Key_Down);  // past the last row: into the invoice pane, on the selected line's editor
    ASSERT_TRUE(waitUntil([&] { return till()->isDesktopPriceEditorFocused(); }));
    EXPECT_TRUE(till()->state().cursor.invoicePane);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desktop-price-%1").arg(apple));
    press(Qt::Key_Right);  // raises the selected line's quantity
    EXPECT_EQ(lineQuantity(*till()->state().invoices().activeCart().find(apple)), 2);
    press(Qt::Key_Tab);  // saves the invoice as a cash sale
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM sales") == 1 && !till()->state().saving; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_items WHERE product_id = " + std::to_string(apple) + " AND quantity = 2"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE payment_method = 'نقدي' AND customer_id IS NULL"), 1);
    EXPECT_EQ(setting("pos_drafts"), R"({"active":0,"drafts":[{"wholesale":false,"items":[]}]})");
    EXPECT_TRUE(cartIds().empty());
}

TEST_F(PosPageTest, SaveAndPrintWritesTheReceiptAndHeldInvoicesComeBack) {
    QTemporaryDir folder;
    const QString receipt = folder.filePath("receipt.bin");
    setSetting("printer_address", "file:" + receipt.toStdString());
    open();
    type(QStringLiteral("صابون"));
    press(Qt::Key_Return);
    ASSERT_EQ(cartIds(), std::vector<long long>{soap});
    press(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return QFile(receipt).size() > 0 && !till()->state().saving; }));
    QFile bytes(receipt);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bytes.readAll().startsWith(QByteArray("\x1b\x40", 2)));  // an ESC/POS job
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), 1);

    // Lines left unsaved come back in a new till.
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return till()->state().invoices().count() == 2; }));  // after the next frame
    type(QStringLiteral("تفاح"));
    press(Qt::Key_Return);
    EXPECT_EQ(cartIds(), std::vector<long long>{apple});
    press(Qt::Key_2, Qt::ControlModifier);  // another destination: the till is released
    ASSERT_TRUE(waitUntil([&] { return till() == nullptr; }));
    press(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return till() != nullptr && !till()->state().products().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return till()->state().invoices().count() == 2; }));
    EXPECT_EQ(till()->state().invoices().activeIndex(), 1);
    EXPECT_EQ(cartIds(), std::vector<long long>{apple});
}
