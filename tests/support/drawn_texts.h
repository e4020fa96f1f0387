#pragma once
// The texts one cell of an item view draws, as its delegate hands them to the painter: each run
// with its line's box and the clip it is drawn under, so a test can tell a line drawn whole from
// one cut by its box or running into another's.
#include <QRectF>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QAbstractItemView;
class QWidget;

namespace tpos::test {

struct DrawnText {
    QString text;
    qreal baseline = 0;
    QRectF box;   // from the font's ascent above the baseline to its descent below, as wide as the run
    QRectF clip;  // the clip's bounds while it was drawn; empty without a clip
};

// Paints the cell of the row at its place in the view through the view's delegate.
std::vector<DrawnText> drawnTexts(QAbstractItemView* view, int row);

// The lines a widget draws as its paint events hand them to the painter, top first, each as its
// runs read from left to right on screen (directional marks and isolates left out): what the eye
// reads off the screen, whatever the order of the characters.
QStringList drawnLines(QWidget* widget);

// Empty when the cell draws the name as at most two whole lines (none cut by its clip), their
// texts giving the name's beginning with a cut second line ending in "…", all above every other
// text of the cell (its figures); else what is wrong.
std::string nameOutOfPlace(QAbstractItemView* view, int row, const QString& name);

}  // namespace tpos::test
