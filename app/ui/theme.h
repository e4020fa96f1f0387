#pragma once
// The one light theme: the application's blue, a pale page background, white filled fields with a
// thin outline, white cards with 16-pixel corners, and the Noto fonts for Latin and Arabic.
#include <QColor>

class QApplication;
class QWidget;

namespace tpos::theme {

inline const QColor blue{0x25, 0x63, 0xEB};
inline const QColor navy{0x0F, 0x1E, 0x3C};
inline const QColor sidebarText{0xC7, 0xD2, 0xE6};
inline const QColor pageBackground{0xF3, 0xF5, 0xFA};
inline const QColor outline{0xD5, 0xDB, 0xE6};
inline const QColor grey{0x6B, 0x72, 0x80};
inline const QColor lightGrey{0xB8, 0xBF, 0xCC};
inline const QColor red{0xDC, 0x26, 0x26};
inline const QColor paleBlue{0xEE, 0xF3, 0xFE};

// Palette, fonts and style sheet for the whole application, and the wheel rule: a closed combo
// box or a spin box inside a scrolling page never takes the wheel, which scrolls the page.
// Idempotent.
void apply(QApplication& app);

// Marks a frame as a white card with rounded corners.
void makeCard(QWidget* widget);
// Marks a button as the filled blue main action of its form, or no longer (a polish shows it).
void makePrimary(QWidget* button, bool primary = true);

}  // namespace tpos::theme
