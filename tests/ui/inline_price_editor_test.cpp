/*
 * Drives a price field with key events, a paste and focus changes, and checks both the text it
 * shows and the values it reports through onChanged. The Editor struct puts the field in a shown
 * window beside a second field, which is there to take the focus away. The last test covers the
 * size and caching of product pictures and the click of a step button.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "ui/inline_price_editor.h"
#include "ui/product_thumbnail.h"

using namespace tpos;

namespace {

// Sends each character straight to the widget, without going through the window's focus. The key
// code is unknown, so the character travels only in the event's text, which works for Arabic
// digits too. sendEvent returns after delivery, so the reports are complete when this returns.
void type(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &up);
    }
}

// The window owns both fields and deletes them. The callback holds this object's address, so an
// Editor must stay where it was made.
struct Editor {
    QWidget window;
    InlinePriceEditor* editor;
    QLineEdit* other;
    std::vector<double> reported;
    Editor(double price) {
        editor = new InlinePriceEditor(price, &window);
        other = new QLineEdit(&window);
        other->move(0, 40);
        editor->onChanged = [this](double value) { reported.push_back(value); };
        window.show();
        // The focus needs an active window, so the window is shown and activated first. With the
        // starting price selected, the first character typed replaces it.
        QApplication::setActiveWindow(&window);
        editor->setFocus();
        editor->selectAll();
    }
};

}  // namespace

// Each accepted character gives a report, even when the value is unchanged: "12," still reads as
// 12. In "1,250" the comma is a decimal point up to 1.25, and the last digit turns it into
// grouping, giving 1250. A refused character changes no text and reports nothing.
TEST(InlinePriceEditor, ReportsEveryValidValueTyped) {
    struct Case {
        const char* typed;
        std::vector<double> reported;  // after the last character
        const char* text;
    } cases[] = {
        {"12,5", {1, 12, 12, 12.5}, "12,5"},
        {"1,250", {1, 1, 1.2, 1.25, 1250}, "1,250"},
        {"١٢٫٥", {1, 12, 12, 12.5}, "١٢٫٥"},
        {"-5", {5}, "5"},  // no minus
        {"0", {0}, "0"},
        {"a1b", {1}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Editor e(3);
        type(e.editor, QString::fromUtf8(c.typed));
        EXPECT_EQ(e.reported, c.reported);
        EXPECT_EQ(e.editor->text(), QString::fromUtf8(c.text));
    }
}

TEST(InlinePriceEditor, PasteKeepsTheAllowedCharacters) {
    Editor e(3);
    QGuiApplication::clipboard()->setText(QStringLiteral("$ 1 2.5x"));
    // A paste is one change, so it gives one report instead of one for each character.
    e.editor->paste();
    EXPECT_EQ(e.editor->text(), "12.5");
    EXPECT_EQ(e.reported, std::vector<double>{12.5});
}

TEST(InlinePriceEditor, FocusedTextStaysAndFocusOutShowsThePriceInForce) {
    Editor e(1234.5);
    EXPECT_EQ(e.editor->text(), "1234.5");  // focused: without its grouping
    e.other->setFocus();
    EXPECT_EQ(e.editor->text(), "1,234.5");
    e.editor->requestFocus();
    type(e.editor, "9");
    // With the focus in the field, the new price is only kept; it appears once the focus leaves.
    e.editor->setPrice(7);  // another line's change redraws the owner: the typed text stays
    EXPECT_EQ(e.editor->text(), "9");
    type(e.editor, "x");
    EXPECT_EQ(e.editor->text(), "9");
    QTest::keyClick(e.editor, Qt::Key_Return);  // Enter drops the focus
    EXPECT_FALSE(e.editor->hasFocus());
    // Nobody passed the typed 9 back through setPrice, so 7 is still the price in force.
    EXPECT_EQ(e.editor->text(), "7");
    e.editor->setPrice(2);
    EXPECT_EQ(e.editor->text(), "2");

    // requestFocus selects the whole text at once, so the next digit replaces it.
    e.other->setFocus();
    e.editor->requestFocus();
    EXPECT_EQ(e.editor->selectedText(), "2");
    type(e.editor, "5");
    EXPECT_EQ(e.editor->text(), "5");
}

TEST(ProductThumbnail, DecodesOnceAtASmallWidth) {
    struct Case {
        qreal ratio;
        int width;
    } cases[] = {{1, 96}, {1.25, 120}, {2, 192}, {3, 240}, {4, 240}, {0.5, 96}};
    // The width is 96 times the screen's ratio, held between 96 and 240: 1.25 gives 120, 3 would
    // give 288 and is cut to 240, and 0.5 is raised to 96.
    for (const Case& c : cases) EXPECT_EQ(ProductThumbnail::decodeWidth(c.ratio), c.width) << c.ratio;

    QTemporaryDir folder;
    const QString path = folder.filePath("p.png");
    QImage(600, 300, QImage::Format_RGB32).save(path);
    // Starts from an empty cache, so the first picture has to come from the file.
    ProductThumbnail::clearCacheForTesting();
    EXPECT_EQ(ProductThumbnail::picture(path, 1.25).size(), QSize(120, 60));
    // With the file gone, only the cache can supply the same picture again.
    QFile::remove(path);
    EXPECT_EQ(ProductThumbnail::picture(path, 1.25).size(), QSize(120, 60));  // kept
    EXPECT_TRUE(ProductThumbnail::picture(QStringLiteral("   "), 1).isNull());
    EXPECT_TRUE(ProductThumbnail::picture(folder.filePath("missing.png"), 1).isNull());

    int steps = 0;
    // The button is made without a parent, so the test deletes it.
    QToolButton* plus = stepButton(AppIcon::Plus, [&steps] { ++steps; });
    EXPECT_EQ(plus->size(), QSize(22, 22));
    plus->click();
    EXPECT_EQ(steps, 1);
    delete plus;
}
