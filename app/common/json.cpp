/*
 * Writes JSON values as compact text and reads numbers and texts leniently out of them. writeJson
 * walks objects and arrays itself, sends reals to appendReal and leaves the remaining kinds to the
 * library's serializer; all append to the same string, so their pieces land in order. The
 * streaming functions share these helpers, which keeps their bytes equal to those of jsonText. The
 * typed readers convert what they can and otherwise return the caller's fallback.
 */
#include "common/json.h"

#include <QCryptographicHash>
#include <QByteArray>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace tpos {

namespace {

// The library's writer for everything but reals: its text escapes and UTF-8 checks.
using LeafWriter = nlohmann::detail::serializer<Json>;

void appendReal(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest fixed-point text that reads back as the same double; the longest (a denormal)
    // has some 330 characters.
    std::array<char, 512> buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    const std::string_view text(buffer.data(), error == std::errc() ? end - buffer.data() : 0);
    out += text;
    // Fixed notation leaves the point out of a whole double: 20.0 arrives as "20" and gets its
    // ".0" here, which keeps it a real when read back, while 0.00005 already has a point and stays
    // as it is.
    if (text.find('.') == std::string_view::npos) out += ".0";
}

// Text the library's writer would copy as it is: well-formed UTF-8 without a control character
// (below 0x20), a quote or a backslash. Anything else goes through its escapes and UTF-8 checks.
bool isPlainText(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++i;
            continue;
        }
        const Utf8Lead lead = utf8Lead(c);
        const size_t length = static_cast<size_t>(lead.length);
        if (length == 0) return false;
        // The length test comes first so that a sequence cut off at the end is refused before its
        // missing bytes are looked at: with two bytes left and a length of three, the text is not
        // plain.
        if (n - i < length || s[i + 1] < lead.low || s[i + 1] > lead.high) return false;
        for (size_t k = 2; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Member names are mostly column names: plain printable ASCII goes out as it is, anything else
// through the library's escapes.
void appendKey(std::string& out, const std::string& key, LeafWriter& leaves) {
    if (!isPlainText(key)) {
        // Wrapping the key in a Json value makes the library add the quotes along with the
        // escapes, so no quotes are appended on this path.
        leaves.dump(Json(key), false, false, 0);
        return;
    }
    out += '"';
    out += key;
    out += '"';
}

void writeJson(const Json& value, std::string& out, LeafWriter& leaves) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                appendKey(out, it.key(), leaves);
                out += ':';
                writeJson(it.value(), out, leaves);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ',';
                first = false;
                writeJson(item, out, leaves);
            }
            out += ']';
            break;
        }
        // Reals are kept from the library's writer because it switches to an exponent for small
        // and large values, 0.00005 becoming 5e-05.
        case Json::value_t::number_float:
            appendReal(out, value.get<double>());
            break;
        default:
            leaves.dump(value, false, false, 0);
            break;
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    if (isPlainText(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    LeafWriter leaves(nlohmann::detail::output_adapter<char>(out), ' ');
    leaves.dump(Json(std::string(text)), false, false, 0);
}

void appendJsonReal(std::string& out, double value) { appendReal(out, value); }

std::string realText(double value) {
    std::string text;
    appendReal(text, value);
    return text;
}

std::string jsonText(const Json& value) {
    std::string out;
    LeafWriter leaves(nlohmann::detail::output_adapter<char>(out), ' ');
    writeJson(value, out, leaves);
    return out;
}

std::string sha256Hex(const std::string& bytes) {
    // The view carries the length, so a zero byte inside the text is hashed like any other instead
    // of ending it.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

double jsonDouble(const Json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        // A text counts only when the parse moved and reached its end: "12.5" gives 12.5, while
        // "12.5kg" and an empty text give the fallback.
        if (end != s.c_str() && *end == '\0') return d;
    }
    return fallback;
}

long long jsonInt(const Json& value, long long fallback) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? static_cast<long long>(d) : fallback;
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        char* end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 10);
        // The text must be an integer to its last character: "42" gives 42, but "3.9" stops at the
        // point and gives the fallback, although a stored real 3.9 is cut to 3 above.
        if (end != s.c_str() && *end == '\0') return n;
    }
    return fallback;
}

// Reals and booleans take their jsonText form, so 20.0 reads as "20.0" and true as "true"; null,
// objects and arrays give the fallback.
std::string jsonString(const Json& value, const std::string& fallback) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return fallback;
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_float() || value.is_boolean()) return jsonText(value);
    return fallback;
}

// Only an absent optional becomes null; an empty text stays a text.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json nullable(const std::optional<long long>& id) { return id ? Json(*id) : Json(nullptr); }

}  // namespace tpos
