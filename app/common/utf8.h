#pragma once
// The first byte of a well-formed UTF-8 sequence: how long the sequence is and the range its
// second byte must lie in, which shuts out overlong forms, surrogates and code points past
// U+10FFFF. A length of 0: no sequence starts with the byte (an ASCII byte stands alone).
namespace tpos {

struct Utf8Lead {
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

constexpr Utf8Lead utf8Lead(unsigned char first) {
    if (first >= 0xC2 && first <= 0xDF) return {2, 0x80, 0xBF};
    if (first == 0xE0) return {3, 0xA0, 0xBF};
    if (first == 0xED) return {3, 0x80, 0x9F};
    if (first >= 0xE1 && first <= 0xEF) return {3, 0x80, 0xBF};
    if (first == 0xF0) return {4, 0x90, 0xBF};
    if (first == 0xF4) return {4, 0x80, 0x8F};
    if (first >= 0xF1 && first <= 0xF3) return {4, 0x80, 0xBF};
    return {};
}

}  // namespace tpos
