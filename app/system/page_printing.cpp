/*
 * Turns a saved receipt's HTML into one painted page, on whatever paged device the caller gives or
 * in a PDF file. The markup is adapted first, then laid out at a fixed resolution, and the result
 * is scaled to the device while painting. The order matters: the page height is known only once
 * the text is laid out at its final width, and the page layout must be on the device before the
 * painter begins.
 */
#include "system/page_printing.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <memory>

namespace tpos {
namespace {

constexpr double kMarginMm = 1;
constexpr double kCssDpi = 96;  // a style sheet's px are 1/96 inch
constexpr double kMmPerInch = 25.4;

// Laid out at 96 dots per inch whatever the screen, so every computer breaks lines alike.
QPaintDevice& cssPixelDevice() {
    // Never deleted, because documents keep a pointer to it. 96 / 0.0254 rounds to 3780 dots per
    // metre, which reads back as 96 dots per inch.
    static QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_RGBA8888);
        const int dotsPerMeter = qRound(kCssDpi / 0.0254);
        image->setDotsPerMeterX(dotsPerMeter);
        image->setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return *device;
}

}  // namespace

QString qtPrintableHtml(const QString& html) {
    static const QRegularExpression row(QStringLiteral("(<tr\\b[^>]*>)(.*?)(</tr>)"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cell(QStringLiteral("<(t[dh])\\b[^>]*>.*?</\\1>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QString out;
    qsizetype done = 0;
    auto rows = row.globalMatch(html);
    while (rows.hasNext()) {
        const auto match = rows.next();
        out += QStringView(html).mid(done, match.capturedStart() - done);
        QStringList cells;
        // Prepending reverses the order: cells A, B, C come out as C, B, A. Only whole cells are
        // kept, so white space between them is dropped, while text between rows is copied
        // unchanged.
        auto found = cell.globalMatch(match.captured(2));
        while (found.hasNext()) cells.prepend(found.next().captured(0));
        out += match.captured(1) + cells.join(QString()) + match.captured(3);
        done = match.capturedEnd();
    }
    out += QStringView(html).mid(done);
    // The control character holds the place of the old "right" values. Without it the second
    // replacement would merge them with the old "left" ones, and the third would turn both to the
    // same side.
    out.replace(QStringLiteral("text-align: right"), QStringLiteral("text-align: \x01"));
    out.replace(QStringLiteral("text-align: left"), QStringLiteral("text-align: right"));
    out.replace(QStringLiteral("text-align: \x01"), QStringLiteral("text-align: left"));
    out.replace(QRegularExpression(QStringLiteral("<table\\b")), QStringLiteral("<table width=\"100%\""));
    out.replace(QRegularExpression(QStringLiteral("<(t[dh]) class=\"name\"")), QStringLiteral("<\\1 class=\"name\" width=\"40%\""));
    return out;
}

QSizeF pageSizeMillimetres(const QString& html) {
    static const QRegularExpression size(
        QStringLiteral("@page\\s*\\{[^}]*size:\\s*([0-9.]+)mm\\s+([0-9.]+)mm"));
    const auto match = size.match(html);
    // A size given in another form, such as "size: A4", does not match either and gets the same
    // 210 by 297.
    if (!match.hasMatch()) return {210, 297};
    return {match.captured(1).toDouble(), match.captured(2).toDouble()};
}

bool printPage(const QString& html, QPagedPaintDevice& device) {
    QTextDocument document;
    document.documentLayout()->setPaintDevice(&cssPixelDevice());
    QTextOption option = document.defaultTextOption();
    option.setTextDirection(Qt::RightToLeft);
    document.setDefaultTextOption(option);
    document.setDocumentMargin(0);
    document.setHtml(qtPrintableHtml(html));

    const QSizeF page = pageSizeMillimetres(html);
    // At least 1 mm, since a negative text width would mean no line breaking at all. An 80 mm page
    // leaves 78 mm, about 294.8 px.
    const double contentWidthMm = std::max(1.0, page.width() - 2 * kMarginMm);
    document.setTextWidth(contentWidthMm / kMmPerInch * kCssDpi);
    const double contentHeightMm = document.size().height() / kCssDpi * kMmPerInch;
    // On a 200 mm page, 250 mm of content gives a height of 252 mm, and 100 mm of content leaves
    // it at 200.
    const double heightMm = std::max(page.height(), contentHeightMm + 2 * kMarginMm);
    const QPageLayout layout(QPageSize(QSizeF(page.width(), heightMm), QPageSize::Millimeter, QString(),
                                       QPageSize::ExactMatch),
                             QPageLayout::Portrait, QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                             QPageLayout::Millimeter);
    device.setPageLayout(layout);

    QPainter painter;
    if (!painter.begin(&device)) return false;
    const double scale = device.logicalDpiX() / kCssDpi;
    painter.scale(scale, device.logicalDpiY() / kCssDpi);
    document.drawContents(&painter);
    return painter.end();
}

bool writePagePdf(const QString& html, const QString& path) {
    const QString temporary = path + QStringLiteral(".tmp");
    bool written = false;
    {
        // The inner block ends the writer's life, and so closes the file, before it is renamed.
        QPdfWriter writer(temporary);
        writer.setCreator(QStringLiteral("Tolvane POS"));
        written = printPage(html, writer);
    }
    if (written) {
        // QFile::rename does not overwrite, so an earlier copy has to go first. If that copy
        // cannot be removed, the rename fails and the result is false.
        QFile::remove(path);
        written = QFile::rename(temporary, path);
    }
    if (!written) QFile::remove(temporary);
    return written;
}

}  // namespace tpos
