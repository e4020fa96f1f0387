#pragma once
// Sync identifiers: random version-4 UUID texts for rows, operations, events and the device;
// identifiers derived from the key for shared settings, the same on every device.
#include <array>
#include <string>
#include <string_view>

namespace tpos {

std::string newSyncUuid();
std::string _settingSyncUuid(const std::string& key);

// The settings shared between the shop's devices, in their fixed order.
inline constexpr std::array<std::string_view, 15> kSharedSettingKeys = {
    "business_name",         "business_phone",  "business_address", "receipt_footer",
    "currency",              "lbp_per_usd",     "opening_balance",  "receipt_business_name",
    "receipt_phone",         "receipt_address", "receipt_invoice_number", "receipt_date",
    "receipt_customer",      "receipt_payment_method", "receipt_footer_enabled",
};

bool isListedSharedSettingKey(std::string_view key);
// Listed keys and every key beginning with "receipt_" travel to the shop's other devices.
bool isSharedSettingKey(std::string_view key);

}  // namespace tpos
