#include "ui/key_hints.h"

namespace tpos {

QString keyHintLine(const QStringList& hints, Qt::LayoutDirection direction) {
    const QChar isolate = direction == Qt::RightToLeft ? QChar(0x2067) : QChar(0x2066);  // RLI, LRI
    QStringList isolated;
    for (QString hint : hints) {
        hint.replace(u' ', QChar(0x00A0));  // no break inside a hint
        isolated << isolate + hint + QChar(0x2069);  // PDI
    }
    return isolated.join(QStringLiteral(" • "));
}

}  // namespace tpos
