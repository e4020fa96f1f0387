#pragma once
// Typed reads of a member of a map given by a caller or received from another device. A member
// of the wrong kind is a TypeError (common/errors.h).
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tpos {

// Typed reads of a member of a caller's map. "Present" means the key exists and is not null.
bool isPresent(const Json& map, const char* key);
// The member as a double; a present value that is no number is a TypeError.
std::optional<double> optionalNumber(const Json& map, const char* key);

// Reading a member of a payload that came from another device. Absent means missing or null.
// A text member is its text form (a number becomes its decimal text); a number member may be an
// integer or a real, and an integer member is a number truncated (one beyond what a long long
// holds is a TypeError). A member of another kind (text where a number belongs, a scalar where a
// map or list belongs) is a TypeError.
std::optional<std::string> payloadText(const Json& map, const char* key);
std::optional<double> payloadNumber(const Json& map, const char* key);
std::optional<long long> payloadInteger(const Json& map, const char* key);
// A member that must be a map.
const Json& payloadMap(const Json& map, const char* key);
// A list of maps; absent is an empty list.
std::vector<Json> payloadMaps(const Json& map, const char* key);

}  // namespace tpos
