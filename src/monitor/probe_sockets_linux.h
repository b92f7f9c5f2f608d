// The probe engine's sockets on Linux, opened apart from the loop that uses them: per address family an
// unprivileged datagram socket for each echo identifier where net.ipv4.ping_group_range allows them, or else
// one raw socket whose identifiers are consecutive from a random base, each asking the kernel for its
// stamps, ICMP errors and drop counts. Opened and closed on any one thread; nothing here is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "monitor/ip_address.h"
#include "monitor/probe_engine.h"

namespace tarvelin {

inline constexpr std::size_t kSequenceCount = 65536;
// Identifiers per address family: datagram sockets one each (the kernel gives a socket one), a raw socket
// all of them, consecutive from a base that is a multiple of the count.
inline constexpr std::size_t kLanes = ProbeEngine::kMostInFlight / kSequenceCount;
static_assert((kLanes & (kLanes - 1)) == 0 && kLanes * kSequenceCount == ProbeEngine::kMostInFlight);

// One identifier: the socket it is sent and answered on, and what that socket's receive buffer lost.
struct Lane {
    int fd = -1;
    std::uint16_t identifier = 0;
    std::uint32_t drops = 0;              // the socket's count of replies it had no room for
    std::int64_t lastDropNs = INT64_MIN;  // when that count last grew
};

struct FamilySockets {
    ProbeEngine::SocketKind kind = ProbeEngine::SocketKind::None;
    std::vector<Lane> lanes;  // kLanes of them, or none; a raw socket's lanes share its fd
    int datagramError = 0;    // errno of the failed attempts, for the user's explanation
    int rawError = 0;
    int bufferBytes = 0;  // what the receive buffers were last enlarged to
};

// The sockets of one family in the calling thread's network namespace with its privileges of now.
FamilySockets OpenFamily(IpFamily family);
// Each socket once.
void CloseFamily(FamilySockets& sockets);
// Receive buffers of at least `bytes` where the system allows (past net.core.rmem_max with CAP_NET_ADMIN).
void GrowReceiveBuffers(FamilySockets& sockets, int bytes);

// 64 random bits from the system, or from the process and the clock where it has none.
std::uint64_t RandomBits();

}  // namespace tarvelin
