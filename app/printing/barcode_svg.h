#pragma once
// A Code 128 symbol as our own SVG drawing of 210 by 70 units: black bars (with the symbol's
// quiet zones) above the human-readable text in a monospace font 14 units high, 3.5 units
// below the bars. The bars come from libzint's vector output.
#include <QString>

namespace tpos {

// Fails with a state error carrying libzint's own text when it refuses the code.
QString code128Svg(const QString& code);

}  // namespace tpos
