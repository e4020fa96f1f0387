#pragma once
// Driving popups and fields of a page under test: finding an open popup by its name, waiting for
// it to close, and typing text one key event at a time (Arabic letters too).
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

namespace tpos {
class SheetDialog;
}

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
// Types the text into the widget, one key event each, as a person does: 150 ms apart on the
// typing clock when one runs. Returns once the last key landed (the scan guard holds a key back
// until it knows the key is no reader's).
void typeKeys(QWidget* widget, const QString& text);
// Waits until the scan guard holds no key back.
void keysLanded();
// A wedge reader's burst into the widget: each character 10 ms after the previous one on the
// typing clock, then the main Enter unless told otherwise.
void scanKeys(QWidget* widget, const QString& code, bool enter = true);
// A wheel turned by `steps` notches (negative: towards the user, scrolling down) over the point of
// the widget, as the window system sends it: to the window, which hands it to the widget under
// the pointer, and on to its parents while none takes it.
void turnWheel(QWidget* over, QPoint at, int steps);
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

    // A press and release, `gap` after the previous key.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
               std::chrono::milliseconds gap = kHand);
    // Each character as a person types it, 150 ms apart (a capital with Shift held); returns once
    // the last one landed.
    void type(const QString& text);
    // A reader's burst: each character 10 ms after the previous one (Shift pressed between them
    // before a capital), then its ending 10 ms later, or none.
    enum class Ending { Enter, Tab, None };
    void scan(const QString& code, Ending ending = Ending::Enter);
    // Moves the stamps (and the typing clock) on.
    void pause(std::chrono::milliseconds by);

    // Keys that waited while the program was busy: stamped as they were pressed, but all handled
    // now, so the typing clock stands still.
    bool late = false;
    static constexpr std::chrono::milliseconds kHand{150};
    static constexpr std::chrono::milliseconds kReader{10};

private:
    void character(QChar c, std::chrono::milliseconds gap);
    void send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text);

    QPointer<QWidget> window_;
};

}  // namespace tpos::test
