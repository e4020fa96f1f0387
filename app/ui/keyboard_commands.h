#pragma once
// Keyboard commands that work from anywhere in the main window, also while a text field has the
// focus. Screens push named scopes of commands; the key routing (key_routing.h) hands each key
// press here once, where it is looked up, newest scope first, and the first enabled command that
// matches runs. Before the commands the window's scan guard decides on the key; after them the key
// handlers see it in the order they were added. The key still reaches the focused control
// afterwards, whatever the handlers answered, unless the command that ran takes its key. Each key
// press runs the commands and handlers once and reaches the control once: the one that had the
// focus when it was pressed, even when a command it ran moved the focus. A key whose shortcut
// override found a popup open (a list, a menu, a completer) runs no command: a list closes on
// that override already, so its Escape would otherwise close the page under it as well.
#include <QString>
#include <Qt>

#include <functional>
#include <vector>

class QDialog;
class QKeyEvent;
class QWidget;

namespace tpos {

// A key as the keyboard layout produces it. Keys of the numeric pad are told apart from the main
// row's (Ctrl+1 means the main row's 1; numeric-pad Enter is its own key).
struct LogicalKey {
    int code = 0;  // a Qt::Key
    bool numpad = false;
    friend bool operator==(const LogicalKey&, const LogicalKey&) = default;
};

// What the handler reads of one key event.
struct KeyInput {
    enum class Kind { Down, Repeat, Up };
    Kind kind = Kind::Down;
    LogicalKey key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// The input of a Qt key event (Shift+Tab arrives as Backtab: it is Tab with Shift down).
KeyInput keyInputOf(const QKeyEvent& event);

struct KeyStroke {
    LogicalKey key;
    bool ctrl = false;   // true: a Ctrl key must be down; false: both must be up
    bool shift = false;  // likewise for Shift
    bool alt = false;    // never consulted: a stroke matches only while Alt is up

    bool matches(const KeyInput& input) const;
    // "Ctrl + Shift + Enter"
    QString label() const;
    static QString keyLabel(const LogicalKey& key);
};

struct KeyCommand {
    QString id;
    std::vector<KeyStroke> strokes;
    QString label;
    QString group;
    std::function<void()> action;  // started, never awaited
    bool allowInTextField = false;
    bool allowRepeat = false;
    bool hidden = false;
    std::function<bool()> enabled;  // empty: always enabled
    // Once it ran, the key does nothing else: the focused control never sees it (the handlers
    // still do). Otherwise the key reaches the focused control as well.
    bool takesKey = false;

    // The labels of all strokes joined by "  /  ".
    QString keysLabel() const;
};

struct CommandScope {
    QString name;
    std::vector<KeyCommand> commands;
};

class KeyboardCommands {
public:
    static KeyboardCommands& instance();

    std::vector<CommandScope> scopes;  // the last one is the newest
    bool attached = false;

    // Puts the key routing (key_routing.h), which hands every key press here, in front of every
    // key; later calls do nothing.
    void attach();
    // Replaces every scope of this name by a new newest scope.
    void push(const QString& name, std::vector<KeyCommand> commands);
    void remove(const QString& name);

    // Runs the first matching enabled command; true when one ran.
    bool handle(const KeyInput& input);
    bool handle(const KeyInput& input, bool textFieldFocused);

    // The commands the help shows: newest scope first, no hidden ones, one per id.
    std::vector<KeyCommand> activeCommands() const;

    // The focus lies in an editable text field (or inside one).
    static bool isTextFieldFocused();

    // A handler sees every key press and repeat once, after the commands. Its answer (handled or
    // not) is only reported: it never keeps the key from the focused control. Attaches the routing.
    using KeyHandler = std::function<bool(const QKeyEvent& event)>;
    int addKeyHandler(KeyHandler handler);
    void removeKeyHandler(int id);
    int keyHandlerCount() const { return static_cast<int>(handlers_.size()); }
    // Offers the event to the commands (unless `commands` is false), then to every handler, as the
    // routing does with each key press; true when the command that ran takes its key from the
    // focused control. With a focus given, the commands read whether a text field has the focus
    // from it.
    bool dispatch(const QKeyEvent& event, QWidget* focus = nullptr, bool commands = true);

private:
    KeyboardCommands() = default;
    enum class Ran { None, KeepsKey, TakesKey };
    Ran run(const KeyInput& input, bool textFieldFocused);

    std::vector<std::pair<int, KeyHandler>> handlers_;
    int nextHandler_ = 1;
};

// True when `widget` is an editable text field: line edits, text editors and spin boxes.
bool isEditableTextWidget(const QWidget* widget);
// The editable text field that holds `widget` (itself or an ancestor), or none.
QWidget* enclosingTextField(QWidget* widget);

// The keyboard help: the visible commands by group, read once when it opens.
QDialog* showKeyboardHelp(QWidget* parent);

}  // namespace tpos
