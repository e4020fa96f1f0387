#pragma once
// Small pieces the till's forms, its cart sheet and its scanner share.
#include <QString>
#include <QStringList>

class QFont;
class QPushButton;
class QWidget;

namespace tpos {

// The Arabic or English text, by the application language.
QString posText(const char* arabic, const char* english);
// The signed-in user holds the permission.
bool tillUserCan(const char* permission);
// One of two segments side by side: the outer corners of the pair are rounded.
QPushButton* segment(const QString& text, QWidget* parent, bool leftEnd);
// A name broken at word boundaries into at most two lines of the width (a word longer than the
// width breaks anywhere); what does not fit ends the second line with "…".
QStringList twoNameLines(const QString& name, const QFont& font, int width);

}  // namespace tpos
