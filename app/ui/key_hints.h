#pragma once
// A line of key hints ("Tab حفظ • Ctrl+Tab حفظ وطباعة • ..."): each key stays beside its words.
// Every hint is isolated in the line's direction, so the Latin key names of one hint do not
// reorder with the next, and its spaces do not break, so the line wraps only between hints.
#include <QString>
#include <QStringList>

namespace tpos {

QString keyHintLine(const QStringList& hints, Qt::LayoutDirection direction);

}  // namespace tpos
