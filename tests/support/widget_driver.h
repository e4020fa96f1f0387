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
// Types the text into the widget, one key event each.
void typeKeys(QWidget* widget, const QString& text);
// With TPOS_SCREENSHOTS set (a folder), saves the whole screen there under that name, for a look
// at real windows under Xvfb.
void screenshot(const QString& name);

}  // namespace tpos::test
