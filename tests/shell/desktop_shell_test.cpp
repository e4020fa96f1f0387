/*
 * Runs the desktop shell in a real Navigator window, with a till page that writes down the calls
 * it gets, and checks which user may open which screen, what the keyboard commands do and how the
 * sidebar behaves. A test picks language, layout direction and page maker first, then calls
 * make(), which signs a user in and builds the shell under that user's rights. Keys mostly go
 * straight to KeyboardCommands, and till commands come out as strings in FakeTill::calls one turn
 * of the event loop later. The sidebar tests compare the pixels on the screen with a fresh
 * rendering of the window. Account, preferences, key scopes and page maker are process-wide, so
 * TearDown puts each back for the next test.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QMenu>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTest>
#include <QPointer>
#include <QVBoxLayout>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "common/async.h"
#include "database/app_preferences.h"
#include "ui/access_rights.h"
#include "shell/destination_pages.h"
#include "catalogue/purchase_editor_page.h"
#include "shell/desktop_shell.h"
#include "support/drawn_texts.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"
#include "ui/theme.h"
#include "ui/till_controls.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"

using namespace tpos;

namespace {

// Stands in for the till page: each command it gets appends one short string to calls, arguments
// included, so a test can check which command arrived, with what and in what order. The coroutines
// finish without suspending.
class FakeTill : public QWidget, public TillControls {
public:
    // Never emptied: a test compares the whole list while the till is fresh, or looks at last()
    // once calls have piled up.
    QStringList calls;
    // Starts false, so the shell's save commands are refused until a test sets it.
    bool cartHasLines = false;
    QCoro::Task<void> directCheckout(bool alsoPrint) override {
        calls << (alsoPrint ? "save-print" : "save");
        co_return;
    }
    QCoro::Task<void> checkout() override {
        calls << "checkout";
        co_return;
    }
    void newDraft() override { calls << "new"; }
    // The sign stays in the string: a step of 1 records "step1", a step of -1 records "step-1".
    void selectRelativeDraft(int step) override { calls << QString("step%1").arg(step); }
    void closeDraft(int index) override { calls << QString("close%1").arg(index); }
    // A fixed 2, neither first nor zero, so that "close2" in calls shows the shell asked for the
    // active draft and passed its index on.
    int activeDraft() const override { return 2; }
    bool activeCartHasLines() const override { return cartHasLines; }
    void toggleWholesale() override { calls << "wholesale"; }
    void focusCatalog() override { calls << "focus"; }
    void clearSearch() override { calls << "clear"; }
    QCoro::Task<void> load() override {
        calls << "load";
        co_return;
    }
};

// Builds the KeyInput from a key event that is never sent to a widget, through the same keyInputOf
// conversion that takes Qt's events.
KeyInput press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    return keyInputOf(e);
}

struct DesktopShellTest : ::testing::Test {
    // AuthService is handed this object's address, so it must be let go in TearDown before the
    // fixture is destroyed.
    AccountState state;
    // Overwritten each time the page maker builds a till but not cleared when that page goes:
    // after a change of section, check shell->till() before reading it.
    FakeTill* till = nullptr;  // the till page while it exists
    int tillsMade = 0;
    // Resetting this is how the window is taken down; shell is a plain pointer that the fixture
    // does not delete itself.
    std::unique_ptr<Navigator> navigator;
    DesktopShell* shell = nullptr;

    // Installed before any shell exists, because make() already builds the first page. Index 0
    // gives a FakeTill and counts it; the other indexes give a plain heading page that needs no
    // data.
    void SetUp() override {
        DesktopShell::setPageMakerForTesting([this](int index, DesktopShell&) -> QWidget* {
            if (index != 0) return new HeadingPage(QString("page %1").arg(index));
            ++tillsMade;
            till = new FakeTill();
            return till;
        });
    }
    // The window goes first, while the account and the page maker it was built with are still in
    // place. The maker captures this fixture, so leaving it installed would leave a dangling
    // pointer for the next test.
    void TearDown() override {
        navigator.reset();
        DesktopShell::setPageMakerForTesting(nullptr);
        AuthService::instance().adopt(nullptr);
        // The scopes live in a singleton: one left behind could answer keys in a later test.
        KeyboardCommands::instance().scopes.clear();
        AppPreferences::instance().resetForTesting();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
    // Adopts the account before constructing the shell, since the destinations on offer depend on
    // the user. The fixed 1280 x 720 matters too: the scrolling test relies on the sidebar's list
    // not fitting that height.
    void make(bool owner) {
        state.isOwner = owner;
        state.memberName = owner ? "سامي" : "سارة";
        AuthService::instance().adopt(&state);
        shell = new DesktopShell();
        navigator = std::make_unique<Navigator>(shell);
        navigator->resize(1280, 720);
        navigator->show();
    }
    // Asks the command table directly, without focus or event delivery; the result tells whether a
    // command took the key. RealKeyPressesRunTheCommands covers the way through the application's
    // event filter.
    bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return KeyboardCommands::instance().handle(press(k, mods), false);
    }
    // The sidebar's animation over at that width, and what it asked painted.
    void settleSidebar(int width) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return shell->sidebar()->width() == width; }));
        // Reaching the width does not mean the repaints it caused have run; delivering the posted
        // events here lets a screen grab that follows see their result.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The next frame: runInPos runs its operation then.
    void nextFrame() { QCoreApplication::processEvents(); }
    // Pushes a blank page and returns without waiting for it to be popped. The navigator and the
    // page are passed as parameters, not captured: a coroutine copies its parameters into its
    // frame, while captures would die with the temporary lambda once the coroutine suspends.
    QWidget* pushPage() {
        auto* page = new QWidget();
        startDetached([](Navigator* n, QWidget* p) -> QCoro::Task<void> { co_await n->push(p); }(navigator.get(), page));
        return page;
    }
};

}  // namespace

// One row per screen with the expected answer for nobody signed in, an employee with four rights,
// and the owner. Only the till, the error log and store management open with no user at all.
TEST(AccessRights, OneRuleForEveryScreen) {
    AppUser owner{.id = 1, .role = "admin"};
    AppUser employee{.id = 2, .role = "tolvane", .permissions = {"edit_product", "change_price", "edit_invoice", "inventory"}};
    struct Case {
        Screen screen;
        bool nobody, employee, owner;
    } cases[] = {
        {Screen::Pos, true, true, true},          {Screen::Purchases, false, true, true},
        {Screen::Expenses, false, false, true},   {Screen::Cash, false, false, true},
        {Screen::Reports, false, false, true},    {Screen::Settings, false, false, true},
        {Screen::Data, false, false, true},       {Screen::AuditLog, false, false, true},
        {Screen::Account, false, false, true},    {Screen::FinancialPosition, false, false, true},
        {Screen::Stocktake, false, true, true},   {Screen::ErrorLog, true, true, true},
        {Screen::StoreManagement, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mayOpen(nullptr, c.screen), c.nobody) << int(c.screen);
        EXPECT_EQ(mayOpen(&employee, c.screen), c.employee) << int(c.screen);
        EXPECT_EQ(mayOpen(&owner, c.screen), c.owner) << int(c.screen);
    }
    // The counterpart of the employee above: holding "reports" opens the reports that the employee
    // was refused.
    AppUser reporter{.id = 2, .role = "tolvane", .permissions = {"reports", "users"}};
    EXPECT_TRUE(mayOpen(&reporter, Screen::Reports));
    EXPECT_FALSE(mayOpen(&reporter, Screen::Settings));  // Settings needs the role, not a right
}

TEST_F(DesktopShellTest, TheOwnerSeesThirteenDestinationsAndTheEmployeeNine) {
    make(true);
    EXPECT_EQ(std::count_if(shell->destinations().begin(), shell->destinations().end(),
                            [](const DesktopDestination& d) { return d.offered; }),
              13);
    EXPECT_EQ(shell->index(), 0);
    // The name reads as refresh generation, then section index: "desktop-0-0" is the till before
    // any refresh.
    EXPECT_EQ(shell->page()->objectName(), "desktop-0-0");
    EXPECT_EQ(KeyboardCommands::instance().scopes.back().name, "shell");
    EXPECT_EQ(KeyboardCommands::instance().scopes.back().commands.size(), 18u);

    // The first window must be gone before make() runs again: make() constructs the new shell
    // before it replaces the navigator, so both shells would otherwise be alive together.
    navigator.reset();
    make(false);
    std::vector<int> offered;
    for (int i = 0; i < 13; ++i) {
        if (shell->destinations()[i].offered) offered.push_back(i);
    }
    // Sections 7, 8, 9 and 12 are the four withheld from the employee: 13 - 4 = 9.
    EXPECT_EQ(offered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 10, 11}));
    shell->openSection(9);  // not offered: nothing happens
    EXPECT_EQ(shell->index(), 0);
    EXPECT_TRUE(key(Qt::Key_5, Qt::ControlModifier));  // the employee holds inventory
    EXPECT_EQ(shell->index(), 5);
    // Ctrl+P opens a page on top of the shell instead of switching section, so it is the pushed
    // count that changes.
    EXPECT_TRUE(key(Qt::Key_P, Qt::ControlModifier));
    EXPECT_EQ(navigator->pushedCount(), 1);
}

// An open dialog blocks a change of section, whereas pages pushed over the shell are closed by it.
TEST_F(DesktopShellTest, SectionsCloseDialogsNeverAndPushedPagesAlways) {
    make(true);
    EXPECT_TRUE(key(Qt::Key_2, Qt::ControlModifier));
    EXPECT_EQ(shell->index(), 2);
    EXPECT_EQ(shell->till(), nullptr);  // leaving the till releases its state

    // On the stack although the shell is its parent: it is destroyed when the test body ends,
    // before TearDown deletes the window, so the parent never tries to delete it.
    QDialog dialog(shell);
    dialog.show();
    EXPECT_EQ(routeWatcher().openPopups(), 1);
    key(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(shell->index(), 2);
    dialog.hide();
    EXPECT_EQ(routeWatcher().openPopups(), 0);

    pushPage();
    EXPECT_EQ(navigator->pushedCount(), 1);
    key(Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(navigator->pushedCount(), 0);
    EXPECT_EQ(shell->index(), 4);

    pushPage();
    key(Qt::Key_Escape);  // on another destination: pushed pages close, nothing else
    EXPECT_EQ(navigator->pushedCount(), 0);
    EXPECT_EQ(shell->index(), 4);
}

TEST_F(DesktopShellTest, SaveCommandsNeedTheShownTillWithAFullCart) {
    make(true);
    ASSERT_NE(till, nullptr);
    FakeTill* first = till;
    EXPECT_FALSE(shell->cartCanBeSaved());
    EXPECT_FALSE(key(Qt::Key_Tab));  // empty cart: no command, Tab only moves the focus
    first->cartHasLines = true;
    EXPECT_TRUE(key(Qt::Key_Tab));
    nextFrame();
    // Comparing the whole list also proves that the Tab refused on the empty cart left no call
    // behind.
    EXPECT_EQ(first->calls, QStringList{"save"});

    // The cart still has lines here, so it is the open dialog alone that makes saving unavailable.
    QDialog dialog(shell);
    dialog.show();
    EXPECT_FALSE(shell->cartCanBeSaved());
    dialog.hide();

    // A page pushed over the till closes and the sale is saved.
    pushPage();
    EXPECT_TRUE(key(Qt::Key_Tab, Qt::ControlModifier));
    // The pushed page is gone as soon as the key is handled, but the save itself waits for the
    // next frame.
    EXPECT_EQ(navigator->pushedCount(), 0);
    nextFrame();
    EXPECT_EQ(first->calls.last(), "save-print");

    key(Qt::Key_3, Qt::ControlModifier);
    EXPECT_FALSE(key(Qt::Key_Tab));  // the till is not shown
}

TEST_F(DesktopShellTest, TillCommandsSelectTheTillFirst) {
    make(true);
    key(Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(shell->till(), nullptr);
    EXPECT_TRUE(key(Qt::Key_F5));  // from the product list: the till is selected and reloads
    EXPECT_EQ(shell->index(), 0);
    ASSERT_NE(shell->till(), nullptr);
    // The shell has built a second till and the page maker has pointed till at it, so the calls
    // below are read from the page on show.
    ASSERT_EQ(shell->till(), till);
    nextFrame();
    // The new till starts with an empty list, so this means one load and nothing before it.
    EXPECT_EQ(till->calls, QStringList{"load"});

    // Each key with the string FakeTill should record for it. The last two rows are the main
    // Return and the keypad's Enter, which Qt reports as a different key with KeypadModifier set;
    // both must check out.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* call;
    } cases[] = {
        {Qt::Key_N, Qt::ControlModifier, "new"},
        {Qt::Key_PageDown, Qt::ControlModifier, "step1"},
        {Qt::Key_PageUp, Qt::ControlModifier, "step-1"},
        {Qt::Key_W, Qt::ControlModifier, "close2"},
        {Qt::Key_J, Qt::ControlModifier, "wholesale"},
        {Qt::Key_F, Qt::ControlModifier, "focus"},
        {Qt::Key_Escape, Qt::NoModifier, "clear"},
        {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, "checkout"},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, "checkout"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(key(c.key, c.mods)) << c.call;
        nextFrame();
        EXPECT_EQ(till->calls.last(), c.call);
    }
    // Modifiers must match: an added Alt turns Ctrl+N into no command, and a keypad 1 does not
    // count as the 1 of Ctrl+1, although the keypad's Enter was accepted above.
    EXPECT_FALSE(key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(key(Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier));
}

// A refresh raises the generation in the page's name either way. On the till the same widget is
// kept, so the drafts on it survive; on section 3 a new page is made, and the second refresh gives
// "desktop-2-3".
TEST_F(DesktopShellTest, RefreshRebuildsThePageButKeepsTheTill) {
    make(true);
    FakeTill* before = till;
    shell->refreshData();
    EXPECT_EQ(till, before);
    EXPECT_EQ(tillsMade, 1);
    EXPECT_EQ(shell->page()->objectName(), "desktop-1-0");

    shell->openSection(3);
    QWidget* products = shell->page();
    shell->refreshData();
    EXPECT_NE(shell->page(), products);
    EXPECT_EQ(shell->page()->objectName(), "desktop-2-3");
}

TEST_F(DesktopShellTest, NewPurchaseRefreshesOnlyAfterASave) {
    make(true);
    key(Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(navigator->pushedCount(), 1);
    auto* page = qobject_cast<PurchaseEditorPage*>(navigator->top());
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->purchase);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pageTitle"))->text(), QStringLiteral("فاتورة شراء جديدة"));
    // The value given to pop is the pushed page's result: false means nothing was saved. The frame
    // after it lets the code waiting on the push carry on before the generation is read.
    navigator->pop(page, false);
    nextFrame();
    EXPECT_EQ(shell->refreshGeneration(), 0);
    key(Qt::Key_P, Qt::ControlModifier);
    navigator->pop(navigator->top(), true);
    nextFrame();
    EXPECT_EQ(shell->refreshGeneration(), 1);
}

TEST_F(DesktopShellTest, HelpListsTheShellCommandsAndBlocksThemWhileOpen) {
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);  // as the root sets it for Arabic
    make(true);
    EXPECT_TRUE(key(Qt::Key_F1));
    QDialog* help = navigator->findChild<QDialog*>("keyboardHelp");  // over the whole window
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(routeWatcher().openPopups(), 1);
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(shell->index(), 0);
    QStringList keys;
    for (QLabel* label : help->findChildren<QLabel*>("shortcutKeys")) keys << label->text();
    // One row per command, matching the 18 commands in the shell's scope.
    EXPECT_EQ(keys.size(), 18);
    EXPECT_EQ(keys.first(), "Tab");
    EXPECT_TRUE(keys.contains("Ctrl + Shift + Enter  /  Ctrl + Shift + Enter"));
    EXPECT_EQ(keys.last(), "F1  /  Ctrl + /");
    // Drawn in the right-to-left help as written: "Ctrl + /", not "/ + Ctrl".
    EXPECT_EQ(test::drawnLines(help->findChildren<QLabel*>("shortcutKeys").last()), (QStringList{"F1", "Ctrl + /"}));
    // Brings the last rows into the screenshot when the list is longer than the help window.
    if (auto* area = help->findChild<QScrollArea*>()) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    test::screenshot(QStringLiteral("keyboard-help.png"));
    help->close();
    EXPECT_EQ(routeWatcher().openPopups(), 0);
}

TEST_F(DesktopShellTest, TheSidebarExpandsOnHoverAndStaysOpenWhenPinned) {
    make(true);
    navigator->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(shell->sidebar()->width(), DesktopShell::kCompactWidth);
    EXPECT_EQ(shell->sidebar()->x(), shell->width() - DesktopShell::kCompactWidth);  // the start edge in Arabic
    // Hovering is set directly, so no mouse is moved. expanded() changes at once while the width
    // follows by animation, which is why these checks need no settleSidebar.
    shell->setHovered(true);
    EXPECT_TRUE(shell->sidebar()->expanded());
    shell->setHovered(false);
    EXPECT_FALSE(shell->sidebar()->expanded());
    shell->sidebar()->findChild<QAbstractButton*>("pinButton")->click();
    EXPECT_TRUE(shell->pinned());
    // The same call closed the sidebar a moment ago; with the pin set it must stay open.
    shell->setHovered(false);
    EXPECT_TRUE(shell->sidebar()->expanded());
    auto* products = shell->sidebar()->findChild<QAbstractButton*>("destination-3");
    products->click();
    EXPECT_EQ(shell->index(), 3);
}

// Once the sidebar has narrowed again, the window shows the page beside it as a fresh drawing of
// the page does: no band of its shadow is left on it.
TEST_F(DesktopShellTest, TheSidebarLeavesNoShadowOnThePageWhenItCloses) {
    make(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    shell->setHovered(true);
    settleSidebar(DesktopShell::kExpandedWidth);
    shell->setHovered(false);
    settleSidebar(DesktopShell::kCompactWidth);
    // grabWindow reads the pixels on the screen, while grab() renders the widgets anew. Where the
    // two differ, the screen still holds something that was not repainted.
    const QImage shown = navigator->screen()->grabWindow(navigator->winId()).toImage();
    const QImage drawn = navigator->grab().toImage();
    ASSERT_EQ(shown.size(), drawn.size());
    // The layout runs left to right here, so the sidebar is at the left; the strip starts 2 pixels
    // past the narrow sidebar and is as wide as the open one. Every third row is enough to find a
    // band running down the page.
    const QRect beside(DesktopShell::kCompactWidth + 2, 0, DesktopShell::kExpandedWidth, shown.height());
    int differing = 0;
    for (int y = beside.top(); y <= beside.bottom(); y += 3) {
        for (int x = beside.left(); x <= beside.right(); ++x) differing += shown.pixel(x, y) != drawn.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
}

// The same for a page that scrolled while the shadow lay over it: its viewport moved the shadow's
// pixels with its content, and is drawn afresh too.
TEST_F(DesktopShellTest, TheSidebarLeavesNoShadowOnAPageThatScrolledUnderIt) {
    QPointer<QScrollArea> scroll;
    // Replaces the fixture's maker before make(), and returns a scrolling page for any index, so
    // the first section is this page and till stays null.
    DesktopShell::setPageMakerForTesting([&scroll](int, DesktopShell&) -> QWidget* {
        scroll = new QScrollArea();
        auto* content = new QWidget();
        // Much taller than the window and shaded from top to bottom, so there is room to scroll
        // and pixels carried along by a scroll differ from those that belong there.
        content->setFixedSize(1200, 4000);
        content->setStyleSheet(QStringLiteral("background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #FFFFFF, "
                                              "stop: 0.5 #3060C0, stop: 1 #FFFFFF);"));
        scroll->setWidget(content);
        return scroll;
    });
    make(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    ASSERT_TRUE(scroll);
    shell->setHovered(true);
    settleSidebar(DesktopShell::kExpandedWidth);
    // Scrolls to 900 in six steps of 150 with the sidebar open, handling events after each, so
    // that the steps are not merged into one repaint.
    for (int step = 1; step <= 6; ++step) {
        scroll->verticalScrollBar()->setValue(step * 150);
        QCoreApplication::processEvents();
    }
    shell->setHovered(false);
    settleSidebar(DesktopShell::kCompactWidth);
    // Takes both pictures anew on each call, so it can be polled until the screen has caught up.
    auto differing = [&] {
        const QImage shown = navigator->screen()->grabWindow(navigator->winId()).toImage();
        const QImage drawn = navigator->grab().toImage();
        int count = 0;
        for (int y = 0; y < shown.height(); y += 3) {
            for (int x = DesktopShell::kCompactWidth + 2; x < shown.width(); x += 2) count += shown.pixel(x, y) != drawn.pixel(x, y);
        }
        return count;
    };
    // Painting follows within a frame or two; a band that stays, stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return differing() == 0; }, 1000)) << differing() << " points differ";
}

// The settings, the chat and the overview scroll a column that fills its own background. Once the
// sidebar has opened and closed over them, the band its shadow covered at the expanded sidebar's
// edge (216 pixels from the right) shows the page as a fresh drawing of it does.
TEST_F(DesktopShellTest, TheSidebarLeavesNoShadowOverAColumnThatFillsItsBackground) {
    // The pages other than the till are the real ones here and load their data, so the database
    // must exist before make() and openSection().
    test::TempAppDatabase database;
    theme::apply(*qApp);
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    DesktopShell::setPageMakerForTesting([this](int index, DesktopShell& s) -> QWidget* {
        if (index == 0) return till = new FakeTill();
        return makeDestinationPage(index, s.destinations()[size_t(index)].label, s);
    });
    make(true);
    navigator->setLayoutDirection(Qt::RightToLeft);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    // With the layout mirrored, the open sidebar covers the right side of the window: at 1280 wide
    // and 216 for the sidebar, its edge is at 1064 and the point to test is at 1060, 360.
    const int edge = navigator->width() - DesktopShell::kExpandedWidth;
    const QPoint beside(edge - 4, navigator->height() / 2);
    for (int index : {12, 10, 1}) {
        SCOPED_TRACE(index);
        shell->openSection(index);
        // Loaded: the point beside the expanded sidebar lies in the page's scrolling column.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // childAt gives the innermost widget at the point, so the walk goes up through its
            // parents until it meets a scroll area.
            for (QWidget* w = navigator->childAt(beside); w != nullptr; w = w->parentWidget()) {
                if (qobject_cast<QScrollArea*>(w) != nullptr) return true;
            }
            return false;
        }));
        shell->setHovered(true);
        settleSidebar(DesktopShell::kExpandedWidth);
        shell->setHovered(false);
        settleSidebar(DesktopShell::kCompactWidth);
        test::screenshot(QStringLiteral("sidebar-closed-over-%1.png").arg(index));
        const QImage shown = navigator->screen()->grabWindow(navigator->winId()).toImage();
        const QImage drawn = navigator->grab().toImage();
        ASSERT_EQ(shown.size(), drawn.size());
        int differing = 0;
        // Only the 34 columns around the edge are compared, from 30 left of it to 3 right of it,
        // so each row can be checked.
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = edge - 30; x < edge + 4; ++x) differing += shown.pixel(x, y) != drawn.pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
}

// Keys as the window system sends them: the Escape that closes an open list, menu or completer
// closes only that, and runs no shell command (the page pushed over the shell stays); the next
// Escape closes the page.
TEST_F(DesktopShellTest, TheEscapeThatClosesAPopupClosesNothingElse) {
    make(true);
    auto* page = pushPage();
    auto* list = new QComboBox(page);
    list->addItems({"HID", "Keyboard", "Serial"});
    auto* field = new QLineEdit(page);
    field->setCompleter(new QCompleter(QStringList{"سكر", "سكر بني", "شاي"}, field));
    field->move(0, 60);
    auto* menu = new QMenu(page);
    menu->addAction("طباعة");
    navigator->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(navigator.get()));
    test::WindowKeys keys(navigator.get());
    // Each case knows how to open its popup and how to find it. The popup is looked up by a
    // function when needed, not stored, because it is asked for only after open() has run.
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> popup;
    } cases[] = {
        {"list", [&] { list->setFocus(); list->showPopup(); }, [&] { return list->view()->window(); }},
        {"completer", [&] { field->setFocus(); field->completer()->complete(); },
         [&] { return field->completer()->popup(); }},
        {"menu", [&] { menu->popup(page->mapToGlobal(QPoint(20, 20))); }, [&] { return menu; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        // Escape must not be sent before the popup is on show, or it would go to the page and
        // close it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.popup()->isVisible(); }));
        keys.press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !c.popup()->isVisible(); }));
        EXPECT_EQ(navigator->pushedCount(), 1);
        EXPECT_EQ(navigator->top(), page);
    }
    // The same key with no popup left now reaches the shell's command and closes the pushed page.
    keys.press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_EQ(navigator->pushedCount(), 0);
}

TEST_F(DesktopShellTest, LabelsAreMadeInTheLanguageOfTheMoment) {
    // Set before make(), because the labels are fixed when the shell is built: switching to Arabic
    // below leaves the existing entry in English.
    AppPreferences::instance().language = "en";
    make(true);
    EXPECT_EQ(shell->destinations()[0].label, "Point of sale");
    EXPECT_EQ(KeyboardCommands::instance().scopes.back().commands[0].label, "Save the invoice");
    AppPreferences::instance().language = "ar";
    EXPECT_EQ(shell->destinations()[0].label, "Point of sale");
}

// At 1280 x 720 the last entries are below the fold: one chosen by key or command comes into view.
TEST_F(DesktopShellTest, TheChosenEntryIsScrolledIntoView) {
    make(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    auto* list = shell->sidebar()->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    // Maps the entry into the viewport's coordinates and asks that the whole of it lies inside; an
    // entry cut off at the edge counts as out of view.
    const auto inView = [&](int index) {
        auto* entry = shell->sidebar()->findChild<QWidget*>(QString("destination-%1").arg(index));
        const QRect at(entry->mapTo(list->viewport(), QPoint(0, 0)), entry->size());
        return list->viewport()->rect().contains(at);
    };
    ASSERT_FALSE(inView(12));  // the premise: the list does not fit
    shell->openSection(12);
    EXPECT_TRUE(inView(12));
    EXPECT_FALSE(inView(0));
    EXPECT_TRUE(key(Qt::Key_1, Qt::ControlModifier));
    EXPECT_EQ(shell->index(), 0);
    EXPECT_TRUE(inView(0));
    // Scrolls the list down again, so that the till's entry coming back into view is the work of
    // F5.
    shell->openSection(11);
    key(Qt::Key_F5);  // a till command selects the till
    nextFrame();
    EXPECT_TRUE(inView(0));
}

// Through the application event filter: a real key press reaches the command once.
TEST_F(DesktopShellTest, RealKeyPressesRunTheCommands) {
    make(true);
    auto* field = new QLineEdit(shell->page());
    field->show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(navigator.get()));
    // Unlike key(), this sends a real event to the focused field, so it passes the application's
    // event filter before the field could use it.
    QTest::keyClick(field, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(shell->index(), 3);

    // With a popup open the shell's commands leave its keys to it: Escape closes the dialog.
    QDialog dialog(shell);
    auto* inside = new QLineEdit(&dialog);
    dialog.show();
    inside->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(inside, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}
