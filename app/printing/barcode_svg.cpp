/*
 * Draws a Code 128 barcode as SVG text. libzint encodes the code and lays out its bars; the widths
 * are then scaled to the fixed drawing width, each bar becomes a rectangle, and the code itself is
 * written beneath. A failure at any step of the encoding throws before drawing starts.
 */
#include "printing/barcode_svg.h"

#include <zint.h>

#include <memory>

#include "common/errors.h"
#include "printing/print_service.h"

namespace tpos {
namespace {

constexpr double kWidth = 210;
constexpr double kHeight = 70;
constexpr double kTextSize = 14;
constexpr double kTextGap = 3.5;
// 70 - 14 - 3.5 leaves 52.5 units for the bars.
constexpr double kBarsHeight = kHeight - kTextSize - kTextGap;

// QString::number ignores the user's locale, so the decimal mark is the point that SVG requires.
QString unit(double value) { return QString::number(value, 'f', 3); }

struct SymbolDeleter {
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

}  // namespace

QString code128Svg(const QString& code) {
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) throw BadState("تعذر رسم الباركود");
    symbol->symbology = BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;  // the text is drawn below at its own size
    symbol->output_options |= BARCODE_QUIET_ZONES;
    const QByteArray data = code.toUtf8();
    const int status = ZBarcode_Encode_and_Buffer_Vector(
        symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()), static_cast<int>(data.size()), 0);
    // Statuses below ZINT_ERROR are warnings and do not stop the drawing. The null check must come
    // before the width, which is later a divisor.
    if (status >= ZINT_ERROR || symbol->vector == nullptr || symbol->vector->width <= 0) {
        throw BadState(symbol->errtxt[0] != '\0' ? std::string(symbol->errtxt) : std::string("تعذر رسم الباركود"));
    }
    const double scale = kWidth / symbol->vector->width;
    // The sizes in this literal repeat kWidth and kHeight, and the text's x is half the width;
    // change them together.
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"210\" height=\"70\" "
                                 "viewBox=\"0 0 210 70\">");
    // Only horizontal measures come from libzint. Its own bar heights are ignored, so the bars all
    // start at the top and have the same height.
    for (const zint_vector_rect* bar = symbol->vector->rectangles; bar != nullptr; bar = bar->next) {
        svg += QStringLiteral("<rect x=\"%1\" y=\"0\" width=\"%2\" height=\"%3\" fill=\"#000000\"/>")
                   .arg(unit(bar->x * scale), unit(bar->width * scale), unit(kBarsHeight));
    }
    // The baseline sits so that the text's 14 units start 3.5 below the bars (descenders included).
    svg += QStringLiteral("<text x=\"105\" y=\"%1\" text-anchor=\"middle\" font-family=\"monospace\" "
                          "font-size=\"14\" fill=\"#000000\">")
               .arg(unit(kBarsHeight + kTextGap + kTextSize * 0.8)) +
           PrintService::escape(code) + QStringLiteral("</text></svg>");
    return svg;
}

}  // namespace tpos
