#pragma once
// Driving popups and fields of a page under test: finding an open popup by its name, waiting for
// it to close, and typing text one key event at a time (Arabic letters too).
#include <QString>

class QWidget;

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
// With TPOS_SCREENSHOTS set (a folder), saves the whole screen there under that name, for a look
// at real windows under Xvfb.
void screenshot(const QString& name);

}  // namespace tpos::test
