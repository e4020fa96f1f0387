#pragma once
// Keyboard commands that work from anywhere in the main window, also while a text field has the
// focus. Screens push named scopes of commands; one application event filter looks each key
// press up, newest scope first, and runs the first enabled command that matches. Before the
// commands the window's scan guard decides on the key; after them the same filter offers it to
// the key handlers in the order they were added. The key still reaches the focused control
// afterwards, whatever the handlers answered, unless the command that ran takes its key. Each key
// press runs the commands and handlers once and reaches the control once: the one that had the
// focus when it was pressed, even when a command it ran moved the focus. A key whose shortcut
// override found a popup open (a list, a menu, a completer) runs no command: a list closes on
// that override already, so its Escape would otherwise close the page under it as well.
#include <QObject>
#include <QPointer>
#include <QString>
#include <Qt>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QKeyEvent;
class QTimer;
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

class KeyboardCommands : public QObject {
    Q_OBJECT
public:
    static KeyboardCommands& instance();

    std::vector<CommandScope> scopes;  // the last one is the newest
    bool attached = false;

    // Installs the application event filter that feeds handle(); later calls do nothing.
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
    // not) is only reported: it never keeps the key from the focused control. Attaches the filter.
    using KeyHandler = std::function<bool(const QKeyEvent& event)>;
    int addKeyHandler(KeyHandler handler);
    void removeKeyHandler(int id);
    int keyHandlerCount() const { return static_cast<int>(handlers_.size()); }
    // Offers the event to the commands, then to every handler, as the event filter does; true
    // when the command that ran takes its key from the focused control. With a focus given, the
    // commands read whether a text field has the focus from it.
    bool dispatch(const QKeyEvent& event, QWidget* focus = nullptr);
    // Delivers a key the scan guard held back as if it had just been pressed: the commands and
    // the handlers see it, then the widget it was typed into.
    void replayKey(QWidget* target, QKeyEvent& event);
    // The widget a key event is for: the one it was sent to, or, for a key the window system hands
    // to a window, the widget the window hands it to (a keyboard grabber, an open popup's focus,
    // the window's focused widget, else the window's own widget), whether or not that window is
    // the active one yet.
    static QWidget* keyTarget(QObject* receiver);

    // Keys typed while a page that opens gathers its fields (see FirstFocus), or while a popup
    // opens (SheetDialog::run), are held back, press and release, in the order they came, from
    // holdKeys() until the last hold ends; then each is handed to the focus of that moment as if
    // it had just been typed (the scan guard, the commands and the widget see it; its window made
    // the active one first), so an Enter or a Tab among them moves the focus on for the next. A
    // click ends every hold at once: the keys typed before it land first, where the focus is.
    //
    // Keys pressed (by the window system's stamps) from a click, or from Enter, Space, Escape or
    // Tab on a button or in a popup, until its release, are held the same way, and then for as
    // long as its handler marks a popup ahead (PopupAhead: a read or a save before the popup it
    // opens): that popup takes them, else they go where the focus is. Work that opens nothing
    // holds nothing, and any other key (typing, the till's search, a command) opens nothing, so
    // a typist's keys are never held for what the keys before them started.
    //
    // No hold outlives kBound of waiting: the clock's time less the time the program's threads
    // stood ready to run while the processor ran others (Linux tells it; elsewhere the clock
    // alone). A program starved of the processor keeps the keys for the popup it is still
    // opening; one that waits on a printer, the network or a lock gives them on.
    int holdKeys();
    int startPopupAhead() { return startHold(kUntilPopup); }
    // Ends the hold; `anchor` (the field just focused) stands for the focus when no window is
    // active. True when the hold was still on (no click ended it).
    bool endHold(int id, QWidget* anchor = nullptr);
    bool holding(int id) const;
    bool holdingAny() const { return !holds_.empty(); }
    // A hold other than this one is on (a popup or page opening, a read for one).
    bool holdingBesides(int id) const { return holds_.size() > (holding(id) ? 1u : 0u); }
    static constexpr std::chrono::milliseconds kBound{1000};
    // A popup opened: the click or key that opened it, and every PopupAhead, have had their
    // popup; the keys held for them go to it once no other hold is on.
    void popupOpened();
    // Tests: nothing held, no click or key waited for, the system's measure of starving.
    void resetForTesting();
    // Tests: the time the program's threads have stood ready to run while others ran, in place
    // of the system's count.
    static void setStarvedTimeForTesting(std::function<std::chrono::nanoseconds()> starved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardCommands() = default;
    enum class Ran { None, KeepsKey, TakesKey };
    Ran run(const KeyInput& input, bool textFieldFocused);
    // dispatch(), with the commands left out when `commands` is false (the handlers still see it).
    bool dispatch(const QKeyEvent& event, QWidget* focus, bool commands);
    // Sends the event to the widget past the filter: the commands have seen it.
    void deliver(QWidget* target, QKeyEvent& event, bool asSent);
    // A key a hold keeps: true when it is kept (its shortcut override too). Only a key `typed`
    // (handed to a window, or on after a hold) waits for a click or a key before it.
    bool holdKey(const QKeyEvent& key, bool typed);
    const QEvent* handing_ = nullptr;  // the held key being handed on
    // Hands the held keys on, in order.
    void handOnHeld(QWidget* anchor);
    // The last hold ended: the keys go on, unless the click or key before them is still down,
    // whose hold takes them over.
    void lastHoldEnded(QWidget* anchor);
    int startHold(int kind);
    // A key press that reached the commands: it may open a popup, or it ends the opening before it.
    void noteKey(const QKeyEvent& key, QWidget* target);
    // A click's or key's press that may open a popup: the keys after it wait for its release.
    void noteOpening(quint64 stamp, int key);
    // A key (its code) or the mouse button (0) was released: the opening's, if it is its. Once
    // its handler has run, the opening is over.
    void released(int key);
    void openingOver(quint64 stamp);
    // The opening's button is still down (a bound at most) and this key came after it: a hold
    // for the opening.
    bool holdForOpening(const QKeyEvent& key);
    // Ends what is past its bound and sets the timer for what is left.
    void checkBounds();
    // A moment on the clock, with the time the program's threads had stood starved by then.
    struct Moment {
        std::chrono::steady_clock::time_point clock;
        std::chrono::nanoseconds starved{0};
        static Moment now();
        // The time waited since `since`: the clock's, less what was starved, kBound at most.
        std::chrono::milliseconds waitedSince(const Moment& since) const;
    };
    enum HoldKind { kHold = 0, kForOpening = 1, kUntilPopup = 2 };
    struct Hold {
        int id = 0;
        Moment since;
        int kind = kHold;
    };
    std::vector<Hold> holds_;
    int nextHold_ = 1;
    struct Opening {
        quint64 stamp = 0;  // the click's or the key's, in the window system's milliseconds
        Moment at;
        int key = 0;  // the key's code; 0: a click
        // Until its release: a button acts as it is released (a click, Space).
        bool pressed = true;
    };
    // The last click or key that may open a popup, until its handler has run.
    std::optional<Opening> opening_;
    QTimer* bound_ = nullptr;
    QPointer<QWidget> anchor_;
    std::vector<std::unique_ptr<QKeyEvent>> held_;
    std::vector<std::pair<int, KeyHandler>> handlers_;
    int nextHandler_ = 1;
    // Events this filter delivers itself, to be let through untouched.
    std::vector<const QEvent*> delivering_;
    // The key press and the shortcut override Qt is still delivering (it shows the same event to
    // each parent in turn); a new event may take the address of one delivered before.
    struct Seen {
        const QEvent* event = nullptr;
        quint64 timestamp = 0;
        int key = 0;
        static Seen of(const QKeyEvent& event);
        bool is(const QKeyEvent& event) const;
        // The same key at the same time: the press of this shortcut override.
        bool sameKey(const QKeyEvent& event) const;
    };
    Seen lastPress_;
    Seen lastOverride_;
    // The shortcut override that found a popup open, until its press or release.
    Seen closesPopup_;
};

// Said by a handler of a click or a key that reads or saves before the popup it opens (a payment
// dialog after the unpaid sales are read): the keys typed after that click wait for the popup,
// which takes them, from its making until the popup opens or it is gone. Make it before the
// handler's first await, in the turn the click or key (or the popup closed before) is handled.
class PopupAhead {
public:
    PopupAhead() : hold_(KeyboardCommands::instance().startPopupAhead()) {}
    ~PopupAhead() { KeyboardCommands::instance().endHold(hold_); }
    PopupAhead(const PopupAhead&) = delete;
    PopupAhead& operator=(const PopupAhead&) = delete;

private:
    int hold_;
};

// True when `widget` is an editable text field: line edits, text editors and spin boxes.
bool isEditableTextWidget(const QWidget* widget);
// The editable text field that holds `widget` (itself or an ancestor), or none.
QWidget* enclosingTextField(QWidget* widget);

// The keyboard help: the visible commands by group, read once when it opens.
QDialog* showKeyboardHelp(QWidget* parent);

}  // namespace tpos
