/*
 * Clicks each character straight into the widget: ASCII by its character code, the rest as
 * Key_unknown carrying the text.
 */
#include "support/type_keys.h"

#include <QTest>

namespace tpos::test {

void typeKeys(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

}  // namespace tpos::test
