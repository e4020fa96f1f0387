#pragma once
// Small pieces the till's forms, its cart sheet and its scanner share.
#include <QString>

class QPushButton;
class QWidget;

namespace tpos {

// The Arabic or English text, by the application language.
QString posText(const char* arabic, const char* english);
// The signed-in user holds the permission.
bool tillUserCan(const char* permission);
// One of two segments side by side: the outer corners of the pair are rounded.
QPushButton* segment(const QString& text, QWidget* parent, bool leftEnd);

}  // namespace tpos
