/*
 * Checks keyboard shortcuts from the matching of a single stroke up to real key events sent to a
 * focused field. An event becomes a KeyInput, a KeyStroke is compared with it, and the registry
 * looks through its scopes for a command to run. The first tests call handle directly; the last
 * ones send keys through the attached event filter, which also serves the key handlers. The
 * registry is one instance for the whole process: the fixture empties its scopes around each test,
 * but key handlers must be removed by the test that adds them.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

#include "ui/keyboard_commands.h"

using namespace tpos;

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

// Goes through a real QKeyEvent, so the conversion by keyInputOf is tested along with the
// matching. The last argument marks the event as an automatic repeat of a held key.
KeyInput press(int key, Qt::KeyboardModifiers mods = kNone, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
    return keyInputOf(e);
}

// The keypad flag is part of the key itself, while Ctrl and Shift belong to the stroke.
KeyStroke stroke(int key, bool ctrl = false, bool shift = false, bool numpad = false) {
    return KeyStroke{.key = {key, numpad}, .ctrl = ctrl, .shift = shift};
}

// The action keeps the pointer to the counter, so the counter must live as long as the command can
// run. The id serves as the label too, and the enabled test is left unset, which counts as
// enabled.
KeyCommand command(QString id, std::vector<KeyStroke> strokes, int* runs, bool inText = true) {
    return KeyCommand{.id = id, .strokes = std::move(strokes), .label = id, .group = "g",
                      .action = [runs] { ++*runs; }, .allowInTextField = inText};
}

// Clearing before a test drops what others left in the registry. Clearing after it drops actions
// that point at the finished test's local variables.
struct KeyboardCommandsTest : ::testing::Test {
    KeyboardCommands& registry = KeyboardCommands::instance();
    void SetUp() override { registry.scopes.clear(); }
    void TearDown() override { registry.scopes.clear(); }
};

}  // namespace

// Ctrl and Shift must be exactly as the stroke asks, and a held Alt prevents a match. Qt reports
// Shift+Tab as Key_Backtab, and the keypad's Enter as Key_Enter, which a stroke writes as
// Key_Return with the keypad flag. Keypad digits and the slash keep their main-row codes, so only
// the keypad modifier tells them apart; for navigation keys that modifier is ignored.
TEST(KeyStroke, MatchesQtKeyEvents) {
    struct Case {
        const char* what;
        KeyStroke stroke;
        KeyInput input;
        bool matches;
    } cases[] = {
        {"Ctrl+N", stroke(Qt::Key_N, true), press(Qt::Key_N, Qt::ControlModifier), true},
        {"Ctrl+Shift+N is not Ctrl+N", stroke(Qt::Key_N, true), press(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier), false},
        {"Ctrl+N needs Ctrl", stroke(Qt::Key_N, true), press(Qt::Key_N), false},
        {"Ctrl+Shift+Enter", stroke(Qt::Key_Return, true, true), press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier), true},
        {"Ctrl+Shift+Enter is not Ctrl+Enter", stroke(Qt::Key_Return, true), press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier), false},
        {"Alt held", stroke(Qt::Key_N, true), press(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier), false},
        {"Alt held on a plain key", stroke(Qt::Key_F5), press(Qt::Key_F5, Qt::AltModifier), false},
        {"main-row digit", stroke(Qt::Key_1, true), press(Qt::Key_1, Qt::ControlModifier), true},
        {"keypad digit is another key", stroke(Qt::Key_1, true), press(Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier), false},
        {"Tab", stroke(Qt::Key_Tab), press(Qt::Key_Tab), true},
        {"Backtab is Shift+Tab, not Tab", stroke(Qt::Key_Tab), press(Qt::Key_Backtab, Qt::ShiftModifier), false},
        {"Backtab matches Shift+Tab", stroke(Qt::Key_Tab, false, true), press(Qt::Key_Backtab, Qt::ShiftModifier), true},
        {"Ctrl+Tab is not Tab", stroke(Qt::Key_Tab), press(Qt::Key_Tab, Qt::ControlModifier), false},
        {"keypad Enter", stroke(Qt::Key_Return, true, true, true), press(Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier), true},
        {"keypad Enter is not Enter", stroke(Qt::Key_Return), press(Qt::Key_Enter, Qt::KeypadModifier), false},
        {"Enter is not keypad Enter", stroke(Qt::Key_Return, false, false, true), press(Qt::Key_Return), false},
        {"Ctrl+/", stroke(Qt::Key_Slash, true), press(Qt::Key_Slash, Qt::ControlModifier), true},
        {"keypad / is another key", stroke(Qt::Key_Slash, true), press(Qt::Key_Slash, Qt::ControlModifier | Qt::KeypadModifier), false},
        // With Num Lock off the pad gives the navigation keys themselves.
        {"keypad arrow up", stroke(Qt::Key_Up), press(Qt::Key_Up, Qt::KeypadModifier), true},
        {"keypad Ctrl+Page Down", stroke(Qt::Key_PageDown, true), press(Qt::Key_PageDown, Qt::ControlModifier | Qt::KeypadModifier), true},
        {"keypad Delete", stroke(Qt::Key_Delete), press(Qt::Key_Delete, Qt::KeypadModifier), true},
        {"keypad Insert", stroke(Qt::Key_Insert), press(Qt::Key_Insert, Qt::KeypadModifier), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.stroke.matches(c.input), c.matches) << c.what;
}

TEST(KeyStroke, Labels) {
    EXPECT_EQ(stroke(Qt::Key_Tab, true).label(), "Ctrl + Tab");
    EXPECT_EQ(stroke(Qt::Key_Return, true, true).label(), "Ctrl + Shift + Enter");
    EXPECT_EQ(stroke(Qt::Key_F1).label(), "F1");
    EXPECT_EQ(stroke(Qt::Key_Slash, true).label(), "Ctrl + /");
    EXPECT_EQ(stroke(Qt::Key_N, true).label(), "Ctrl + N");
    EXPECT_EQ(stroke(Qt::Key_PageDown, true).label(), "Ctrl + Page Down");
    EXPECT_EQ(stroke(Qt::Key_Escape).label(), "Esc");
    KeyCommand both{.strokes = {stroke(Qt::Key_Return, true, true), stroke(Qt::Key_Return, true, true, true)}};
    // The label does not name the keypad, so the two Enter strokes read the same.
    EXPECT_EQ(both.keysLabel(), "Ctrl + Shift + Enter  /  Ctrl + Shift + Enter");
}

TEST_F(KeyboardCommandsTest, RunsTheFirstEnabledMatchNewestScopeFirst) {
    int older = 0, disabled = 0, newer = 0, other = 0;
    registry.push("shell", {command("a", {stroke(Qt::Key_F5)}, &older)});
    // This scope is newer than "shell", so its F5 command is asked first.
    KeyCommand off = command("b", {stroke(Qt::Key_F5)}, &disabled);
    off.enabled = [] { return false; };
    registry.push("pos-navigation", {off, command("c", {stroke(Qt::Key_F6)}, &other)});

    EXPECT_TRUE(registry.handle(press(Qt::Key_F5), false));  // the disabled one lets the older scope take it
    EXPECT_EQ(disabled, 0);
    EXPECT_EQ(older, 1);

    // The new list replaces the whole scope: the disabled F5 command and the F6 one are both gone.
    registry.push("pos-navigation", {command("c", {stroke(Qt::Key_F5)}, &newer)});
    EXPECT_TRUE(registry.handle(press(Qt::Key_F5), false));
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(older, 1);
    EXPECT_EQ(registry.scopes.size(), 2u);  // pushing a name again replaces it
    // The replaced scope stands at the end of the list, which is the newest place.
    EXPECT_EQ(registry.scopes.back().name, "pos-navigation");

    KeyInput release = press(Qt::Key_F5);
    // Commands run on the press only; a release is reported as not handled.
    release.kind = KeyInput::Kind::Up;
    EXPECT_FALSE(registry.handle(release, false));
    EXPECT_FALSE(registry.handle(press(Qt::Key_F9), false));
    registry.remove("pos-navigation");
    // Removing a name that is no longer there does nothing.
    registry.remove("pos-navigation");
    registry.remove("shell");
    EXPECT_FALSE(registry.handle(press(Qt::Key_F5), false));
}

TEST_F(KeyboardCommandsTest, RepeatsAndTextFieldsNeedPermission) {
    int plain = 0, repeating = 0;
    registry.push("shell", {command("text-no", {stroke(Qt::Key_F2)}, &plain, false)});
    KeyCommand r = command("rep", {stroke(Qt::Key_F3)}, &repeating);
    r.allowRepeat = true;
    registry.push("other", {r, command("norep", {stroke(Qt::Key_F4)}, &plain)});

    // The second argument says whether a text field has the focus. This command does not allow
    // that, so the key is left for the field.
    EXPECT_FALSE(registry.handle(press(Qt::Key_F2), true));
    EXPECT_TRUE(registry.handle(press(Qt::Key_F2), false));
    // A repeat is refused unless the command allows it, and the key then counts as not handled.
    EXPECT_FALSE(registry.handle(press(Qt::Key_F4, kNone, true), false));
    EXPECT_TRUE(registry.handle(press(Qt::Key_F3, kNone, true), false));
    // F2 and F4 share this counter, so 1 means that only the F2 press outside a text field ran.
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(repeating, 1);
}

TEST_F(KeyboardCommandsTest, AFailingActionReachesTheCaller) {
    registry.push("shell", {KeyCommand{.id = "x", .strokes = {stroke(Qt::Key_F2)},
                                       .action = [] { throw std::runtime_error("boom"); }}});
    // The registry does not catch what a command throws, unlike what a key handler throws.
    EXPECT_THROW(registry.handle(press(Qt::Key_F2), false), std::runtime_error);
}

TEST_F(KeyboardCommandsTest, HelpListsEachIdOnceFromTheNewestScope) {
    int runs = 0;
    KeyCommand hidden = command("hidden", {stroke(Qt::Key_F8)}, &runs);
    hidden.hidden = true;
    registry.push("shell", {command("help", {stroke(Qt::Key_F1)}, &runs), command("reload", {stroke(Qt::Key_F5)}, &runs)});
    KeyCommand newer = command("reload", {stroke(Qt::Key_F6)}, &runs);
    newer.group = "till";
    registry.push("pos-navigation", {newer, hidden});
    // The newest scope is listed first. Its "reload" hides the older one with the same id, and the
    // hidden command is left out, so two of the four remain.
    const auto active = registry.activeCommands();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].id, "reload");
    EXPECT_EQ(active[0].group, "till");
    EXPECT_EQ(active[1].id, "help");

    // Without a parent nothing else deletes the dialog, so the test does.
    QDialog* help = showKeyboardHelp(nullptr);
    QStringList keys;
    for (QLabel* label : help->findChildren<QLabel*>("shortcutKeys")) keys << label->text();
    // F5 is missing because the older "reload" is not listed, and F8 because its command is
    // hidden.
    EXPECT_EQ(keys, QStringList({"F6", "F1"}));
    delete help;
}

// A key box never breaks a stroke: one stroke a line, as wide as the longest (at least 86 pixels).
TEST_F(KeyboardCommandsTest, HelpKeyBoxesShowOneWholeStrokeALine) {
    int runs = 0;
    // Two strokes with the same label: their box must show two lines, though the texts are equal.
    const std::vector<KeyStroke> checkout = {stroke(Qt::Key_Return, true, true),
                                             stroke(Qt::Key_Return, true, true, true)};
    registry.push("shell", {command("checkout", checkout, &runs), command("help", {stroke(Qt::Key_F1)}, &runs)});
    QDialog* help = showKeyboardHelp(nullptr);
    // The boxes get their final sizes when the dialog is laid out, so it is shown before they are
    // measured.
    help->show();
    const auto boxes = help->findChildren<QLabel*>("shortcutKeys");
    ASSERT_EQ(boxes.size(), 2);
    // Measured with the box's own font, since bold text is wider than the default.
    const QFontMetrics metrics(boxes[0]->font());
    EXPECT_TRUE(boxes[0]->font().bold());
    // From here on this name hides the stroke function, so strokes must be made above this line.
    const int stroke = metrics.horizontalAdvance("Ctrl + Shift + Enter");
    EXPECT_GE(boxes[0]->width(), stroke);
    // At least two lines high but less than three: both strokes are there and neither has wrapped.
    EXPECT_GE(boxes[0]->height(), 2 * metrics.height());
    EXPECT_LT(boxes[0]->height(), 3 * metrics.height());
    EXPECT_EQ(boxes[1]->width(), 86);
    EXPECT_LT(boxes[1]->height(), 2 * metrics.height());
    delete help;
}

// Qt shows one key event to the focused field and then to each parent that ignores it; the
// filter runs the command once, and the field still gets the key unless the command takes it.
TEST_F(KeyboardCommandsTest, TheEventFilterRunsACommandOncePerKeyEvent) {
    int f5 = 0, letter = 0, taking = 0;
    KeyCommand takes = command("takes", {stroke(Qt::Key_B)}, &taking);
    // Keeps the key from the field after the command has run; the other two commands leave this
    // unset.
    takes.takesKey = true;
    registry.push("shell", {command("reload", {stroke(Qt::Key_F5)}, &f5),
                            command("letter", {stroke(Qt::Key_A)}, &letter, false), takes});
    registry.attach();
    QWidget window;
    // The extra level gives an ignored key three receivers: the field, this widget and the window.
    // Without the filter's check, one F5 could count three times.
    auto* inner = new QWidget(&window);
    auto* layout = new QVBoxLayout(inner);
    auto* field = new QLineEdit();
    layout->addWidget(field);
    window.show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(f5, 1);
    // A second press is a new event, so it runs the command again: the check is on the event, not
    // on the key.
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(f5, 2);
    QTest::keyClick(field, Qt::Key_A);  // not allowed in a text field: it only types
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(field->text(), "a");
    QTest::keyClick(field, Qt::Key_B);  // runs once and types nothing
    EXPECT_EQ(taking, 1);
    EXPECT_EQ(field->text(), "a");
    EXPECT_TRUE(KeyboardCommands::isTextFieldFocused());
    // A read-only field takes no typing, so it does not count as a text field even with the focus.
    field->setReadOnly(true);
    EXPECT_FALSE(KeyboardCommands::isTextFieldFocused());
}

TEST_F(KeyboardCommandsTest, KeyHandlersSeeEachKeyOnceAfterTheCommands) {
    QStringList seen;
    registry.push("shell", {KeyCommand{.id = "enter", .strokes = {stroke(Qt::Key_Return)}, .label = "enter", .group = "g",
                                       .action = [&seen] { seen << "command"; }, .allowInTextField = true}});
    const int first = registry.addKeyHandler([&seen](const QKeyEvent& e) {
        // Records before it throws, so the list shows that it was called. The return after the
        // throw is never reached, but it gives the lambda its bool result.
        seen << "first " + e.text();
        throw std::runtime_error("a failing handler does not stop the next one");
        return true;
    });
    const int second = registry.addKeyHandler([&seen](const QKeyEvent& e) {
        if (e.type() == QEvent::KeyPress) seen << "second " + e.text();
        return true;  // reported only: the field still gets the key
    });
    // This test never calls attach itself, yet the filter must be in place once a handler has been
    // added.
    EXPECT_TRUE(registry.attached);
    QWidget window;
    auto* inner = new QWidget(&window);
    auto* layout = new QVBoxLayout(inner);
    auto* field = new QLineEdit();
    layout->addWidget(field);
    window.show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_B);
    // The command comes first, then the handlers in the order they were added, and a key taken by
    // a command still reaches them. keyClick also sends a release; the first handler does not
    // check the event type, so its single entry for each key shows that releases do not reach it.
    EXPECT_EQ(seen, (QStringList{"command", "first \r", "second \r", "first b", "second b"}));
    EXPECT_EQ(field->text(), "b");
    // The handlers hold a reference to the local list and the fixture does not remove them, so
    // they must go before the test ends.
    registry.removeKeyHandler(first);
    registry.removeKeyHandler(second);
    registry.removeKeyHandler(second);  // nothing happens
    EXPECT_EQ(registry.keyHandlerCount(), 0);
    QTest::keyClick(field, Qt::Key_C);
    // Still the five entries from before: the key typed after the removal was recorded by no
    // handler.
    EXPECT_EQ(seen.size(), 5);
}
