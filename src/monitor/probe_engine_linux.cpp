// The Linux probe engine: ICMP and ICMPv6 sockets (unprivileged datagram sockets where
// net.ipv4.ping_group_range allows them, raw ones otherwise), one thread waiting in epoll on them, on an
// eventfd that wakes it for new requests, and on c-ares's sockets for name lookups.
//
// Threads and locks: the engine's thread owns the sockets' reading and writing, the c-ares channel, every
// request in flight and the deadline queue. Other threads touch only the submission queue, under
// m_queueMutex, and the stop flag. Sinks are called on the engine's thread with no lock held.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <queue>
#include <random>
#include <span>
#include <thread>
#include <unordered_map>

#include <ares.h>
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "monitor/echo_clock_linux.h"
#include "monitor/icmp_packet.h"
#include "monitor/probe_engine.h"
#include "port/mutex.h"

namespace tarvelin {

namespace {

constexpr std::size_t kSequenceCount = 65536;
constexpr int kSocketBufferBytes = 4 << 20;  // a thousand replies landing at once must not be dropped
constexpr unsigned kBatch = 16;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr int kLookupTimeoutMs = 2000;  // per try; c-ares's own default of 5 s would hold a target long
constexpr int kLookupTries = 2;

using Kind = ProbeEngine::SocketKind;

struct IcmpSocket {
    int fd = -1;
    Kind kind = Kind::None;
    std::uint16_t identifier = 0;
    int datagramError = 0;  // errno of the failed attempts, for the user's explanation
    int rawError = 0;
};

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
// carrying our identifier and the errors that may quote one of our requests.
void FilterRaw4(int fd, std::uint16_t identifier) {
    icmp_filter types{
        ~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH | 1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB)};
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &types, sizeof types);
    sock_filter code[] = {
        {BPF_LDX | BPF_B | BPF_MSH, 0, 0, 0},  // X = IP header length
        {BPF_LD | BPF_B | BPF_IND, 0, 0, 0},   // A = ICMP type
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, ICMP_ECHOREPLY},
        {BPF_LD | BPF_H | BPF_IND, 0, 0, 4},  // A = echo identifier
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, identifier},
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

// Raw sockets of other programs see our replies too; a random identifier keeps ours apart from theirs.
std::uint16_t RandomIdentifier() {
    try {
        std::random_device device;
        return static_cast<std::uint16_t>(device());
    } catch (const std::exception&) {
        return static_cast<std::uint16_t>(getpid());
    }
}

IcmpSocket OpenIcmpSocket(IpFamily family) {
    const int domain = family == IpFamily::V4 ? AF_INET : AF_INET6;
    const int protocol = family == IpFamily::V4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    IcmpSocket result;
    int fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd >= 0) {
        if (auto identifier = BoundIdentifier(fd, family)) {
            result.kind = Kind::Datagram;
            result.identifier = *identifier;
        } else {
            result.datagramError = errno;
            close(fd);
            fd = -1;
        }
    } else {
        result.datagramError = errno;
    }
    if (fd < 0) {
        fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        if (fd < 0) {
            result.rawError = errno;
            return result;
        }
        result.kind = Kind::Raw;
        result.identifier = RandomIdentifier();
        if (family == IpFamily::V4) {
            FilterRaw4(fd, result.identifier);
        } else {
            FilterRaw6(fd);
        }
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (result.kind == Kind::Datagram) {
        if (family == IpFamily::V4) {
            setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
        } else {
            setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
        }
    }
    EnlargeBuffers(fd);
    result.fd = fd;
    return result;
}

// Our replies carry no payload and errors quote little; anything longer is not ours.
constexpr std::size_t kPacketBytes = 1280;

struct ReceiveBuffers {
    std::array<std::array<std::uint8_t, kPacketBytes>, kBatch> packets;
    std::array<std::array<char, CMSG_SPACE(sizeof(timespec)) + 64>, kBatch> controls;
    std::array<mmsghdr, kBatch> messages;
    std::array<iovec, kBatch> vectors;
    std::array<sockaddr_in6, kBatch> senders;
};

IpAddress V4Address(std::uint32_t hostOrder) {
    IpAddress address;
    address.family = IpFamily::V4;
    const std::uint32_t network = htonl(hostOrder);
    std::memcpy(address.bytes.data(), &network, 4);
    return address;
}

IpAddress V6Address(const Ipv6Bytes& bytes) {
    IpAddress address;
    address.family = IpFamily::V6;
    address.bytes = bytes;
    return address;
}

// A literal address, used as it is without asking the resolver: dotted IPv4 in every form inet_aton
// takes, or IPv6, also in the brackets of a web address.
std::optional<IpAddress> LiteralAddress(const std::string& host) {
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4) != 0) return V4Address(ntohl(v4.s_addr));
    std::string_view text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, std::string(text).c_str(), &v6) == 1) {
        Ipv6Bytes bytes{};
        std::memcpy(bytes.data(), &v6, bytes.size());
        return V6Address(bytes);
    }
    return std::nullopt;
}

ProbeStatus SendErrorStatus(int error) {
    return error == EPERM || error == EACCES ? ProbeStatus::NotPermitted : ProbeStatus::SendFailed;
}

}  // namespace

struct ProbeEngine::Impl {
    // A request from its submission to its outcome.
    struct Request {
        std::int64_t row = 0;
        std::uint64_t target = 0;
        std::shared_ptr<const ProbeSink> sink;
        int timeoutMs = 0;
    };
    struct InFlight {
        Request request;
        IpAddress address;
        std::int64_t sentNs = 0;
        std::uint32_t generation = 0;
        bool live = false;
    };
    struct Deadline {
        std::int64_t atNs;
        std::uint16_t sequence;
        std::uint32_t generation;
        bool operator>(const Deadline& other) const { return atNs > other.atNs; }
    };
    struct Submission {
        std::vector<ProbeRequest> requests;
        int timeoutMs;
        std::shared_ptr<const ProbeSink> sink;
    };
    struct Lookup {
        Impl* engine;
        Request request;
    };

    IcmpSocket v4;
    IcmpSocket v6;
    int epollFd = -1;
    int wakeFd = -1;
    std::once_flag threadOnce;
    std::thread thread;  // started by the first Submit, so it takes the privileges of that moment
    std::atomic<bool> stopping{false};

    Mutex queueMutex;
    std::vector<Submission> queue GUARDED_BY(queueMutex);

    // The engine thread's own state from here on.
    ares_channel channel = nullptr;
    std::unordered_map<int, std::uint32_t> lookupSockets;  // c-ares socket -> epoll events
    std::vector<InFlight> inFlight = std::vector<InFlight>(kSequenceCount);
    std::size_t liveCount = 0;
    std::uint16_t nextSequence = 0;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
    std::vector<std::pair<const ProbeSink*, ProbeResult>> outbox;
    std::vector<std::shared_ptr<const ProbeSink>> outboxSinks;  // keeps every sink in outbox alive

    ~Impl();
    bool Start();
    void Run();
    void TakeSubmissions();
    void Begin(const ProbeRequest& request, int timeoutMs, const std::shared_ptr<const ProbeSink>& sink);
    void LookUp(const std::string& host, Request request);
    static void LookedUp(void* arg, int status, int timeouts, ares_addrinfo* result);
    void Send(Request request, const IpAddress& address);
    void Finish(const Request& request, const ProbeOutcome& outcome);
    void Receive(IcmpSocket& socket, IpFamily family);
    void DrainErrorQueue(IcmpSocket& socket, IpFamily family);
    void Answer(std::uint16_t sequence, const IpAddress& peer, const ProbeOutcome& outcome, std::int64_t arrivalNs);
    void ExpireDue(std::int64_t nowNs);
    int WaitMs(std::int64_t nowNs);
    void Deliver();
    static void LookupSocketState(void* data, ares_socket_t fd, int readable, int writable);
};

ProbeEngine::Impl::~Impl() {
    if (thread.joinable()) {
        stopping.store(true, std::memory_order_relaxed);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
        thread.join();
    }
    if (channel) ares_destroy(channel);
    for (int fd : {v4.fd, v6.fd, epollFd, wakeFd}) {
        if (fd >= 0) close(fd);
    }
}

bool ProbeEngine::Impl::Start() {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0) return false;
    for (int fd : {wakeFd, v4.fd, v6.fd}) {
        if (fd < 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    }
    static std::once_flag libraryOnce;
    std::call_once(libraryOnce, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options options{};
    options.sock_state_cb = &Impl::LookupSocketState;
    options.sock_state_cb_data = this;
    options.timeout = kLookupTimeoutMs;
    options.tries = kLookupTries;
    if (ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
        ARES_SUCCESS) {
        channel = nullptr;
        return false;
    }
    return true;
}

void ProbeEngine::Impl::LookupSocketState(void* data, ares_socket_t fd, int readable, int writable) {
    auto* self = static_cast<Impl*>(data);
    const std::uint32_t events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    const auto known = self->lookupSockets.find(fd);
    if (events == 0) {
        if (known != self->lookupSockets.end()) {
            epoll_ctl(self->epollFd, EPOLL_CTL_DEL, fd, nullptr);
            self->lookupSockets.erase(known);
        }
        return;
    }
    epoll_ctl(self->epollFd, known == self->lookupSockets.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    self->lookupSockets[fd] = events;
}

void ProbeEngine::Impl::Run() {
    std::array<epoll_event, 64> events{};
    while (!stopping.load(std::memory_order_relaxed)) {
        const int count =
            epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), WaitMs(NowNs(CLOCK_MONOTONIC)));
        if (count < 0 && errno != EINTR) break;
        // Replies first, so that none waiting in a socket is taken for late by the deadlines below.
        bool lookupsReady = false;
        for (int i = 0; i < count; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            const std::uint32_t ready = events[static_cast<std::size_t>(i)].events;
            if (fd == v4.fd) {
                Receive(v4, IpFamily::V4);
            } else if (fd == v6.fd) {
                Receive(v6, IpFamily::V6);
            } else if (fd == wakeFd) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd, &ignored, sizeof ignored);
            } else {
                lookupsReady = true;
                const bool in = ready & (EPOLLIN | EPOLLERR | EPOLLHUP);
                ares_process_fd(channel, in ? fd : ARES_SOCKET_BAD, (ready & EPOLLOUT) ? fd : ARES_SOCKET_BAD);
            }
        }
        if (!lookupsReady) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // lookups' timeouts
        ExpireDue(NowNs(CLOCK_MONOTONIC));
        TakeSubmissions();
        Deliver();
    }
}

int ProbeEngine::Impl::WaitMs(std::int64_t nowNs) {
    // Stale entries (answered since) are dropped here so that they do not shorten the wait.
    while (!deadlines.empty()) {
        const Deadline& next = deadlines.top();
        const InFlight& slot = inFlight[next.sequence];
        if (slot.live && slot.generation == next.generation) break;
        deadlines.pop();
    }
    int waitMs = -1;
    if (!deadlines.empty()) {
        const std::int64_t left = deadlines.top().atNs - nowNs;
        waitMs = left <= 0 ? 0 : static_cast<int>((left + kNsPerMs - 1) / kNsPerMs);
    }
    timeval limit{};
    if (ares_timeout(channel, nullptr, &limit)) {
        const int lookupMs = static_cast<int>(limit.tv_sec * 1000 + (limit.tv_usec + 999) / 1000);
        waitMs = waitMs < 0 ? lookupMs : std::min(waitMs, lookupMs);
    }
    return waitMs;
}

void ProbeEngine::Impl::TakeSubmissions() {
    std::vector<Submission> taken;
    {
        const MutexLock lock(queueMutex);
        taken.swap(queue);
    }
    for (const Submission& submission : taken) {
        for (const ProbeRequest& request : submission.requests) Begin(request, submission.timeoutMs, submission.sink);
    }
}

void ProbeEngine::Impl::Begin(const ProbeRequest& request, int timeoutMs,
                              const std::shared_ptr<const ProbeSink>& sink) {
    Request tracked{request.row, request.target, sink, timeoutMs};
    // No time to wait means no reply can count, so nothing is sent at all.
    if (timeoutMs <= 0) return Finish(tracked, ProbeOutcome::Failed(ProbeStatus::Timeout));
    // The C interfaces below would silently stop at an embedded NUL and probe some other host.
    if (request.host.find('\0') != std::string::npos) {
        return Finish(tracked, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
    }
    if (const auto literal = LiteralAddress(request.host)) return Send(std::move(tracked), *literal);
    LookUp(request.host, std::move(tracked));
}

void ProbeEngine::Impl::LookUp(const std::string& host, Request request) {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The answer's own order: IPv4 first is chosen below, and sorting would open a socket per address.
    hints.ai_flags = ARES_AI_NOSORT;
    auto* lookup = new Lookup{this, std::move(request)};
    // Answers from /etc/hosts come back before this returns; others when their sockets are read.
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, &Impl::LookedUp, lookup);
}

void ProbeEngine::Impl::LookedUp(void* arg, int status, int, ares_addrinfo* result) {
    const std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
    std::optional<IpAddress> first4;
    std::optional<IpAddress> first6;
    if (status == ARES_SUCCESS && result) {
        for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
            if (node->ai_family == AF_INET && !first4 && node->ai_addrlen >= sizeof(sockaddr_in)) {
                first4 = V4Address(ntohl(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr));
            } else if (node->ai_family == AF_INET6 && !first6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
                Ipv6Bytes bytes{};
                std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
                first6 = V6Address(bytes);
            }
        }
    }
    if (result) ares_freeaddrinfo(result);
    // ARES_EDESTRUCTION: the engine is going; nobody waits for this request any more.
    if (status == ARES_EDESTRUCTION) return;
    Impl& self = *lookup->engine;
    if (first4) return self.Send(std::move(lookup->request), *first4);
    if (first6) return self.Send(std::move(lookup->request), *first6);
    self.Finish(lookup->request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
}

void ProbeEngine::Impl::Send(Request request, const IpAddress& address) {
    IcmpSocket& socket = address.family == IpFamily::V4 ? v4 : v6;
    if (socket.fd < 0) return Finish(request, ProbeOutcome::Failed(ProbeStatus::NotPermitted));
    if (liveCount >= kSequenceCount) return Finish(request, ProbeOutcome::Failed(ProbeStatus::SendFailed));
    while (inFlight[nextSequence].live) ++nextSequence;
    const std::uint16_t sequence = nextSequence++;
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    std::array<std::uint8_t, kIcmpHeaderSize> packet{};
    if (address.family == IpFamily::V4) {
        auto& in = reinterpret_cast<sockaddr_in&>(target);
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, address.bytes.data(), 4);
        targetLength = sizeof in;
        packet = BuildEchoRequest(socket.identifier, sequence);
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(target);
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
        targetLength = sizeof in6;
        packet = BuildEcho6Request(socket.identifier, sequence);
    }
    std::int64_t sentNs = 0;
    ssize_t sent = -1;
    // A datagram socket fails the next send with the error an earlier request's ICMP error left pending
    // (its own outcome comes from the error queue); that failure clears it, so one more try tells a real
    // failure of this send from it.
    for (int tries = socket.kind == Kind::Datagram ? 2 : 1; tries > 0; --tries) {
        do {
            sentNs = NowNs(CLOCK_MONOTONIC);
            sent = sendto(socket.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                          targetLength);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0) break;
    }
    if (sent != static_cast<ssize_t>(packet.size())) {
        return Finish(request, ProbeOutcome::Failed(sent < 0 ? SendErrorStatus(errno) : ProbeStatus::SendFailed));
    }
    InFlight& slot = inFlight[sequence];
    const std::int64_t deadline = sentNs + std::int64_t{request.timeoutMs} * kNsPerMs;
    slot.request = std::move(request);
    slot.address = address;
    slot.sentNs = sentNs;
    slot.live = true;
    ++slot.generation;
    ++liveCount;
    deadlines.push({deadline, sequence, slot.generation});
}

void ProbeEngine::Impl::Finish(const Request& request, const ProbeOutcome& outcome) {
    if (!request.sink) return;
    if (outboxSinks.empty() || outboxSinks.back() != request.sink) outboxSinks.push_back(request.sink);
    outbox.emplace_back(request.sink.get(), ProbeResult{request.row, request.target, outcome});
}

void ProbeEngine::Impl::Answer(std::uint16_t sequence, const IpAddress& peer, const ProbeOutcome& outcome,
                               std::int64_t arrivalNs) {
    InFlight& slot = inFlight[sequence];
    // Anything but the probed address answering (a stray, a duplicate after the request ended) is ignored.
    if (!slot.live || slot.address != peer) return;
    slot.live = false;
    --liveCount;
    ProbeOutcome final = outcome;
    if (outcome.status == ProbeStatus::RoundTrip) {
        const std::int64_t elapsedNs = std::max<std::int64_t>(0, arrivalNs - slot.sentNs);
        final = elapsedNs > std::int64_t{slot.request.timeoutMs} * kNsPerMs
                    ? ProbeOutcome::Failed(ProbeStatus::Timeout)
                    : ProbeOutcome::RoundTripOf(elapsedNs / 1000);
    }
    Finish(slot.request, final);
    slot.request.sink.reset();
}

void ProbeEngine::Impl::ExpireDue(std::int64_t nowNs) {
    while (!deadlines.empty() && deadlines.top().atNs <= nowNs) {
        const Deadline due = deadlines.top();
        deadlines.pop();
        InFlight& slot = inFlight[due.sequence];
        if (!slot.live || slot.generation != due.generation) continue;
        slot.live = false;
        --liveCount;
        Finish(slot.request, ProbeOutcome::Failed(ProbeStatus::Timeout));
        slot.request.sink.reset();
    }
}

void ProbeEngine::Impl::Deliver() {
    if (outbox.empty()) return;
    std::vector<std::pair<const ProbeSink*, ProbeResult>> ready;
    ready.swap(outbox);
    std::vector<std::shared_ptr<const ProbeSink>> sinks;
    sinks.swap(outboxSinks);
    // One call per sink with everything it gets this round, in the order the outcomes became known.
    for (const auto& sink : sinks) {
        std::vector<ProbeResult> results;
        for (const auto& [owner, result] : ready) {
            if (owner == sink.get()) results.push_back(result);
        }
        if (!results.empty()) (*sink)(std::move(results));
        // A sink listed twice (interleaved with another) has nothing left the second time.
        std::erase_if(ready, [&sink](const auto& entry) { return entry.first == sink.get(); });
    }
}

void ProbeEngine::Impl::Receive(IcmpSocket& socket, IpFamily family) {
    static thread_local ReceiveBuffers b;
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            b.vectors[i] = {b.packets[i].data(), b.packets[i].size()};
            b.messages[i].msg_hdr = {};
            b.messages[i].msg_hdr.msg_name = &b.senders[i];
            b.messages[i].msg_hdr.msg_namelen = sizeof b.senders[i];
            b.messages[i].msg_hdr.msg_iov = &b.vectors[i];
            b.messages[i].msg_hdr.msg_iovlen = 1;
            b.messages[i].msg_hdr.msg_control = b.controls[i].data();
            b.messages[i].msg_hdr.msg_controllen = b.controls[i].size();
        }
        const int count = recvmmsg(socket.fd, b.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EINTR) continue;
            // A datagram socket reports a queued ICMP error as a failed receive.
            if (socket.kind == Kind::Datagram && errno != EAGAIN) {
                DrainErrorQueue(socket, family);
                continue;
            }
            return;
        }
        const ClockPair now = ReadClockPair();
        for (int i = 0; i < count; ++i) {
            msghdr& header = b.messages[i].msg_hdr;
            if (header.msg_flags & MSG_TRUNC) continue;
            const std::span<const std::uint8_t> bytes(b.packets[i].data(), b.messages[i].msg_len);
            const std::int64_t arrivalNs = ArrivalMonotonicNs(header, now);
            if (family == IpFamily::V4) {
                const auto& from = reinterpret_cast<const sockaddr_in&>(b.senders[i]);
                const auto event = socket.kind == Kind::Raw ? ParseIpv4Datagram(bytes)
                                                            : ParseIcmpMessage(bytes, ntohl(from.sin_addr.s_addr));
                if (!event || event->identifier != socket.identifier) continue;
                ProbeOutcome outcome = ProbeOutcome::RoundTripOf(0);
                if (event->kind == EchoEvent::Kind::Error) {
                    outcome = {ProbeStatus::Unreachable, 0, event->errorType, event->errorCode,
                               V4Address(event->reporter)};
                }
                Answer(event->sequence, V4Address(event->peer), outcome, arrivalNs);
            } else {
                Ipv6Bytes source{};
                std::memcpy(source.data(), &b.senders[i].sin6_addr, source.size());
                const auto event = ParseIcmpv6Message(bytes, source);
                if (!event || event->identifier != socket.identifier) continue;
                ProbeOutcome outcome = ProbeOutcome::RoundTripOf(0);
                if (event->kind == EchoEvent::Kind::Error) {
                    outcome = {ProbeStatus::Unreachable, 0, event->errorType, event->errorCode,
                               V6Address(event->reporter)};
                }
                Answer(event->sequence, V6Address(event->peer), outcome, arrivalNs);
            }
        }
        if (count < static_cast<int>(kBatch)) {
            // Errors wait in their own queue; a short batch may leave some there.
            if (socket.kind == Kind::Datagram) DrainErrorQueue(socket, family);
            return;
        }
    }
}

void ProbeEngine::Impl::DrainErrorQueue(IcmpSocket& socket, IpFamily family) {
    for (;;) {
        std::array<std::uint8_t, 64> quoted{};
        std::array<char, 512> control{};
        sockaddr_in6 destination{};
        iovec vector{quoted.data(), quoted.size()};
        msghdr header{};
        header.msg_name = &destination;
        header.msg_namelen = sizeof destination;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        const ssize_t length = recvmsg(socket.fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const int level = family == IpFamily::V4 ? SOL_IP : SOL_IPV6;
        const int type = family == IpFamily::V4 ? IP_RECVERR : IPV6_RECVERR;
        const sock_extended_err* error = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != level || c->cmsg_type != type) continue;
            if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
            error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        }
        const std::uint8_t origin = family == IpFamily::V4 ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6;
        if (!error || error->ee_origin != origin) continue;
        // The sender of the error follows the error in the same control message.
        const auto* offender = reinterpret_cast<const sockaddr_storage*>(SO_EE_OFFENDER(error));
        const std::span<const std::uint8_t> bytes(quoted.data(), static_cast<std::size_t>(length));
        const std::int64_t arrivalNs = NowNs(CLOCK_MONOTONIC);
        if (family == IpFamily::V4) {
            const auto& to = reinterpret_cast<const sockaddr_in&>(destination);
            const auto event = ParseQuotedEchoRequest(bytes, ntohl(to.sin_addr.s_addr));
            if (!event || event->identifier != socket.identifier) continue;
            IpAddress reporter;
            if (offender->ss_family == AF_INET) {
                reporter = V4Address(ntohl(reinterpret_cast<const sockaddr_in*>(offender)->sin_addr.s_addr));
            }
            Answer(event->sequence, V4Address(event->peer),
                   {ProbeStatus::Unreachable, 0, error->ee_type, error->ee_code, reporter}, arrivalNs);
        } else {
            Ipv6Bytes to{};
            std::memcpy(to.data(), &destination.sin6_addr, to.size());
            const auto event = ParseQuotedEcho6Request(bytes, to);
            if (!event || event->identifier != socket.identifier) continue;
            IpAddress reporter;
            if (offender->ss_family == AF_INET6) {
                Ipv6Bytes from{};
                std::memcpy(from.data(), &reinterpret_cast<const sockaddr_in6*>(offender)->sin6_addr, from.size());
                reporter = V6Address(from);
            }
            Answer(event->sequence, V6Address(event->peer),
                   {ProbeStatus::Unreachable, 0, error->ee_type, error->ee_code, reporter}, arrivalNs);
        }
    }
}

ProbeEngine::OpenResult ProbeEngine::Open() {
    auto impl = std::make_unique<Impl>();
    impl->v4 = OpenIcmpSocket(IpFamily::V4);
    impl->v6 = OpenIcmpSocket(IpFamily::V6);
    OpenResult result;
    if (impl->v4.fd < 0 && impl->v6.fd < 0) {
        const int datagram = impl->v4.datagramError;
        const int raw = impl->v4.rawError;
        const bool denied = (datagram == EACCES || datagram == EPERM) && (raw == EACCES || raw == EPERM);
        std::array<char, 4096> path{};
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
        const std::string program =
            length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string("/path/to/tarvelin");
        result.why.program = program;
        result.why.error = raw ? raw : datagram;
        if (denied) {
            result.why.kind = EngineProblem::Kind::NotPermitted;
            result.problem =
                "Latency cannot be measured: this user may not send ICMP echo requests. Give the program the "
                "right with \"sudo setcap cap_net_raw+ep " +
                program +
                "\", or add one of the user's groups to net.ipv4.ping_group_range (sysctl), then start it again.";
        } else {
            result.why.kind = EngineProblem::Kind::SocketRefused;
            result.problem = "Latency cannot be measured: the system refused to open an ICMP socket (" +
                             std::string(std::strerror(raw ? raw : datagram)) + ").";
        }
        return result;
    }
    if (!impl->Start()) {
        result.why = {EngineProblem::Kind::StartFailed, errno, {}};
        result.problem =
            "Latency cannot be measured: the probe could not start (" + std::string(std::strerror(errno)) + ").";
        return result;
    }
    result.engine.reset(new ProbeEngine(std::move(impl)));
    return result;
}

ProbeEngine::ProbeEngine(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ProbeEngine::~ProbeEngine() = default;

void ProbeEngine::Submit(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
    if (requests.empty()) return;
    // Started here rather than at Open: Open runs before the program gives up its capabilities, and a
    // thread keeps those its creator had when it started.
    std::call_once(m_impl->threadOnce, [impl = m_impl.get()] { impl->thread = std::thread([impl] { impl->Run(); }); });
    {
        const MutexLock lock(m_impl->queueMutex);
        m_impl->queue.push_back({std::move(requests), timeoutMs, std::move(sink)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_impl->wakeFd, &one, sizeof one);
}

ProbeEngine::SocketKind ProbeEngine::Kind(IpFamily family) const {
    return family == IpFamily::V6 ? m_impl->v6.kind : m_impl->v4.kind;
}

}  // namespace tarvelin
