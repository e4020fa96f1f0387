// The ESC/POS stream: the printer settings that size it, the bands, the threshold, the feed and
// the cut, and a real receipt's bytes read back into the picture they came from.
#include <gtest/gtest.h>

#include <QImage>

#include "common/errors.h"
#include "print_fixture.h"
#include "printing/escpos_receipt.h"
#include "printing/receipt_image.h"

namespace tpos::test {
namespace {

// Checks the byte stream sent to a receipt printer: a start command, bands of at most 48 pixel
// rows, optional paper feeds and a cut. The helpers build the expected commands and test pixels,
// so small pictures can be compared byte by byte. Settings are tested through the print fixture,
// and the raster rules by direct calls to escposRaster. The last test goes the other way:
// decodeRaster turns a whole receipt's stream back into a picture, which is compared with the
// rendered one dot by dot.
const QByteArray kInit("\x1B\x40", 2);
// The length is given because the command ends in a zero byte, which would otherwise be taken as
// the end of the string.
const QByteArray kCut("\x1D\x56\x00", 3);

QByteArray rgbaOf(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    // Four bytes a pixel leave no padding at the end of a row, so the buffer is exactly width *
    // height * 4 bytes.
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

QByteArray bandHeader(int rowBytes, int rows) {
    QByteArray h("\x1D\x76\x30\x00", 4);
    // Both sizes are sent low byte first. For 72 bytes and 48 rows this gives 48 00 30 00 in
    // hexadecimal.
    h += char(rowBytes % 256);
    h += char(rowBytes / 256);
    h += char(rows % 256);
    h += char(rows / 256);
    return h;
}

// The tail of a stream after its bands: the feed commands' n values, read back.
std::vector<int> feedsOf(const QByteArray& stream) {
    std::vector<int> feeds;
    // The last 3 bytes are the cut, and each feed takes 3 more. A stream without feeds can be a
    // byte shorter than this window; mid then returns the whole of it.
    const QByteArray tail = stream.mid(stream.size() - 3 - 3 * 4);  // room for up to four feeds
    // Stepping by 3 skips the command's own n, so that value cannot be taken for the start of
    // another command.
    for (qsizetype i = tail.indexOf("\x1B\x4A"); i >= 0; i = tail.indexOf("\x1B\x4A", i + 3)) {
        feeds.push_back(static_cast<unsigned char>(tail[i + 2]));
    }
    return feeds;
}

TEST_F(PrintTest, PrinterSettingsSizeTheStream) {
    struct Case {
        const char* paper;  // null: unset
        const char* feed;
        int dots;
        std::vector<int> feeds;
    };
    // Just the exact text 58 selects 384 dots here; the other values give 576. A feed counts 8
    // dots a unit, so 3 gives 24. It stops at 640, sent as 255 + 255 + 130, because one command
    // feeds at most 255. Unset, empty or unreadable feeds give 320 = 255 + 65, and a negative one
    // gives none.
    const Case cases[] = {
        {nullptr, nullptr, 576, {255, 65}},
        {"58", "0", 384, {}},
        {"58.0", "-5", 576, {}},
        {"70", "100", 576, {255, 255, 130}},
        {"", "3", 576, {24}},
        {" 80 ", "abc", 576, {255, 65}},
        {"٥٨", "", 576, {255, 65}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paper ? c.paper : "unset") + " / " + (c.feed ? c.feed : "unset"));
        // Settings carry over from one case to the next, so the unset case has to stay first.
        if (c.paper) setSetting("printer_paper_width", c.paper);
        if (c.feed) setSetting("printer_tail_feed", c.feed);
        const int dots = wait(onLinux.paperDots());
        const int feed = wait(onLinux.tailFeedDots());
        EXPECT_EQ(dots, c.dots);
        const QByteArray stream = escposRaster(rgbaOf(8, 1, qRgb(255, 255, 255)), 8, 1, feed);
        EXPECT_EQ(feedsOf(stream), c.feeds);
        EXPECT_TRUE(stream.startsWith(kInit + bandHeader(1, 1)));
        EXPECT_TRUE(stream.endsWith(kCut));
    }
}

TEST(EscposRasterTest, LuminanceBelow150Prints) {
    struct Case {
        QRgb colour;
        bool prints;
    };
    const Case cases[] = {
        {qRgb(0, 255, 0), false},  // luminance exactly 150
        {qRgb(149, 149, 149), true},
        {qRgb(150, 150, 150), false},
        {qRgb(255, 0, 0), true},
        {qRgb(0, 0, 255), true},
        {qRgba(0, 0, 0, 0), true},  // alpha is ignored
    };
    for (const Case& c : cases) {
        const QByteArray stream = escposRaster(rgbaOf(8, 1, c.colour), 8, 1, 0);
        // Start, header, one byte of pixels and cut make 14 bytes. The pixels are therefore at
        // index 10, and a wrong size stops the test before that byte is read.
        ASSERT_EQ(stream.size(), 2 + 8 + 1 + 3);
        EXPECT_EQ(static_cast<unsigned char>(stream[10]), c.prints ? 0xFF : 0x00) << std::hex << c.colour;
    }
}

TEST(EscposRasterTest, BandsOf48RowsAndPartialBytes) {
    // 100 rows: 48 + 48 + 4.
    const QByteArray tall = escposRaster(rgbaOf(16, 100, qRgb(0, 0, 0)), 16, 100, 0);
    const QByteArray band48 = bandHeader(2, 48) + QByteArray(96, '\xFF');
    // 16 dots are 2 bytes a row, so a full band holds 96 bytes and the last one 4 * 2 = 8.
    EXPECT_EQ(tall, kInit + band48 + band48 + bandHeader(2, 4) + QByteArray(8, '\xFF') + kCut);
    // Exactly 48 rows: one band.
    EXPECT_EQ(escposRaster(rgbaOf(16, 48, qRgb(0, 0, 0)), 16, 48, 0), kInit + band48 + kCut);
    // 383 dots: 48 bytes a row, the last bit of each row clear; a 576-dot band's header.
    const QByteArray narrow = escposRaster(rgbaOf(383, 1, qRgb(0, 0, 0)), 383, 1, 0);
    // 383 = 47 * 8 + 7: the last byte has seven black dots and a clear padding bit, which is 0xFE.
    EXPECT_EQ(narrow, kInit + bandHeader(48, 1) + QByteArray(47, '\xFF') + char(0xFE) + kCut);
    EXPECT_EQ(bandHeader(72, 48), QByteArray("\x1D\x76\x30\x00\x48\x00\x30\x00", 8));
    // The leftmost pixel is bit 0x80.
    QImage one(9, 1, QImage::Format_RGBA8888);
    one.fill(Qt::white);
    one.setPixel(0, 0, qRgb(0, 0, 0));
    one.setPixel(8, 0, qRgb(0, 0, 0));
    const QByteArray bits = escposRaster(QByteArrayView(one.constBits(), one.sizeInBytes()), 9, 1, 0);
    // Pixel 8 opens the second byte, so both bytes have just their top bit set, and the seven
    // padding bits stay clear.
    EXPECT_EQ(bits.mid(10, 2), QByteArray("\x80\x80", 2));
}

TEST(EscposRasterTest, TooFewPixelsAreRefused) {
    // Eight pixels need 32 bytes; 10 must be refused before anything is read past the end.
    expectError<BadState>([] { escposRaster(QByteArray(10, '\0'), 8, 1, 0); }, kReceiptImageUnreadable);
}

// The picture an ESC/POS stream prints, read back band by band.
QImage decodeRaster(const QByteArray& stream, int width) {
    const int rowBytes = (width + 7) / 8;
    std::vector<QByteArray> rows;
    // Skips the 2-byte start command, so the first band header is next.
    qsizetype at = 2;
    // The bands end at the first bytes that are not a band header, which are a feed or the cut.
    while (stream.mid(at, 4) == QByteArray("\x1D\x76\x30\x00", 4)) {
        const int bytes = static_cast<unsigned char>(stream[at + 4]) + 256 * static_cast<unsigned char>(stream[at + 5]);
        const int count = static_cast<unsigned char>(stream[at + 6]) + 256 * static_cast<unsigned char>(stream[at + 7]);
        EXPECT_EQ(bytes, rowBytes);
        EXPECT_LE(count, 48);
        at += 8;
        for (int r = 0; r < count; ++r, at += rowBytes) rows.push_back(stream.mid(at, rowBytes));
    }
    QImage image(width, int(rows.size()), QImage::Format_Mono);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < width; ++x) {
            const bool black = static_cast<unsigned char>(rows[y][x / 8]) & (0x80 >> (x % 8));
            // Index 1 stands for a printed dot. The caller compares indexes and not colours, so
            // the image's colour table does not matter.
            image.setPixel(x, y, black ? 1 : 0);
        }
    }
    return image;
}

TEST(EscposReceiptTest, TheStreamPrintsTheThresholdedReceipt) {
    const QString text = "[[POS80]]\nC\tفاتورة مبيعات\nM\tرقم الفاتورة: 7\nS\nH\tالاسم\tالكمية\tالسعر\tالمجموع\n"
                         "R\t1. عصير\t2\t2.5\t5\nS\nT\tالمجموع\t5 $\nC\tشكراً لزيارتكم";
    for (int width : {576, 384}) {
        const QImage rendered = renderReceiptImageNow(text, width);
        const QByteArray stream = wait(buildEscposReceipt(text, width, 24));
        // 24 dots fit in a single feed command, whose n is 0x18.
        EXPECT_TRUE(stream.endsWith(QByteArray("\x1B\x4A\x18", 3) + kCut));
        const QImage printed = decodeRaster(stream, width);
        // The sizes must agree first, or the loops below would read outside the decoded picture.
        ASSERT_EQ(printed.size(), rendered.size());
        int black = 0;
        for (int y = 0; y < rendered.height(); ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb p = rendered.pixel(x, y);
                // The division drops the fraction, as the stream's threshold does: pure green
                // gives 15045 / 100 = 150, which is not below 150 and stays white.
                const bool dark = (30 * qRed(p) + 59 * qGreen(p) + 11 * qBlue(p)) / 100 < 150;
                ASSERT_EQ(printed.pixelIndex(x, y) == 1, dark) << x << "," << y;
                black += dark;
            }
        }
        // Two blank pictures would also match dot by dot; this makes sure that text was really
        // drawn.
        EXPECT_GT(black, 1000);
    }
}

}  // namespace
}  // namespace tpos::test
