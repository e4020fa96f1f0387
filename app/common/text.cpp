/*
 * Trims through QString, so UTF-8 text is judged by character, not byte.
 */
#include "common/text.h"

#include <QString>

namespace tpos {

std::string trimmedText(const std::string& text) {
    if (text.empty()) return text;
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace tpos
