#pragma once
// Driving popups and fields of a page under test: finding an open popup by its name, waiting for
// it to close, and typing text one key event at a time (Arabic letters too).
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tpos {
class SheetDialog;
}

class QLineEdit;

namespace tpos::test {

// The visible popup of that name, waited for.
SheetDialog* openPopup(const QString& objectName);
// The sheet shown over that window, waited for.
SheetDialog* openSheetIn(QWidget& window);
// Waits until no visible window has that name.
bool popupClosed(const QString& objectName);
// Waits for the visible file dialog, then queues the path typed into its name field and Enter:
// the choice is confirmed from within the event loop, where a user's key press arrives. False
// when no file dialog opened.
bool confirmInFileDialog(const QString& path);
// Types the text into the widget, one stamped key event each, as a person does: 150 ms apart on
// the keys' clock (see WindowKeys). Returns once the last key landed (the scan guard holds a key
// back until it knows the key is no reader's).
void typeKeys(QWidget* widget, const QString& text);
// Waits until no key is held back: by the scan guard, or for a page or popup that opens.
void keysLanded();
// A wedge reader's burst into the widget: each character 10 ms after the previous one on the
// keys' clock, then the main Enter unless told otherwise.
void scanKeys(QWidget* widget, const QString& code, bool enter = true);
// A wheel turned by `steps` notches (negative: towards the user, scrolling down) over the point of
// the widget, as the window system sends it: to the window, which hands it to the widget under
// the pointer, and on to its parents while none takes it.
void turnWheel(QWidget* over, QPoint at, int steps);
// The key a character is typed with (Key_unknown beyond ASCII, as for Arabic letters).
int keyOf(QChar c);
// Holds the program still, as a busy moment does: nothing of it runs for that long.
void holdTheProgram(std::chrono::milliseconds howLong);
// A click of the left button on the widget (its middle unless told where), as the window system
// queues it while the program is busy: read when the event loop next runs, before the keys queued
// after it (WindowKeys::queued), in the order they came. `betweenPressAndRelease` runs once the
// press is queued, before the release is.
void queueClick(QWidget* widget, std::optional<QPoint> at = std::nullopt,
                const std::function<void()>& betweenPressAndRelease = {});
// The window manager's close of that window (Alt+F4, its title bar's cross): the window system asks
// the window to close, and the program handles it at once.
void windowManagerCloses(QWidget* window);
// The program runs again after a busy moment: what the window system queued meanwhile is read,
// then what that started (what is due at once, keys the scan guard holds back) until it is done.
void afterTheBusyMoment();
// The gaps of a fast typist's keys, drawn from the seed: about 115 ms apart, about one gap in
// seven 20-44 ms, now and then two such gaps in a row.
std::vector<std::chrono::milliseconds> typistGaps(unsigned seed, int count);
// What the typist types: shop words in Arabic and English, capitals and spaces, 200 characters
// or more.
QString typistText();
// The window system takes the window out of sight without hiding or minimizing it (another
// desktop shown, the window manager's own hiding), or gives it back: the toolkit reports the
// window's exposure as it does for a window system's expose, and the window hears of it.
void setExposed(QWidget* window, bool exposed);
// With TPOS_SCREENSHOTS set (a folder), saves the whole screen there under that name, for a look
// at real windows under Xvfb.
void screenshot(const QString& name);

// Keys as the window system sends them: each to the active window (else the one given), its
// shortcut override first (which may run a shortcut in its place), and the window hands it to its
// keyboard grabber, an open popup or the focused widget. Each key is stamped with the time it was
// pressed in whole milliseconds, on a clock of the keys' own that each key moves on; the typing
// clock, when one runs, moves with it, unless the keys come late.
class WindowKeys {
public:
    explicit WindowKeys(QWidget* window = nullptr);
    // Keys stamped alike, each sent straight to that widget instead of through its window.
    static WindowKeys into(QWidget* widget);

    // A press and release, `gap` after the previous key. Backtab (Shift+Tab) is let go as Tab, as
    // X11 tells it.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
               std::chrono::milliseconds gap = kHand);
    // A press and release with the text QTest gives the key, at the keys' time as it stands.
    void click(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Each character as a person types it, 150 ms apart (a capital with Shift held); returns once
    // the last one landed.
    void type(const QString& text);
    // A reader's burst: each character `gap` after the previous one (Shift pressed between them
    // before a capital), then its ending `gap` later, or none.
    enum class Ending { Enter, PadEnter, Tab, None };
    void scan(const QString& code, Ending ending = Ending::Enter, std::chrono::milliseconds gap = kReader);
    // A key held down for `howLong`: pressed, then repeated as the window system repeats a held
    // key (the first repeat kRepeatDelay after the press, then every kRepeatInterval, each marked
    // as a repeat with the release before it), then let go. The presses it sent.
    int hold(int key, const QString& text, std::chrono::milliseconds howLong);
    // The same burst, with the program held still after its first `before` keys for `stall`,
    // while the window system queues the rest (as in a busy moment); returns once the program
    // runs again, before the queued keys are read.
    void scanThroughAStall(const QString& code, Ending ending, int before, std::chrono::milliseconds stall,
                           std::chrono::milliseconds gap = kReader);
    // Each character `gaps[i]` after the previous one (a capital with Shift held); returns once the
    // last one landed.
    void type(const QString& text, const std::vector<std::chrono::milliseconds>& gaps);
    // The typist's text (typistText) typed into the field, emptied first, with each of three
    // seeds' gaps (typistGaps); checks the field holds it each time.
    void typeAsAFastTypist(QLineEdit* field);
    // Moves the stamps (and the typing clock) on.
    void pause(std::chrono::milliseconds by);

    // Keys that waited while the program was busy: stamped as they were pressed, but all handled
    // now, so the typing clock stands still.
    bool late = false;
    // Keys the window system queues for the program (to the window, as it delivers them) and Qt
    // reads when its event loop next runs, after whatever holds it now. The typing clock stands
    // still.
    bool queued = false;
    // Each key let go in the millisecond the next one goes down, as a reader at full speed and the
    // window system's test tools send them: X11 then marks the second of two equal keys, and the
    // release before it, as the first one's automatic repeat.
    bool backToBack = false;
    static constexpr std::chrono::milliseconds kHand{150};
    static constexpr std::chrono::milliseconds kReader{10};
    static constexpr std::chrono::milliseconds kRepeatDelay{500};
    static constexpr std::chrono::milliseconds kRepeatInterval{33};

private:
    struct Down {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    void character(QChar c, std::chrono::milliseconds gap);
    // scan, with its last key still down (backToBack) until the next one goes down.
    void burst(const QString& code, Ending ending, std::chrono::milliseconds gap);
    void send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text, bool repeat = false);
    // The key still down (backToBack) is let go now; as a repeat when the same key goes down next.
    void letGo(bool repeat = false);

    QPointer<QWidget> window_;
    QPointer<QWidget> widget_;
    std::optional<Down> down_;
};

}  // namespace tpos::test
