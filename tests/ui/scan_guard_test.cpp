// The window's scan guard on plain fields, driven by keys on the typing clock: what a burst does
// in a field that refuses it and in one that keeps it as typed, how a reader without the Enter
// suffix ends its code, what HID mode and a switched-off reader leave alone, and that a person's
// keys land where they were typed, before a click that follows them. Keys sent to the window as
// the window system sends them show every way a reader ends its code, codes with capitals, an
// open list, keys that waited while the program was busy and a dialog opening over a held key.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "common/async.h"
#include "database/app_database.h"
#include "support/fake_scanner_feedback.h"
#include "support/temp_app_database.h"
#include "support/typing_clock.h"
#include "support/widget_driver.h"
#include "ui/form_parts.h"
#include "ui/scan_guard.h"

using namespace tpos;
using namespace tpos::test;

namespace {

struct ScanGuardTest : ::testing::Test {
    TempAppDatabase database;
    TypingClock typing;
    FakeScannerFeedback feedback;
    QWidget window;
    QLineEdit* amount = new QLineEdit();   // a field like any dialog's: a burst lands nowhere
    QLineEdit* barcode = new QLineEdit();  // a barcode field: the burst stays as typed
    QPushButton* save = new QPushButton(QStringLiteral("حفظ"));
    QComboBox* list = new QComboBox();
    WindowKeys keys{&window};

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(amount);
        layout->addWidget(barcode);
        layout->addWidget(save);
        layout->addWidget(list);
        ScanGuard::keepScansAsTyped(barcode);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ScanGuard::instance().feedback = &feedback;
        use({});
    }
    void TearDown() override { ScanGuard::instance().resetForTesting(); }
    // The reader set so on this computer, as the guard reads it when the shell installs it.
    void use(ExternalScannerSettings::Changes changes) {
        const ExternalScannerSettings settings = ExternalScannerSettings{}.copyWith(changes);
        wait(settings.save());
        ScanGuard::instance().install();
        wait(AppDatabase::instance().run([](Db&) {}));  // the guard's read is over
        ASSERT_TRUE(QTest::qWaitFor([&] { return ScanGuard::instance().settings() == settings; }));
    }
};

TEST_F(ScanGuardTest, ABurstIsKeptOutOfAFieldThatDoesNotTakeCodesAndTypedIntoOneThatDoes) {
    amount->setText(QStringLiteral("12"));
    amount->setFocus();
    QSignalSpy entered(amount, &QLineEdit::returnPressed);
    scanKeys(amount, QStringLiteral("6291041500213"));
    EXPECT_EQ(amount->text(), "12");
    EXPECT_EQ(entered.count(), 0);
    EXPECT_EQ(feedback.calls, (std::vector<ReadFeedback>{{.success = false, .sound = true, .vibration = false}}));
    EXPECT_EQ(visibleMessage(amount), ScanGuard::refusalText());
    EXPECT_EQ(ScanGuard::instance().heldKeys(), 0);

    barcode->setFocus();
    QSignalSpy read(barcode, &QLineEdit::returnPressed);
    keys.pause(WindowKeys::kHand);
    scanKeys(barcode, QStringLiteral("6291041500213"));
    EXPECT_EQ(barcode->text(), "6291041500213");
    EXPECT_EQ(read.count(), 1);
    EXPECT_EQ(feedback.calls.size(), 1u);
}

// A reader gone wrong (here 20,000 keys 10 ms apart, then Enter) is held back to the longest code
// and no further: refused once, the rest of it dropped, its Enter too; a person's key afterwards lands.
TEST_F(ScanGuardTest, AnEndlessBurstIsRefusedOnceAndHoldsBackNoMoreThanTheLongestCode) {
    amount->setFocus();
    QSignalSpy entered(amount, &QLineEdit::returnPressed);
    int mostHeld = 0;
    WindowKeys reader = WindowKeys::into(amount);
    for (int i = 0; i < 20'000; ++i) {
        const QChar digit('0' + i % 10);
        reader.press(keyOf(digit), Qt::NoModifier, QString(digit), WindowKeys::kReader);
        mostHeld = std::max(mostHeld, ScanGuard::instance().heldKeys());
    }
    reader.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), WindowKeys::kReader);
    EXPECT_EQ(mostHeld, ScanGuard::kLongestBurst);
    EXPECT_EQ(ScanGuard::instance().heldKeys(), 0);
    EXPECT_EQ(amount->text(), "");
    EXPECT_EQ(entered.count(), 0);
    EXPECT_EQ(feedback.calls.size(), 1u);
    typeKeys(amount, QStringLiteral("7"));
    EXPECT_EQ(amount->text(), "7");
}

// Without the Enter suffix a reader's code ends when it falls quiet; its Enter, if one comes, is
// still the burst's. Two quick keys are a person's, and land.
TEST_F(ScanGuardTest, WithoutTheSuffixABurstEndsAtTheIdleGap) {
    use({.enterSuffix = false});
    amount->setFocus();
    scanKeys(amount, QStringLiteral("4455667"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return feedback.calls.size() == 1; }));
    EXPECT_EQ(amount->text(), "");
    keys.pause(WindowKeys::kHand);
    scanKeys(amount, QStringLiteral("75"), false);
    keysLanded();
    EXPECT_EQ(amount->text(), "75");
    EXPECT_EQ(feedback.calls.size(), 1u);
}

// In HID mode, where timing tells nothing, and with the reader switched off, keys go where the
// focus is, as typed.
TEST_F(ScanGuardTest, HidModeAndASwitchedOffReaderLeaveKeysAlone) {
    for (const ExternalScannerSettings::Changes& changes :
         {ExternalScannerSettings::Changes{.mode = QStringLiteral("hid")}, ExternalScannerSettings::Changes{.enabled = false}}) {
        use(changes);
        amount->clear();
        amount->setFocus();
        QSignalSpy entered(amount, &QLineEdit::returnPressed);
        keys.pause(WindowKeys::kHand);
        scanKeys(amount, QStringLiteral("123"));
        EXPECT_EQ(amount->text(), "123");
        EXPECT_EQ(entered.count(), 1);
    }
    EXPECT_TRUE(feedback.calls.empty());
}

// A person's keys, 150 ms apart, are never a scan; the last one lands before a click that follows
// it within the gap.
TEST_F(ScanGuardTest, APersonsKeysLandWhereTheyWereTypedBeforeAClick) {
    amount->setFocus();
    QSignalSpy entered(amount, &QLineEdit::returnPressed);
    typeKeys(amount, QStringLiteral("6291041500213"));
    keys.pause(WindowKeys::kHand);
    QTest::keyClick(amount, Qt::Key_Return);
    EXPECT_EQ(amount->text(), "6291041500213");
    EXPECT_EQ(entered.count(), 1);

    amount->clear();
    QString atClick;
    QObject::connect(save, &QPushButton::clicked, [&] { atClick = amount->text(); });
    WindowKeys::into(amount).press(Qt::Key_9, Qt::NoModifier, QStringLiteral("9"));
    EXPECT_EQ(ScanGuard::instance().heldKeys(), 1);  // not yet known to be a person's
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(atClick, "9");
    EXPECT_TRUE(feedback.calls.empty());
}

// However a reader ends its code (Enter, numeric-pad Enter, Tab or nothing) and whatever the
// Enter-suffix setting says, a reader's code into a field that takes no codes lands nowhere:
// nothing typed, no Enter, the focus where it was, one refusal. A Tab pressed after the gap moves
// the focus as ever.
TEST_F(ScanGuardTest, EveryEndingOfABurstIsTheScans) {
    using Ending = WindowKeys::Ending;
    size_t scans = 0;
    for (const bool suffix : {true, false}) {
        use({.enterSuffix = suffix});
        for (const QString& code : {QStringLiteral("62810019"), QStringLiteral("AB-12cd"), QStringLiteral("6291041500213")})
        for (const Ending ending : {Ending::Enter, Ending::PadEnter, Ending::Tab, Ending::None}) {
            SCOPED_TRACE(testing::Message() << "suffix " << suffix << ", " << code.toStdString() << ", ending "
                                            << static_cast<int>(ending));
            amount->clear();
            amount->setFocus();
            QSignalSpy entered(amount, &QLineEdit::returnPressed);
            const size_t refused = feedback.calls.size();
            ++scans;
            keys.pause(WindowKeys::kHand);
            keys.scan(code, ending);
            ASSERT_TRUE(QTest::qWaitFor([&] { return feedback.calls.size() == refused + 1; }));
            keysLanded();
            EXPECT_EQ(amount->text(), "");
            EXPECT_EQ(entered.count(), 0);
            EXPECT_EQ(QApplication::focusWidget(), amount);
            EXPECT_EQ(visibleMessage(amount), ScanGuard::refusalText());
        }
    }
    keys.press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    EXPECT_EQ(QApplication::focusWidget(), barcode);
    EXPECT_EQ(feedback.calls.size(), scans);
}

// A reader types a capital as Shift and the letter: the code arrives whole, as typed into a
// barcode field, and not at all into a field that takes no codes.
TEST_F(ScanGuardTest, ACodeWithCapitalsArrivesWhole) {
    for (const QString& code : {QStringLiteral("AB-1234"), QStringLiteral("ab12CD")}) {
        SCOPED_TRACE(code.toStdString());
        barcode->clear();
        barcode->setFocus();
        keys.pause(WindowKeys::kHand);
        keys.scan(code);
        EXPECT_EQ(barcode->text(), code);
        amount->clear();
        amount->setFocus();
        const size_t refused = feedback.calls.size();
        keys.pause(WindowKeys::kHand);
        keys.scan(code);
        keysLanded();
        EXPECT_EQ(amount->text(), "");
        EXPECT_EQ(feedback.calls.size(), refused + 1);
    }
}

// Keys a person typed 150 ms apart while the program was busy come all at once: their stamps
// show typing, and they land as typed, Enter included.
TEST_F(ScanGuardTest, KeysThatWaitedWhileTheProgramWasBusyAreTyping) {
    amount->setFocus();
    QSignalSpy entered(amount, &QLineEdit::returnPressed);
    keys.late = true;
    for (const QChar c : QStringLiteral("خبز")) keys.press(Qt::Key_unknown, Qt::NoModifier, QString(c));
    keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keysLanded();
    EXPECT_EQ(amount->text(), QStringLiteral("خبز"));
    EXPECT_EQ(entered.count(), 1);
    EXPECT_TRUE(feedback.calls.empty());
}

// A key held back while a dialog opens by itself lands in the field it was typed into, and the
// dialog's field stays empty.
TEST_F(ScanGuardTest, AKeyHeldWhenADialogOpensLandsInItsOwnField) {
    amount->setFocus();
    keys.press(Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    ASSERT_EQ(ScanGuard::instance().heldKeys(), 1);
    QDialog dialog(&window);
    auto* name = new QLineEdit(&dialog);
    new QVBoxLayout(&dialog);
    dialog.layout()->addWidget(name);
    dialog.open();
    QApplication::setActiveWindow(&dialog);
    name->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == name; }));
    keysLanded();
    EXPECT_EQ(amount->text(), "7");
    EXPECT_EQ(name->text(), "");
}

// Keys the window system gives a dialog's window before the dialog is the active window (it just
// opened; the program has not yet read that it has the focus) land in its focused field, as Qt
// hands them, also when the guard held them back first.
TEST_F(ScanGuardTest, KeysForADialogNotYetActiveLandInItsFocusedField) {
    QDialog dialog(&window);
    auto* name = new QLineEdit(&dialog);
    new QVBoxLayout(&dialog);
    dialog.layout()->addWidget(new QPushButton(QStringLiteral("إلغاء")));
    dialog.layout()->addWidget(name);
    name->setFocus();
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    WindowKeys(&dialog).type(QStringLiteral("125"));
    EXPECT_EQ(name->text(), "125");
}

// With a drop-down list open, a burst changes nothing in it, neither its choice nor its highlight:
// its Enter reaches the list neither as a shortcut override nor as a key. The notice shows in the
// window under the list.
TEST_F(ScanGuardTest, ABurstChangesNothingInAnOpenList) {
    list->addItems({QStringLiteral("1"), QStringLiteral("6"), QStringLiteral("62"), QStringLiteral("629")});
    list->setFocus();
    list->showPopup();
    QAbstractItemView* view = list->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
    const QModelIndex highlighted = view->currentIndex();
    keys.pause(WindowKeys::kHand);
    keys.scan(QStringLiteral("6291041500213"));
    keysLanded();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(view->currentIndex(), highlighted);
    EXPECT_EQ(feedback.calls.size(), 1u);
    EXPECT_EQ(visibleMessage(&window), ScanGuard::refusalText());
    list->hidePopup();
}

}  // namespace

namespace {

// The program held still inside a burst while the window system queues the rest of it: after
// the first or second key (the gap's timer is due), and after the fifth for longer than the idle
// gap.
struct Stall {
    int before;
    std::chrono::milliseconds howLong;
};
constexpr Stall kStalls[] = {{1, std::chrono::milliseconds(80)},
                             {2, std::chrono::milliseconds(80)},
                             {5, std::chrono::milliseconds(150)},
                             {5, std::chrono::milliseconds(400)}};

}  // namespace

// A busy moment inside a scan never cuts it: whatever ends the code, it is one scan, refused
// once, and none of its keys lands in the field.
TEST_F(ScanGuardTest, ABusyMomentInsideABurstNeverCutsIt) {
    using Ending = WindowKeys::Ending;
    for (const bool suffix : {true, false}) {
        use({.enterSuffix = suffix});
        for (const Stall stall : kStalls) {
            for (const Ending ending : {Ending::Enter, Ending::None}) {
                SCOPED_TRACE(testing::Message() << "suffix " << suffix << ", after " << stall.before << " keys for "
                                                << stall.howLong.count() << " ms, ending " << static_cast<int>(ending));
                amount->clear();
                amount->setFocus();
                QSignalSpy entered(amount, &QLineEdit::returnPressed);
                const size_t refused = feedback.calls.size();
                keys.pause(WindowKeys::kHand);
                keys.scanThroughAStall(QStringLiteral("6281000000019"), ending, stall.before, stall.howLong);
                ASSERT_TRUE(QTest::qWaitFor([&] { return feedback.calls.size() > refused; }));
                ASSERT_TRUE(QTest::qWaitFor([] { return ScanGuard::instance().idle(); }));
                EXPECT_EQ(feedback.calls.size(), refused + 1);
                EXPECT_EQ(amount->text(), "");
                EXPECT_EQ(entered.count(), 0);
            }
        }
    }
}

// A burst is one code however the focus moves in the middle of it: between a page that reads the
// reader itself and a search box of that page that takes each key at once, either way, after the
// first, fifth or twelfth key, ended by Enter or by falling quiet. The page gets the code once,
// the search box is left as it was and nothing is refused.
TEST_F(ScanGuardTest, ABurstIsOneCodeWhereverTheFocusMovesInTheMiddleOfIt) {
    auto* page = new QWidget();
    page->setFocusPolicy(Qt::StrongFocus);
    auto* search = new QLineEdit(page);
    window.layout()->addWidget(page);
    page->show();
    ScanGuard::takeEachKeyAtOnce(search);
    std::vector<QString> codes;
    ScanGuard::instance().addReceiver(page, [&](const BarcodeCapture& capture) {
        codes.push_back(capture.code);
        return true;
    });
    ScanCapture capture(page, {.capturing = [&] { return page->hasFocus(); },
                               .settings = [] { return ScanGuard::instance().settings(); },
                               .ended = [&](const ScanBurst::End& ended) {
                                   if (ended.capture) codes.push_back(ended.capture->code);
                               }});
    const QString code = QStringLiteral("6281000000304");
    using Ending = WindowKeys::Ending;
    for (const bool fromPage : {true, false}) {
        for (const int moveAt : {1, 5, 12}) {
            for (const Ending ending : {Ending::Enter, Ending::None}) {
                SCOPED_TRACE(testing::Message() << (fromPage ? "from the page" : "from the search box") << ", moved after "
                                                << moveAt << " keys, ending " << static_cast<int>(ending));
                codes.clear();
                search->setText(QStringLiteral("ab"));
                (fromPage ? static_cast<QWidget*>(page) : search)->setFocus();
                ASSERT_TRUE(fromPage ? page->hasFocus() : search->hasFocus());
                keys.pause(WindowKeys::kHand);
                for (int i = 0; i < code.size(); ++i) {
                    if (i == moveAt) (fromPage ? static_cast<QWidget*>(search) : page)->setFocus();
                    keys.press(keyOf(code[i]), Qt::NoModifier, QString(code[i]), WindowKeys::kReader);
                }
                if (ending == Ending::Enter) keys.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), WindowKeys::kReader);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !codes.empty() && ScanGuard::instance().idle(); }));
                EXPECT_EQ(codes, std::vector<QString>{code});
                EXPECT_EQ(search->text(), "ab");
                EXPECT_TRUE(feedback.calls.empty());
            }
        }
    }
}
