#pragma once
// Edits made by keys in a number field that shows 1,234.5 while it has no focus: what each one
// leaves in the field and the number it reads as. The field shows the number without its grouping
// while it has the focus, so the keys work on the digits as they stand.
#include <QString>

#include <vector>

#include "support/widget_driver.h"

namespace tpos::test {

struct InPlaceEdit {
    const char* what;
    std::vector<int> keys;  // a key, or a character typed (below 0x80, its code)
    QString text;           // the field's text afterwards, while it still has the focus
    double value;
};

inline const std::vector<InPlaceEdit>& inPlaceEdits() {
    static const std::vector<InPlaceEdit> edits{
        {"untouched", {}, QStringLiteral("1234.5"), 1234.5},
        {"End, 6", {Qt::Key_End, '6'}, QStringLiteral("1234.56"), 1234.56},
        {"End, Backspace", {Qt::Key_End, Qt::Key_Backspace}, QStringLiteral("1234."), 1234},
        {"Home, 9", {Qt::Key_Home, '9'}, QStringLiteral("91234.5"), 91234.5},
    };
    return edits;
}

// The edit's keys, as a person types them, to whatever has the focus.
inline void typeEdit(WindowKeys& keys, const InPlaceEdit& edit) {
    for (const int key : edit.keys) {
        if (key < 0x80) {
            keys.type(QString(QChar(key)));
        } else {
            keys.press(key);
            keysLanded();
        }
    }
}

}  // namespace tpos::test
