#pragma once
// One canonical form for a barcode however it was typed, scanned or pasted: Arabic-Indic digits
// become ASCII digits, white space and direction marks are dropped, everything else stays.
#include <QString>

#include <string>

namespace tpos {

QString normalizeBarcode(const QString& text);
std::string normalizeBarcode(const std::string& text);

}  // namespace tpos
