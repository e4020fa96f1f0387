// The second reader of the receipt line language: the receipt page printed through the system's
// HTML printing and saved as a copy. Its rules differ from the image's on purpose: blank title
// and text lines still write a paragraph, and only a line that is exactly "S" is a rule.
#include <QFont>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "printing/print_service.h"
#include "printing/receipt_image.h"

namespace tpos {
namespace {

// Each kind of line states its height in pixels. Left "normal", a line is as tall as the fonts
// that serve it ask (13 px of Noto take 18 px), and a receipt outgrows the page height summed
// below. With margins, padding and border a paragraph or a total line takes 18 px of its 5 mm
// (18.9 px), a table row 16 px and a header 16.5 px of their 4.5 mm (17 px), and a wrapped line
// no more than the 4.5 mm it adds.
const char* const kPageStyle =
    "body { font-family: Arial, \"Segoe UI\", sans-serif; margin: 0; color: #000; font-size: 13px; }\n"
    "p { margin: 2px 0; line-height: 16px; }\n"
    ".c { text-align: center; font-weight: bold; }\n"
    "hr { border: 0; border-top: 1px dashed #000; margin: 5px 0; }\n"
    "table { width: 100%; border-collapse: collapse; table-layout: fixed; margin: 1px 0; }\n"
    "table td, table th { padding: 1px 2px; text-align: center; font-size: 11px; line-height: 14px; "
    "vertical-align: top; font-weight: normal; }\n"
    "table td.name, table th.name { text-align: right; width: 40%; }\n"
    "table tr.h th { font-weight: bold; border-bottom: 1px solid #000; }\n"
    "table.t td { font-size: 13px; line-height: 15px; font-weight: bold; }\n"
    "table.t td.value { text-align: left; }\n";

// The page's text widths in CSS pixels (96 to the inch): 70 mm inside the margins; a name cell 40%
// of it and the other cells of a row the rest in equal parts; each half of a total line; a table
// cell's padding of 2 px on either side.
constexpr double kBodyWidth = 70 / 25.4 * 96;
constexpr double kCellPadding = 4;

// The lines a cell's text takes beyond its first, laid out with the page's font at the cell's
// width, broken at words as the browser breaks them. Each adds a row's height to the page, so a
// name or heading that wraps does not push the totals onto a second slip.
int extraLines(const QString& text, double width, int pixelSize, bool bold) {
    if (text.trimmed().isEmpty()) return 0;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        ++lines;
    }
    layout.endLayout();
    return std::max(0, lines - 1);
}

}  // namespace

QString PrintService::receiptHtml(const QString& text) {
    QString body;
    QString rows;  // "H" and "R" rows waiting for their table
    double height = 4;  // mm
    auto flushTable = [&] {
        if (rows.isEmpty()) return;
        body += QStringLiteral("<table>\n") + rows + QStringLiteral("</table>\n");
        rows.clear();
    };
    for (const QString& line : text.split(u'\n')) {
        if (line.isEmpty() || line == QLatin1String(kReceiptMarker)) continue;
        const QStringList fields = line.split(u'\t');
        const QString& kind = fields[0];
        auto raw = [&](int i) { return i < fields.size() ? fields[i] : QString(); };
        auto field = [&](int i) { return escape(raw(i)); };
        if (kind == QLatin1String("H") || kind == QLatin1String("R")) {
            const bool header = kind == QLatin1String("H");
            const QString cell = header ? QStringLiteral("th") : QStringLiteral("td");
            rows += header ? QStringLiteral("<tr class=\"h\">") : QStringLiteral("<tr>");
            int extra = 0;
            const double otherWidth = kBodyWidth * 0.6 / std::max<qsizetype>(1, fields.size() - 2) - kCellPadding;
            for (int i = 1; i < fields.size(); ++i) {
                rows += u'<' + cell + (i == 1 ? QStringLiteral(" class=\"name\">") : QStringLiteral(">")) + field(i) +
                        QStringLiteral("</") + cell + u'>';
                const double width = i == 1 ? kBodyWidth * 0.4 - kCellPadding : otherWidth;
                extra = std::max(extra, extraLines(fields[i], width, 11, header));
            }
            rows += QStringLiteral("</tr>\n");
            height += 4.5 * (1 + extra);
            continue;
        }
        flushTable();
        if (line == QLatin1String("S")) {
            body += QStringLiteral("<hr>\n");
            height += 3;
        } else if (kind == QLatin1String("C")) {
            body += QStringLiteral("<p class=\"c\">") + field(1) + QStringLiteral("</p>\n");
            height += 5 + 4.5 * extraLines(raw(1), kBodyWidth, 13, true);
        } else if (kind == QLatin1String("M")) {
            body += QStringLiteral("<p class=\"m\">") + field(1) + QStringLiteral("</p>\n");
            height += 5 + 4.5 * extraLines(raw(1), kBodyWidth, 13, false);
        } else if (kind == QLatin1String("T")) {
            body += QStringLiteral("<table class=\"t\"><tr><td>") + field(1) + QStringLiteral("</td><td class=\"value\">") +
                    field(2) + QStringLiteral("</td></tr></table>\n");
            const double half = kBodyWidth / 2 - kCellPadding;
            height += 5 + 4.5 * std::max(extraLines(raw(1), half, 13, true), extraLines(raw(2), half, 13, true));
        } else {
            body += QStringLiteral("<p class=\"m\">") + escape(line) + QStringLiteral("</p>\n");
            height += 5 + 4.5 * extraLines(line, kBodyWidth, 13, false);
        }
    }
    flushTable();
    const long long pageHeight = static_cast<long long>(std::floor(height + 0.5));  // a half rounds up
    return QStringLiteral("<!DOCTYPE html>\n<html dir=\"rtl\">\n<head>\n<meta charset=\"utf-8\">\n<style>\n") +
           QStringLiteral("@page { size: 72mm %1mm; margin: 1mm; }\n").arg(pageHeight) + QString::fromUtf8(kPageStyle) +
           QStringLiteral("</style>\n</head>\n<body>\n") + body + QStringLiteral("</body>\n</html>\n");
}

}  // namespace tpos
