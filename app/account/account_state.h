#pragma once
// The shop account as the platform last reported it: the shop, the member signed in on this
// computer, and the account's members and devices. Made whole from an account answer and never
// changed in place.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time_text.h"

namespace tpos {

struct AccountMember {
    std::string id;
    std::string name;
    bool isOwner = false;
    bool isActive = false;  // any status other than "active" means suspended

    // Throws MalformedAccountAnswer when the item is not an object.
    static AccountMember fromJson(const Json& item);
};

struct AccountDevice {
    std::string id;
    std::string platform;  // "windows" marks a computer; "android" when the platform sent none
    std::string label;
    std::optional<TimePoint> lastSeenAt;
    bool isThisDevice = false;

    // Throws MalformedAccountAnswer when the item is not an object or its time is not readable.
    static AccountDevice fromJson(const Json& item, const std::string& thisDeviceId);
};

struct AccountState {
    std::string phone;
    std::string storeName;
    std::string memberName;
    bool isOwner = false;
    std::string deviceId;
    std::vector<AccountDevice> devices;
    std::vector<AccountMember> members;

    // The first member who is not the owner.
    std::optional<AccountMember> employee() const;

    // Reads an account answer ("account", "member", "device", "devices", "members"); throws
    // MalformedAccountAnswer when a part is missing or of the wrong type.
    static AccountState fromAnswer(const Json& answer);
};

// An ISO-8601 time as the platform writes it ("2026-03-01T10:00:00.000Z", or with an offset;
// without a zone it is local time). None when the text is not such a time.
std::optional<TimePoint> parseIsoTime(const std::string& text);

// The text form of a JSON member as the account answers use it: a text as is, null as empty,
// other values as their JSON text.
std::string answerText(const Json& value);

}  // namespace tpos
