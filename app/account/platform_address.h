#pragma once
// The base address of the shop platform: scheme and host (and port), without a trailing slash.
// It is the build's TPOS_PLATFORM_URL unless the environment variable TPOS_PLATFORM_URL names
// another. Bearer tokens must not cross a network in the clear, so an address that is not https
// is refused unless its host is a loopback address.
#include <string>

#include "account/account_errors.h"

namespace tpos {

// The configured address, checked. Throws PlatformAddressRefused.
std::string platformBaseUrl();

// Checks one address and returns it without a trailing slash. Throws PlatformAddressRefused.
std::string checkedPlatformAddress(const std::string& address);

class PlatformAddressRefused : public PlatformFailure {
public:
    // The text names the address without any user name or password written into it.
    explicit PlatformAddressRefused(const std::string& address);
};

}  // namespace tpos
