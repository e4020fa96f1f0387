#include "database/barcode.h"

#include "common/number_text.h"

namespace tpos {
namespace {

// The white space of ECMAScript's \s plus the three direction marks copied with RTL text.
bool dropped(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
        case 0x200E:
        case 0x200F:
        case 0x061C:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString normalizeBarcode(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        // A valid surrogate pair is one code point; an unpaired surrogate passes on its own.
        if (ch.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            out.append(ch);
            out.append(text.at(++i));
            continue;
        }
        const char16_t c = ch.unicode();
        if (!dropped(c)) out.append(QChar(asciiDigit(c)));
    }
    return out;
}

std::string normalizeBarcode(const std::string& text) {
    if (text.empty()) return {};
    return normalizeBarcode(QString::fromStdString(text)).toStdString();
}

}  // namespace tpos
