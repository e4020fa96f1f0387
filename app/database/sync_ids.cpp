/*
 * Turns 16 bytes into UUID text, taken either from the system's random source or from the hash of
 * a setting's key, and tells which setting keys are shared.
 */
#include "database/sync_ids.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace tpos {
namespace {

std::string formatUuidV4(const unsigned char* source) {
    unsigned char b[16];
    std::memcpy(b, source, 16);
    // These two masks set the version and variant bits: 0xFF becomes 0x4F in byte 6 and 0xBF in
    // byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string newSyncUuid() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words, 4);
    unsigned char bytes[16];
    std::memcpy(bytes, words, 16);
    return formatUuidV4(bytes);
}

std::string _settingSyncUuid(const std::string& key) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString("tolvane-pos-setting:" + key),
                                                       QCryptographicHash::Sha256);
    // The first 16 of the digest's 32 bytes are used. Changing the prefix would change the id of a
    // setting that already has one.
    return formatUuidV4(reinterpret_cast<const unsigned char*>(digest.constData()));
}

bool isListedSharedSettingKey(std::string_view key) {
    return std::find(kSharedSettingKeys.begin(), kSharedSettingKeys.end(), key) != kSharedSettingKeys.end();
}

bool isSharedSettingKey(std::string_view key) {
    // A key shorter than eight characters is compared whole, as substr from 0 does not throw.
    return isListedSharedSettingKey(key) || key.substr(0, 8) == "receipt_";
}

}  // namespace tpos
