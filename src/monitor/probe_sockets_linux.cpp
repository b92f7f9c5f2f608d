#include "monitor/probe_sockets_linux.h"

#include <exception>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <linux/net_tstamp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "monitor/echo_clock_linux.h"

namespace tarvelin {

namespace {

constexpr int kSocketBufferBytes = 4 << 20;

void EnlargeBuffers(int fd) {
    // The *FORCE options pass net.core.[rw]mem_max when we may; otherwise take what the limit allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBufferBytes, sizeof kSocketBufferBytes) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    }
}

// A raw ICMP socket sees every ICMP packet the host receives; let the kernel drop all but echo replies
// carrying one of our identifiers and the errors that may quote one of our requests.
void FilterRaw4(int fd, std::uint16_t firstIdentifier) {
    icmp_filter types{
        ~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH | 1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB)};
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &types, sizeof types);
    sock_filter code[] = {
        {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0},  // X = IP header length
        {BPF_LD | BPF_B | BPF_IND, 0, 0, 0},   // A = ICMP type
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 4, ICMP_ECHOREPLY},
        {BPF_LD | BPF_H | BPF_IND, 0, 0, 4},  // A = echo identifier
        {BPF_ALU | BPF_AND | BPF_K, 0, 0, static_cast<std::uint32_t>(0xFFFF & ~(kLanes - 1))},
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, firstIdentifier},
        {BPF_RET | BPF_K, 0, 0, 0},
        {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

void FilterRaw6(int fd) {
    icmp6_filter types{};
    ICMP6_FILTER_SETBLOCKALL(&types);
    for (int type :
         {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
        ICMP6_FILTER_SETPASS(type, &types);
    }
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types);
}

// The kernel owns the echo identifier of a datagram socket; bind picks a free one, read it back.
std::optional<std::uint16_t> BoundIdentifier(int fd, IpFamily family) {
    sockaddr_storage local{};
    socklen_t length = family == IpFamily::V4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    local.ss_family = family == IpFamily::V4 ? AF_INET : AF_INET6;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) return std::nullopt;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    return family == IpFamily::V4 ? ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
}

// Timing and error reports every socket asks for: the kernel's stamps of arrival and departure (sent
// packets come back on the error queue with theirs), ICMP errors and local drops (ENOBUFS) reported to the
// sender, and the count of replies the receive buffer had no room for.
void AskForReports(int fd, IpFamily family) {
    const int on = 1;
    // One stamp per message, in one control message: SO_TIMESTAMPNS beside it would copy the same stamp out
    // again with every reply and every transmit stamp.
    const int stamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // A raw socket without it would swallow a drop by a full queue, which then could only time out.
    if (family == IpFamily::V4) {
        setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
        // Requests leave with Don't Fragment set (at 36 bytes none is ever fragmented; PROBE ignores what the
        // kernel learnt of a path's MTU): the kernel then gives them no IP identification, whose hash and
        // random draw were the costliest single step of a send.
        const int probe = IP_PMTUDISC_PROBE;
        setsockopt(fd, SOL_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
    } else {
        setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
    }
    EnlargeBuffers(fd);
}

}  // namespace

std::uint64_t RandomBits() {
    try {
        std::random_device device;
        return std::uint64_t{device()} << 32 | device();
    } catch (const std::exception&) {
        return static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^
               static_cast<std::uint64_t>(NowNs(CLOCK_MONOTONIC));
    }
}

FamilySockets OpenFamily(IpFamily family) {
    const int domain = family == IpFamily::V4 ? AF_INET : AF_INET6;
    const int protocol = family == IpFamily::V4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    FamilySockets result;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const int fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        if (fd < 0) {
            if (lane == 0) result.datagramError = errno;
            break;
        }
        const auto identifier = BoundIdentifier(fd, family);
        if (!identifier) {
            if (lane == 0) result.datagramError = errno;
            close(fd);
            break;
        }
        result.lanes.push_back({fd, *identifier});
    }
    if (!result.lanes.empty()) {
        result.kind = ProbeEngine::SocketKind::Datagram;
    } else {
        const int fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        if (fd < 0) {
            result.rawError = errno;
            return result;
        }
        result.kind = ProbeEngine::SocketKind::Raw;
        // Raw sockets of other programs see our replies too; random identifiers keep ours apart from theirs.
        const auto first = static_cast<std::uint16_t>(RandomBits() & (0xFFFF & ~(kLanes - 1)));
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            result.lanes.push_back({fd, static_cast<std::uint16_t>(first + lane)});
        }
        if (family == IpFamily::V4) {
            FilterRaw4(fd, first);
        } else {
            FilterRaw6(fd);
        }
    }
    int lastFd = -1;
    for (const Lane& lane : result.lanes) {
        if (lane.fd != lastFd) AskForReports(lane.fd, family);
        lastFd = lane.fd;
    }
    result.bufferBytes = kSocketBufferBytes;
    return result;
}

void CloseFamily(FamilySockets& sockets) {
    int last = -1;
    for (const Lane& lane : sockets.lanes) {
        if (lane.fd != last) close(lane.fd);
        last = lane.fd;
    }
    sockets.lanes.clear();
    sockets.kind = ProbeEngine::SocketKind::None;
}

void GrowReceiveBuffers(FamilySockets& sockets, int bytes) {
    if (bytes <= sockets.bufferBytes) return;
    int last = -1;
    for (const Lane& lane : sockets.lanes) {
        if (lane.fd == last) continue;
        last = lane.fd;
        if (setsockopt(lane.fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
            setsockopt(lane.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
    }
    sockets.bufferBytes = bytes;
}

}  // namespace tarvelin
