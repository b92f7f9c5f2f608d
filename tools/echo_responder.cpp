// Answers ICMP echo requests in place of the kernel (run it where net.ipv4.icmp_echo_ignore_all=1), so
// that tests get hosts with a known delay and hosts that misbehave on purpose. Linux, needs CAP_NET_RAW.
//   echo_responder ADDRESS=MODE ...   MODE: delay:MS | garbage:MS | unreachable
// delay:MS      the echo reply MS milliseconds after the request arrived, exactly: the responder sleeps to
//               just before that moment and waits out the rest on the CPU, and prints for each reply
//               "hold IDENTIFIER SEQUENCE NS", NS the time from the kernel's stamp of the request's
//               arrival to its stamp of the reply's departure (what the host held the request, to judge
//               a prober's figures against);
// garbage:MS    at once a burst of replies that must not count (truncated, bad checksum, foreign identifier,
//               wrong sequence, wrong sender, wrong type or code, errors quoting other requests), then
//               after MS the right reply and a duplicate of it;
// unreachable   at once an ICMP host-unreachable error quoting the request.
// Requests to any other address are ignored. Prints "ready" once it listens; runs until killed. Should its
// socket ever have had no room for a request, it prints "dropped N" (N the count so far), so that a test
// which lost a reply can tell the responder's fault from the prober's.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "monitor/echo_clock_linux.h"
#include "monitor/icmp_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Mode { Delay, Garbage, Unreachable };

struct Behaviour {
    Mode mode = Mode::Delay;
    std::int64_t delayNs = 0;
};

struct Pending {
    std::int64_t dueNs = 0;
    Bytes datagram;
    std::int64_t arrivalRealNs = 0;  // the request's kernel arrival stamp; 0: no hold to print
    bool operator>(const Pending& other) const { return dueNs > other.dueNs; }
};

// The last stretch of a hold is waited out on the CPU: a sleeping thread wakes some tens of microseconds
// late, more on a busy machine.
constexpr std::int64_t kSpinNs = 200'000;

std::int64_t RealNs(const timespec& stamp) {
    return std::int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec;
}

void FillChecksum(Bytes& icmp) {
    tarvelin::Write16(icmp, 2, 0);
    tarvelin::Write16(icmp, 2, tarvelin::IcmpChecksum(icmp));
}

// An IPv4 datagram around icmp; the kernel fills in the header checksum and identification.
Bytes Datagram(std::uint32_t source, std::uint32_t destination, const Bytes& icmp) {
    Bytes datagram(tarvelin::kIpv4MinHeaderSize, 0);
    datagram[0] = 0x45;
    tarvelin::Write16(datagram, 2, static_cast<std::uint16_t>(datagram.size() + icmp.size()));
    datagram[8] = 64;
    datagram[9] = IPPROTO_ICMP;
    tarvelin::Write32(datagram, 12, source);
    tarvelin::Write32(datagram, 16, destination);
    datagram.insert(datagram.end(), icmp.begin(), icmp.end());
    return datagram;
}

Bytes EchoReply(std::span<const std::uint8_t> request) {
    Bytes icmp(request.begin(), request.end());
    icmp[0] = tarvelin::kIcmpEchoReply;
    icmp[1] = 0;
    FillChecksum(icmp);
    return icmp;
}

Bytes ErrorQuoting(std::span<const std::uint8_t> quotedDatagram) {
    Bytes icmp{tarvelin::kIcmpDestinationUnreachable, 1, 0, 0, 0, 0, 0, 0};
    const std::size_t quoted = std::min<std::size_t>(quotedDatagram.size(), tarvelin::kIpv4MinHeaderSize + 8);
    icmp.insert(icmp.end(), quotedDatagram.begin(), quotedDatagram.begin() + static_cast<std::ptrdiff_t>(quoted));
    FillChecksum(icmp);
    return icmp;
}

// Replies that a correct prober ignores, all for the request in ip (header) and icmp.
std::vector<Bytes> Garbage(std::span<const std::uint8_t> ip, std::span<const std::uint8_t> icmp) {
    const std::uint32_t client = tarvelin::Read32(ip, 12);
    const std::uint32_t target = tarvelin::Read32(ip, 16);
    const Bytes reply = EchoReply(icmp);
    std::vector<Bytes> out;
    out.push_back(Datagram(target, client, Bytes(reply.begin(), reply.begin() + 4)));  // truncated
    Bytes badSum = reply;
    badSum[3] ^= 0x5A;
    out.push_back(Datagram(target, client, badSum));
    Bytes foreignId = reply;
    foreignId[4] ^= 0x55;
    FillChecksum(foreignId);
    out.push_back(Datagram(target, client, foreignId));
    Bytes otherSequence = reply;
    otherSequence[6] ^= 0x80;
    FillChecksum(otherSequence);
    out.push_back(Datagram(target, client, otherSequence));
    out.push_back(Datagram(target + 1, client, reply));  // a different sender
    Bytes request(icmp.begin(), icmp.end());
    out.push_back(Datagram(target, client, request));
    Bytes oddCode = reply;
    oddCode[1] = 1;
    FillChecksum(oddCode);
    out.push_back(Datagram(target, client, oddCode));
    Bytes quotedForeign(ip.begin(), ip.end());
    quotedForeign.insert(quotedForeign.end(), foreignId.begin(), foreignId.end());
    quotedForeign[20] = tarvelin::kIcmpEchoRequest;
    out.push_back(Datagram(target, client, ErrorQuoting(quotedForeign)));
    Bytes quotedElsewhere(ip.begin(), ip.end());
    quotedElsewhere.insert(quotedElsewhere.end(), icmp.begin(), icmp.end());
    tarvelin::Write32(quotedElsewhere, 16, target + 1);
    out.push_back(Datagram(target, client, ErrorQuoting(quotedElsewhere)));
    return out;
}

std::optional<std::pair<std::uint32_t, Behaviour>> ParseRule(const std::string& rule) {
    const auto equals = rule.find('=');
    if (equals == std::string::npos) return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, rule.substr(0, equals).c_str(), &address) != 1) return std::nullopt;
    const std::string mode = rule.substr(equals + 1);
    Behaviour behaviour;
    if (mode == "unreachable") {
        behaviour.mode = Mode::Unreachable;
    } else if (mode.rfind("delay:", 0) == 0) {
        behaviour.delayNs = std::stoll(mode.substr(6)) * 1'000'000;
    } else if (mode.rfind("garbage:", 0) == 0) {
        behaviour.mode = Mode::Garbage;
        behaviour.delayNs = std::stoll(mode.substr(8)) * 1'000'000;
    } else {
        return std::nullopt;
    }
    return std::pair{ntohl(address.s_addr), behaviour};
}

class Responder {
  public:
    Responder(int listener, int sender, std::map<std::uint32_t, Behaviour> rules)
        : m_listener(listener), m_sender(sender), m_rules(std::move(rules)) {}

    void Run() {
        for (;;) {
            SendDue();
            timespec wait{1, 0};
            if (!m_queue.empty()) {
                const std::int64_t left =
                    std::max<std::int64_t>(0, m_queue.top().dueNs - kSpinNs - tarvelin::NowNs(CLOCK_MONOTONIC));
                wait = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            }
            pollfd watch[2] = {{m_listener, POLLIN, 0}, {m_sender, 0, 0}};  // the sender: its error queue
            if (ppoll(watch, 2, &wait, nullptr) > 0) {
                if (watch[0].revents) ReadRequests();
                if (watch[1].revents) ReadSendStamps();
            }
        }
    }

  private:
    void SendDue() {
        while (!m_queue.empty()) {
            const std::int64_t dueNs = m_queue.top().dueNs;
            std::int64_t nowNs = tarvelin::NowNs(CLOCK_MONOTONIC);
            if (dueNs - nowNs > kSpinNs) return;
            while (nowNs < dueNs) nowNs = tarvelin::NowNs(CLOCK_MONOTONIC);
            const Pending& due = m_queue.top();
            if (due.arrivalRealNs != 0) {
                const auto icmp = std::span<const std::uint8_t>(due.datagram).subspan(tarvelin::kIpv4MinHeaderSize);
                m_holds.push_back({m_sends, tarvelin::Read16(icmp, 4), tarvelin::Read16(icmp, 6), due.arrivalRealNs});
            }
            Send(due.datagram);
            m_queue.pop();
        }
    }

    void Send(const Bytes& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, &datagram[16], 4);
        sendto(m_sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++m_sends;  // the kernel numbers each send's stamp alike (SOF_TIMESTAMPING_OPT_ID)
    }

    // The kernel's departure stamps of replies sent, each with the number of its send: a held reply's
    // hold is printed once its stamp is in.
    void ReadSendStamps() {
        for (;;) {
            std::array<char, 512> control{};
            std::array<std::uint8_t, 64> data{};
            iovec vector{data.data(), data.size()};
            msghdr header{};
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            if (recvmsg(m_sender, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
            std::optional<std::uint32_t> number;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
                sock_extended_err error{};
                std::memcpy(&error, CMSG_DATA(c), sizeof error);
                if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) number = error.ee_data;
            }
            const auto stamp = tarvelin::KernelStamp(header);
            if (!number || !stamp) continue;
            while (!m_holds.empty() && m_holds.front().send < *number) m_holds.pop_front();
            if (m_holds.empty() || m_holds.front().send != *number) continue;
            const Hold& hold = m_holds.front();
            std::printf("hold %u %u %lld\n", hold.identifier, hold.sequence,
                        static_cast<long long>(RealNs(*stamp) - hold.arrivalRealNs));
            std::fflush(stdout);
            m_holds.pop_front();
        }
    }

    void ReadRequests() {
        for (;;) {
            std::array<std::uint8_t, 1500> buffer{};
            std::array<char, 256> control{};
            iovec vector{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            const ssize_t length = recvmsg(m_listener, &header, MSG_DONTWAIT);
            // Delays count from the kernel's arrival stamp, so a busy responder does not stretch them.
            if (length <= 0) return;
            ReportDrops(header);
            const auto stamp = tarvelin::KernelStamp(header);
            Handle(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)),
                   tarvelin::ArrivalMonotonicNs(header, tarvelin::ReadClockPair()), stamp ? RealNs(*stamp) : 0);
        }
    }

    // The listener's count of requests it had no room for, carried on each request read (SO_RXQ_OVFL).
    void ReportDrops(msghdr& header) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
            std::uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            if (drops == m_drops) continue;
            m_drops = drops;
            std::printf("dropped %u\n", drops);
            std::fflush(stdout);
        }
    }

    void Handle(std::span<const std::uint8_t> datagram, std::int64_t arrivalNs, std::int64_t arrivalRealNs) {
        if (datagram.size() < tarvelin::kIpv4MinHeaderSize) return;
        const std::size_t headerSize = std::size_t{datagram[0] & 0x0Fu} * 4;
        if (headerSize < tarvelin::kIpv4MinHeaderSize || datagram.size() < headerSize + tarvelin::kIcmpHeaderSize) {
            return;
        }
        const auto icmp = datagram.subspan(headerSize);
        if (icmp[0] != tarvelin::kIcmpEchoRequest || tarvelin::IcmpChecksum(icmp) != 0) return;
        const std::uint32_t client = tarvelin::Read32(datagram, 12);
        const std::uint32_t target = tarvelin::Read32(datagram, 16);
        const auto rule = m_rules.find(target);
        if (rule == m_rules.end()) return;
        const Behaviour& behaviour = rule->second;
        const Bytes reply = Datagram(target, client, EchoReply(icmp));
        if (behaviour.mode == Mode::Unreachable) {
            Bytes quoted(datagram.begin(), datagram.end());
            Send(Datagram(target, client, ErrorQuoting(quoted)));
            return;
        }
        if (behaviour.mode == Mode::Garbage) {
            for (const Bytes& junk : Garbage(datagram.first(headerSize), icmp)) Send(junk);
            m_queue.push({arrivalNs + behaviour.delayNs, reply});  // the duplicate, right behind the reply
            m_queue.push({arrivalNs + behaviour.delayNs, reply});
            return;
        }
        m_queue.push({arrivalNs + behaviour.delayNs, reply, arrivalRealNs});
    }

    struct Hold {
        std::uint32_t send;  // the number of the reply's send
        std::uint16_t identifier;
        std::uint16_t sequence;
        std::int64_t arrivalRealNs;
    };

    int m_listener;
    int m_sender;
    std::map<std::uint32_t, Behaviour> m_rules;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_queue;
    std::uint32_t m_sends = 0;
    std::deque<Hold> m_holds;  // in the order sent
    std::uint32_t m_drops = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::uint32_t, Behaviour> rules;
    for (int i = 1; i < argc; ++i) {
        const auto rule = ParseRule(argv[i]);
        if (!rule) {
            std::fprintf(stderr, "usage: %s ADDRESS=delay:MS|garbage:MS|unreachable ...\n", argv[0]);
            return 2;
        }
        rules.insert(*rule);
    }
    const int listener = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int sender = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (listener < 0 || sender < 0) {
        std::perror("echo_responder: raw socket");
        return 1;
    }
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(listener, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // A test sends hundreds of requests at once, and each garbage request costs this loop a burst of sends:
    // the default buffer (about 200 kB, some 250 requests) would drop requests while the loop is behind,
    // the more so in a sanitizer build. Root may pass net.core.rmem_max.
    const int buffer = 16 << 20;
    for (const int fd : {listener, sender}) setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    // Each reply's departure comes back stamped on the error queue, numbered by its send, without the packet.
    const int stamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                         SOF_TIMESTAMPING_OPT_TSONLY;
    setsockopt(sender, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
    // Replies must leave on time even while the machine is busy compiling: wake at the due time, not up to
    // 50 us after it, and ahead of ordinary processes (best effort; without the privilege it still works).
    prctl(PR_SET_TIMERSLACK, 1UL);
    const sched_param priority{sched_get_priority_min(SCHED_FIFO) + 10};
    sched_setscheduler(0, SCHED_FIFO, &priority);
    std::printf("ready\n");
    std::fflush(stdout);
    Responder(listener, sender, std::move(rules)).Run();
}
