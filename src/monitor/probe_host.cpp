#include "monitor/probe_host.h"

#include <algorithm>

#include "monitor/host_name.h"

namespace tarvelin {

namespace {

// Only the characters an IPv6 literal is written with (hex digits, colons, the dots of an embedded IPv4
// tail) and at least two colons: no host name or host:port looks like that. The engine parses it for real.
bool LooksLikeIpv6(std::string_view text) {
    const auto colons = std::count(text.begin(), text.end(), ':');
    const bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
    });
    return colons >= 2 && allowed;
}

}  // namespace

std::string ProbeHostName(std::string_view address) {
    std::string withPort = ExtractHostName(address, false, true);
    if (withPort.starts_with('[')) {
        const auto close = withPort.find(']');
        if (close != std::string::npos) {
            std::string inside = withPort.substr(1, close - 1);
            if (LooksLikeIpv6(inside)) return inside;
        }
    }
    if (LooksLikeIpv6(withPort)) return withPort;
    return ExtractHostName(address);
}

}  // namespace tarvelin
