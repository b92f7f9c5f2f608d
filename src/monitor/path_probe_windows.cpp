// PathProber on Windows: not yet; the ICMP helper there (IcmpSendEcho2 with an IP_OPTION_INFORMATION TTL)
// could do it, but until then Open says so and the programs tell the user.
#include <array>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "monitor/path_probe.h"

namespace tarvelin {

struct PathProber::Impl {};

std::string AddressText(const IpAddress& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.family == IpFamily::None) return {};
    const int domain = address.family == IpFamily::V4 ? AF_INET : AF_INET6;
    if (!inet_ntop(domain, address.bytes.data(), text.data(), text.size())) return {};
    return text.data();
}

std::optional<IpAddress> ParseAddress(const std::string& text) {
    IpAddress address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = IpFamily::V4;
        return address;
    }
    std::string bare = text;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), address.bytes.data()) == 1) {
        address.family = IpFamily::V6;
        return address;
    }
    return std::nullopt;
}

PathProber::OpenResult PathProber::Open() {
    return {nullptr, "The path cannot be followed: this is not available on this system."};
}

PathProber::PathProber(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PathProber::~PathProber() = default;

std::uint64_t PathProber::Add(std::string, int, Sinks) {
    return 0;
}

void PathProber::Remove(std::uint64_t) {}

bool PathProber::UsesRawSockets(IpFamily) const {
    return false;
}

PathProber* SharedPathProber() {
    return nullptr;
}

}  // namespace tarvelin
