// An IpAddress to and from text: a host that is already an address, and an address as a user reads it.
// Pure functions, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "monitor/probe_outcome.h"

namespace tarvelin {

// A literal address, used as it is without asking the resolver: dotted IPv4 in every form the system's own
// parser takes (the short "127.1" too), or IPv6, also in the brackets of a web address; nothing for a name.
std::optional<IpAddress> LiteralAddress(const std::string& host);

// An IPv4 address from its number in host order, and an IPv6 address from its bytes.
IpAddress V4Address(std::uint32_t hostOrder);
IpAddress V6Address(const std::array<std::uint8_t, 16>& bytes);

// "192.0.2.1", or IPv6 as eight hexadecimal groups ("fe80:0:0:0:0:0:0:1"); "" for no address.
std::string AddressText(const IpAddress& address);

}  // namespace tarvelin
