/*
 * Checks the canonical barcode text from a table of inputs and expected outputs, through the
 * QString overload and once through the std::string one.
 */
#include <gtest/gtest.h>

#include "database/barcode.h"

namespace tpos {
namespace {

TEST(NormalizeBarcode, CanonicalFormOfTypedScannedAndPastedCodes) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {"", ""},
        {" \t\n\u00a0\u3000\ufeff", ""},
        {"٠١٢٣٤٥", "012345"},
        {"۰۱۲۳۴۵", "012345"},
        {"\u200f6291041500213\n", "6291041500213"},
        {"\u200e12 34\u061c 56", "123456"},
        {"ab-Cd_9", "ab-Cd_9"},
        {"१२३٫٬", "१२३٫٬"},  // other digits and the Arabic separators stay
        {QString(QChar(0xD83D)) + "1", QString(QChar(0xD83D)) + "1"},  // an unpaired surrogate passes on its own
        {"😀٣", "😀3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeBarcode(c.in), c.out) << c.in.toStdString();
        // A code that is already canonical must come back unchanged, so normalizing twice equals
        // normalizing once.
        EXPECT_EQ(normalizeBarcode(normalizeBarcode(c.in)), c.out);
    }
    // UTF-8 bytes in: the direction mark and trailing space go, the digits become ASCII.
    EXPECT_EQ(normalizeBarcode(std::string("\u200f٠١٢٣ ")), "0123");
}

}  // namespace
}  // namespace tpos
