/*
 * Turns receipt text into printer bytes. The text is rendered to a picture, whose layout is
 * checked before its memory is read as plain RGBA. escposRaster then reduces each pixel to one bit
 * and frames the rows in printer commands, from initialise to cut.
 */
#include "printing/escpos_receipt.h"

#include <QImage>

#include <algorithm>

#include "common/errors.h"
#include "printing/receipt_image.h"

namespace tpos {
namespace {

constexpr int kBandRows = 48;

// Low byte first, as the raster header needs it: 300 gives 44, then 1.
void appendLowHigh(QByteArray& out, int value) {
    out.append(static_cast<char>(value % 256));
    out.append(static_cast<char>((value / 256) % 256));
}

}  // namespace

QByteArray escposRaster(QByteArrayView rgba, int width, int height, int feedDots) {
    // Widened before multiplying, so a large picture cannot overflow int and slip past the size
    // check.
    if (width < 0 || height < 0 || rgba.size() < qsizetype(width) * height * 4) throw BadState(kReceiptImageUnreadable);
    const int rowBytes = (width + 7) / 8;
    const int feedCommands = feedDots > 0 ? (feedDots + 254) / 255 : 0;
    const int bands = (height + kBandRows - 1) / kBandRows;
    QByteArray out;
    out.reserve(2 + bands * 8 + qsizetype(rowBytes) * height + feedCommands * 3 + 3);
    out.append("\x1B\x40", 2);  // ESC @
    const auto* pixels = reinterpret_cast<const unsigned char*>(rgba.data());
    QByteArray row(rowBytes, '\0');
    for (int top = 0; top < height; top += kBandRows) {
        const int rows = std::min(kBandRows, height - top);
        // The length is given because the command ends in a zero byte that a C string would lose.
        out.append("\x1D\x76\x30\x00", 4);  // GS v 0, normal size
        appendLowHigh(out, rowBytes);
        appendLowHigh(out, rows);
        for (int y = top; y < top + rows; ++y) {
            // Bits are only ever set below, so without this the previous row's dots would show
            // through.
            row.fill('\0');
            char* bits = row.data();
            const unsigned char* p = pixels + qsizetype(y) * width * 4;
            for (int x = 0; x < width; ++x, p += 4) {
                const int luminance = (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
                if (luminance < 150) bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8)));
            }
            out.append(row);
        }
    }
    // The command carries one byte, so 320 dots go out as 255 and 65; zero or less sends none.
    for (int fed = 0; fed < feedDots; fed += 255) {
        out.append("\x1B\x4A", 2);  // ESC J n
        out.append(static_cast<char>(std::min(255, feedDots - fed)));
    }
    out.append("\x1D\x56\x00", 3);  // GS V 0: full cut
    return out;
}

QByteArray buildEscposReceiptNow(const QString& text, int paperDots, int tailFeedDots) {
    QByteArray bytes;
    {
        const QImage image = renderReceiptImageNow(text, paperDots);  // released at the end of this scope
        // The encoder steps width * 4 bytes a row, so padding would shift each following row.
        const bool readable = !image.isNull() && image.format() == QImage::Format_RGBA8888 &&
                              image.bytesPerLine() == qsizetype(image.width()) * 4 && image.constBits() != nullptr;
        if (!readable) throw BadState(kReceiptImageUnreadable);
        bytes = escposRaster(QByteArrayView(image.constBits(), image.sizeInBytes()), image.width(), image.height(),
                             tailFeedDots);
    }
    return bytes;
}

QCoro::Task<QByteArray> buildEscposReceipt(QString text, int paperDots, int tailFeedDots) {
    co_return buildEscposReceiptNow(text, paperDots, tailFeedDots);
}

}  // namespace tpos
