#pragma once
// Readers we did not write, for what the program hands out: Chromium (where installed) prints a
// saved page to PDF at the page's own size, poppler reads a PDF's words with their boxes and
// rasterises its pages, and zbar decodes the barcodes of a picture.
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tpos::test {

// Chromium's program, or none where it is not installed.
std::optional<QString> chromium();
// Prints the page with headless Chromium, offline and on a fresh profile, at the page's own size
// and without header or footer; false when no PDF came out.
bool browserPdf(const QString& chromiumPath, const QString& page, const QString& pdf);
// A page to print and the PDF to print it to.
struct PageToPrint {
    QString page;
    QString pdf;
};
// Prints each page as browserPdf does, the browsers all running at once; false when a PDF did not
// come out.
bool browserPdfs(const QString& chromiumPath, const std::vector<PageToPrint>& pages);

// A word of a PDF as poppler lays it out: its text (directional marks left out) and its box in
// points from the page's top left.
struct PdfWord {
    int page = 0;  // from 1
    QString text;
    QRectF box;
};
std::vector<PdfWord> pdfWords(const QString& pdf);
// The text of one page of a PDF (from 1) as poppler reads it, without directional marks and with
// the marks over letters (harakat) left out, as readers place them differently; empty when it
// cannot be read.
QString pdfPageText(const QString& pdf, int page);
// The number of pages of a PDF; 0 when it cannot be read.
int pdfPages(const QString& pdf);
// The first page rasterised at the resolution (dots per inch); a null image when that failed.
QImage pdfPage(const QString& pdf, int dpi);
// The codes zbar reads in the pictures, in their order (one zbar run for them all).
QStringList barcodesIn(const std::vector<QImage>& pictures);

}  // namespace tpos::test
