// PathProber on Windows: not yet; the ICMP helper there (IcmpSendEcho2 with an IP_OPTION_INFORMATION TTL)
// could do it, but until then Open says so and the programs tell the user.
#include <array>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "monitor/path_probe.h"

namespace tarvelin {

struct PathProber::Impl {};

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
