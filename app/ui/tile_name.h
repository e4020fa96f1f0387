#pragma once
// A product's name on a small catalogue tile: at most two whole lines, centred, in a box two lines
// high that nothing else of the tile takes.
#include <QString>
#include <QStringList>

class QFont;
class QPainter;
class QRectF;

namespace tpos {

// A name broken at word boundaries into at most two lines of the width (a word longer than the
// width breaks anywhere); what does not fit ends the second line with "…".
QStringList twoNameLines(const QString& name, const QFont& font, int width);
// The height of the name's box: two lines of the font.
int tileNameHeight(const QFont& font);
// Draws the name from the top of the box, each line whole in its own line of it.
void drawTileName(QPainter& painter, const QRectF& box, const QString& name, const QFont& font);

}  // namespace tpos
