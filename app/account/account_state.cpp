/*
 * Reads the platform's loosely typed JSON into AccountState and its members and devices.
 * fromAnswer demands the three objects first, then fills a local state through textAt and
 * listMember, so a failure part-way throws and hands out nothing half-filled. Missing texts become
 * empty and missing lists have no items, while a wrong container type raises
 * MalformedAccountAnswer.
 */
#include "account/account_state.h"

#include <QDateTime>
#include <QTimeZone>

#include "account/account_errors.h"

namespace tpos {
namespace {

// Being a PlatformFailure, it reports MalformedAnswer through accountFailureKind without a case of
// its own.
class MalformedAccountAnswer : public PlatformFailure {
public:
    explicit MalformedAccountAnswer(const std::string& what)
        : PlatformFailure(AccountFailureKind::MalformedAnswer, "malformed account answer: " + what) {}
};

const Json& objectMember(const Json& answer, const char* name) {
    const auto it = answer.find(name);
    if (it == answer.end() || !it->is_object()) throw MalformedAccountAnswer(std::string("\"") + name + "\" is not an object");
    return *it;
}

// A missing or null list is empty; anything else must be an array.
const Json& listMember(const Json& answer, const char* name) {
    // Static because the function returns a reference, which must outlive the call.
    static const Json empty = Json::array();
    const auto it = answer.find(name);
    if (it == answer.end() || it->is_null()) return empty;
    if (!it->is_array()) throw MalformedAccountAnswer(std::string("\"") + name + "\" is not a list");
    return *it;
}

std::string textAt(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? std::string() : answerText(*it);
}

}  // namespace

std::string answerText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    // A number 12 gives "12" and true gives "true", so an id sent as a number is still usable.
    return jsonText(value);
}

std::optional<TimePoint> parseIsoTime(const std::string& text) {
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text).trimmed(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    // Counted in milliseconds since the Unix epoch, so a fraction such as .250 is kept.
    return TimePoint(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

AccountMember AccountMember::fromJson(const Json& item) {
    if (!item.is_object()) throw MalformedAccountAnswer("a member is not an object");
    // Both tests are exact: "Owner" is not the owner, and a missing status means not active.
    return AccountMember{textAt(item, "id"), textAt(item, "name"), textAt(item, "role") == "owner",
                         textAt(item, "status") == "active"};
}

AccountDevice AccountDevice::fromJson(const Json& item, const std::string& thisDeviceId) {
    if (!item.is_object()) throw MalformedAccountAnswer("a device is not an object");
    AccountDevice d;
    d.id = textAt(item, "id");
    const auto platform = item.find("platform");
    // The default covers a missing or null platform; an empty text is kept as it is.
    d.platform = platform == item.end() || platform->is_null() ? "android" : answerText(*platform);
    d.label = textAt(item, "label");
    const std::string seen = textAt(item, "lastSeenAt");
    // A missing, null or empty time means none, but a text that cannot be read rejects the whole
    // answer.
    if (!seen.empty()) {
        d.lastSeenAt = parseIsoTime(seen);
        if (!d.lastSeenAt) throw MalformedAccountAnswer("\"lastSeenAt\" is not a time");
    }
    d.isThisDevice = d.id == thisDeviceId;
    return d;
}

std::optional<AccountMember> AccountState::employee() const {
    for (const AccountMember& m : members) {
        if (!m.isOwner) return m;
    }
    return std::nullopt;
}

AccountState AccountState::fromAnswer(const Json& answer) {
    if (!answer.is_object()) throw MalformedAccountAnswer("not an object");
    const Json& account = objectMember(answer, "account");
    const Json& member = objectMember(answer, "member");
    const Json& device = objectMember(answer, "device");
    AccountState s;
    // Must be set before the device loop, which compares each id with it to mark this computer.
    s.deviceId = textAt(device, "id");
    s.phone = textAt(account, "phone");
    s.storeName = textAt(account, "storeName");
    s.memberName = textAt(member, "name");
    s.isOwner = textAt(member, "role") == "owner";
    for (const Json& item : listMember(answer, "devices")) s.devices.push_back(AccountDevice::fromJson(item, s.deviceId));
    for (const Json& item : listMember(answer, "members")) s.members.push_back(AccountMember::fromJson(item));
    return s;
}

}  // namespace tpos
