#pragma once
// Rows, payloads and outbox texts are ordered JSON objects: member order is kept as built,
// so the stored text, and its digest, are stable.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tpos {

using Json = nlohmann::ordered_json;
using Row = nlohmann::ordered_json;

// Compact JSON text: no white space, UTF-8 left unescaped, integers without a fraction,
// doubles in plain decimal notation with at least one digit after the point and no exponent
// (20.0, 0.00005), as every device reads them; a double that is not finite is null. Invalid
// UTF-8 in a text is an error.
std::string jsonText(const Json& value);
// A double as jsonText writes it.
std::string realText(double value);
// Append a text or a double exactly as jsonText writes them, for writers that stream a large
// text without building its JSON value first.
void appendJsonString(std::string& out, std::string_view text);
void appendJsonReal(std::string& out, double value);

// Lowercase hexadecimal SHA-256 of exactly these bytes.
std::string sha256Hex(const std::string& bytes);

// Typed reads of a row's member that accept the stored number kinds.
double jsonDouble(const Json& value, double fallback = 0);
long long jsonInt(const Json& value, long long fallback = 0);
std::string jsonString(const Json& value, const std::string& fallback = {});

// An optional value as a column or payload value: the value, or null.
Json nullable(const std::optional<std::string>& text);
Json nullable(const std::optional<long long>& id);

}  // namespace tpos
