#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QFont>
#include <QTextLayout>

#include <utility>
#include <vector>

#include "ui/key_hints.h"

using namespace tpos;

namespace {

// Where the lines of the text start when it is wrapped at that width, as a label wraps it.
std::vector<int> lineStarts(const QString& text, int width) {
    QTextLayout layout(text, QApplication::font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    std::vector<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.push_back(line.textStart());
    }
    layout.endLayout();
    return starts;
}

}  // namespace

TEST(KeyHintLine, WrapsOnlyBetweenHintsAndIsolatesEachInTheLineDirection) {
    const QStringList hints{QStringLiteral("Tab حفظ"), QStringLiteral("Ctrl+Tab حفظ وطباعة"),
                            QStringLiteral("Ctrl+N فاتورة جديدة"), QStringLiteral("Ctrl+F بحث"),
                            QStringLiteral("↑ ↓ تنقل"), QStringLiteral("F1 الاختصارات")};
    const QString line = keyHintLine(hints, Qt::RightToLeft);

    // Each hint between a right-to-left isolate and its end; the hints joined by " • ".
    std::vector<std::pair<int, int>> spans;  // [start, end) of each hint in the line
    int at = 0;
    for (const QString& hint : hints) {
        ASSERT_EQ(line.at(at), QChar(0x2067)) << hint.toStdString();
        const int end = at + 1 + static_cast<int>(hint.size());
        ASSERT_EQ(line.at(end), QChar(0x2069)) << hint.toStdString();
        EXPECT_EQ(line.mid(at + 1, hint.size()), QString(hint).replace(u' ', QChar(0x00A0)));
        spans.emplace_back(at, end + 1);
        at = end + 1;
        if (at < line.size()) {
            EXPECT_EQ(line.mid(at, 3), QStringLiteral(" • "));
            at += 3;
        }
    }
    EXPECT_EQ(at, line.size());
    EXPECT_EQ(keyHintLine({QStringLiteral("Enter to add")}, Qt::LeftToRight),
              QChar(0x2066) + QStringLiteral("Enter\u00A0to\u00A0add") + QChar(0x2069));

    // However narrow the line, it breaks between hints, never inside one.
    const QFontMetrics metrics(QApplication::font());
    for (const int width : {metrics.horizontalAdvance(QStringLiteral("Ctrl+Tab")), 150, 260, 400}) {
        const std::vector<int> starts = lineStarts(line, width);
        if (width <= 150) { EXPECT_GE(starts.size(), 3u) << width; }
        for (const int start : starts) {
            for (const auto& [first, end] : spans) {
                EXPECT_FALSE(start > first && start < end) << "a break inside a hint at " << start << ", width " << width;
            }
        }
    }
}
