#pragma once
// Typing as a keyboard does, one key event per character, Arabic letters and digits too (QTest's
// own typing takes ASCII only).
#include <QString>

class QWidget;

namespace tpos::test {

void typeKeys(QWidget* widget, const QString& text);

}  // namespace tpos::test
