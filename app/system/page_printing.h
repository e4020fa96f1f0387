#pragma once
// Printing a saved receipt page with Qt's own text engine (the Linux form of HTML printing and of
// PDF copies). Qt 6.4's QTextDocument neither mirrors table columns for right-to-left pages nor
// reads table widths from a style sheet, so the page is adapted first; the saved file keeps its
// own order. The page is the @page size of the style sheet, grown in height when the content
// needs more, so a receipt is never cut over two pages.
#include <QPagedPaintDevice>
#include <QSizeF>
#include <QString>

namespace tpos {

// Each table row's cells in reverse order; tables 100% wide and name cells 40% as attributes;
// "text-align" left and right swapped, so that Qt's mirroring puts them back.
QString qtPrintableHtml(const QString& html);
// The width and height in millimetres of the style sheet's "@page { size: W H }", A4 without one.
QSizeF pageSizeMillimetres(const QString& html);
// Lays the page out and paints it on the device as one page; false when painting failed.
bool printPage(const QString& html, QPagedPaintDevice& device);
// Writes the page as a PDF at path, through a temporary name beside it; false on failure.
bool writePagePdf(const QString& html, const QString& path);

}  // namespace tpos
