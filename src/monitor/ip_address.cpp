/*
 * Converts between host strings, numbers and IpAddress, whose bytes run most significant first.
 * DottedV4 and LiteralAddress parse with the platform's socket functions and copy the in_addr or
 * in6_addr bytes. V4Address and V6Address build an address from a number or from raw bytes, and
 * AddressText prints one. IPv4 is tried first, so a string that both parsers accept is taken as
 * IPv4.
 */
#include "monitor/ip_address.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace tarvelin {

namespace {

std::optional<IpAddress> DottedV4(const std::string& host) {
    in_addr v4{};
#ifdef _WIN32
    // Winsock has no inet_aton: inet_pton takes the four-part form, inet_addr the short ones ("127.1"), but
    // cannot tell 255.255.255.255 from a failure, hence both.
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
        const unsigned long dotted = inet_addr(host.c_str());
        // An empty host is refused explicitly, separately from the INADDR_NONE test.
        if (dotted == INADDR_NONE || host.empty()) return std::nullopt;
        v4.s_addr = dotted;
    }
#else
    if (inet_aton(host.c_str(), &v4) == 0) return std::nullopt;
#endif
    IpAddress address;
    address.family = IpFamily::V4;
    // in_addr holds its address in network order, so these bytes match the layout V4Address
    // builds.
    std::memcpy(address.bytes.data(), &v4, 4);
    return address;
}

}  // namespace

std::optional<IpAddress> LiteralAddress(const std::string& host) {
    if (std::optional<IpAddress> v4 = DottedV4(host)) return v4;
    std::string text = host;
    // "[::1]" becomes "::1". Brackets are removed only as a matching pair at both ends.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
    IpAddress address;
    address.family = IpFamily::V6;
    std::memcpy(address.bytes.data(), &v6, 16);
    return address;
}

IpAddress V4Address(std::uint32_t hostOrder) {
    IpAddress address;
    address.family = IpFamily::V4;
    // Example: 0xC0000201 gives bytes 192, 0, 2, 1.
    for (int i = 0; i < 4; ++i) address.bytes[i] = static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
    return address;
}

IpAddress V6Address(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress address;
    address.family = IpFamily::V6;
    address.bytes = bytes;
    return address;
}

std::string AddressText(const IpAddress& address) {
    char text[64] = "";
    if (address.family == IpFamily::V4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2],
                      address.bytes[3]);
        return text;
    }
    // An address of neither family prints as an empty string.
    if (address.family != IpFamily::V6) return {};
    std::string groups;
    for (std::size_t i = 0; i < 16; i += 2) {
        // Each group is two bytes read big-endian, printed in lowercase hex without leading zeros
        // and with no "::" shortening. Example: bytes 0x00 0x01 print as "1".
        std::snprintf(text, sizeof text, "%s%x", i ? ":" : "", (address.bytes[i] << 8) | address.bytes[i + 1]);
        groups += text;
    }
    return groups;
}

}  // namespace tarvelin
