#pragma once
// The ESC/POS byte stream of one receipt: initialise, the rendered receipt as raster bands of at
// most 48 rows (GS v 0), the tail feed (ESC J) and a full cut (GS V 0). Arabic shaping and the
// whole layout travel in the picture; the printer never sees text.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

namespace tpos {

// The failure of an image whose pixels cannot be read.
inline constexpr const char* kReceiptImageUnreadable = "تعذّر تجهيز صورة الفاتورة للطباعة";

// The stream of an RGBA8888 picture (4 bytes a pixel, rows top to bottom, no padding): a pixel
// whose luminance (30 R + 59 G + 11 B) / 100 is below 150 prints; the leftmost pixel of a row is
// bit 0x80 of its first byte. Fails with kReceiptImageUnreadable when rgba is too short.
QByteArray escposRaster(QByteArrayView rgba, int width, int height, int feedDots);

// Renders the receipt text at paperDots and turns it into the stream.
QCoro::Task<QByteArray> buildEscposReceipt(QString text, int paperDots, int tailFeedDots);
QByteArray buildEscposReceiptNow(const QString& text, int paperDots, int tailFeedDots);

}  // namespace tpos
