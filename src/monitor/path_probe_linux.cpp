// PathProber on Linux: one ICMP socket per family, datagram where net.ipv4.ping_group_range allows (the
// routers' time-exceeded reports then come on the error queue, IP_RECVERR / IPV6_RECVERR), raw otherwise;
// the TTL or hop limit is set before each send. Names are looked up with c-ares in the prober's own loop.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "monitor/echo_clock_linux.h"
#include "monitor/icmp_packet.h"
#include "monitor/path_probe.h"
#include "monitor/probe_sockets_linux.h"
#include "port/mutex.h"

namespace tarvelin {

namespace {

// The tick is one second; a failed name lookup is retried after ten ticks.
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kTickNs = 1000 * kNsPerMs;
constexpr std::int64_t kLookupRetryNs = 10 * kTickNs;

using AddressKey = std::array<std::uint8_t, 17>;

// The first byte holds the family, so IPv4 and IPv6 addresses with equal leading bytes still give
// different keys.
AddressKey KeyOf(const IpAddress& address) {
    AddressKey key{};
    key[0] = static_cast<std::uint8_t>(address.family);
    std::copy(address.bytes.begin(), address.bytes.end(), key.begin() + 1);
    return key;
}

IpAddress FromSockaddr(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        // s_addr is in network order; ntohl turns it into the host-order number V4Address takes.
        // Any other family gives an address with no family.
        return V4Address(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        Ipv6Bytes bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, bytes.size());
        return V6Address(bytes);
    }
    return {};
}

// An IPv4 address fills a sockaddr_in and anything else a sockaddr_in6; the returned length is
// what sendto and ares_getnameinfo need.
socklen_t ToSockaddr(const IpAddress& address, sockaddr_storage& storage) {
    storage = {};
    if (address.family == IpFamily::V4) {
        auto& to = reinterpret_cast<sockaddr_in&>(storage);
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, address.bytes.data(), 4);
        return sizeof to;
    }
    auto& to = reinterpret_cast<sockaddr_in6&>(storage);
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, address.bytes.data(), 16);
    return sizeof to;
}

struct FamilySocket {
    int fd = -1;
    bool raw = false;
    std::uint16_t identifier = 0;  // raw: ours to tell our replies from others'; datagram: the kernel's
    // Holds the datagram attempt's errno; a failed raw attempt replaces it only when the failure
    // was not a permission error.
    int error = 0;
};

// Tries an unprivileged datagram ICMP socket first and falls back to a raw one. A failure of both
// leaves fd at -1.
FamilySocket OpenSocket(IpFamily family) {
    const bool v4 = family == IpFamily::V4;
    const int domain = v4 ? AF_INET : AF_INET6;
    const int protocol = v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    FamilySocket result;
    const int on = 1;
    result.fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (result.fd >= 0) {
        // Time-exceeded reports reach a datagram socket only through its error queue.
        setsockopt(result.fd, v4 ? SOL_IP : SOL_IPV6, v4 ? IP_RECVERR : IPV6_RECVERR, &on, sizeof on);
    } else {
        result.error = errno;
        result.fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        if (result.fd < 0) {
            if (errno != EPERM && errno != EACCES) result.error = errno;
            return result;
        }
        result.raw = true;
        // A raw socket gets its own random identifier to sort replies with, since the kernel only
        // rewrites identifiers for datagram sockets.
        result.identifier = static_cast<std::uint16_t>(RandomBits());
        // Only the messages that can be about our requests reach this socket.
        if (v4) {
            icmp_filter filter{};
            // In ICMP_FILTER a set bit blocks that type, so the inverted mask lets only these four
            // types through.
            filter.data = ~((1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) | (1u << kIcmpTimeExceeded) |
                            (1u << kIcmpParameterProblem));
            setsockopt(result.fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        } else {
            icmp6_filter filter{};
            ICMP6_FILTER_SETBLOCKALL(&filter);
            for (const int type :
                 {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
                ICMP6_FILTER_SETPASS(type, &filter);
            }
            setsockopt(result.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        }
    }
    // Asks the kernel to timestamp each received message; ArrivalMonotonicNs reads that timestamp
    // to get an arrival time.
    setsockopt(result.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return result;
}

// What came back for one of our requests, whichever socket and queue it came through.
struct Answer {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // Set when the parsed message carried our token; Take compares the token only then.
    bool hasToken = false;
    std::uint64_t token = 0;
    IpAddress from;  // who answered: the target (a reply) or the router that reported
    bool reply = false;
    std::int64_t arrivalNs = 0;
};

}  // namespace

// Everything from watches down belongs to the prober thread alone. Add, Remove and the destructor
// reach the thread only through the queue fields and the wake eventfd.
struct PathProber::Impl {
    struct Probe {
        std::uint64_t watch = 0;
        // Ties the probe to the OpenRow with the same serial in its watch.
        std::uint32_t rowSerial = 0;
        int hop = 0;
        std::uint64_t token = 0;
        std::int64_t sentNs = 0;
        std::int64_t deadlineNs = 0;
        IpFamily family = IpFamily::None;
    };
    struct OpenRow {
        std::uint32_t serial = 0;
        PathRow row;
        PathTick tick{0, kMostPathHops};
        std::int64_t startNs = 0;
        std::int64_t spacingNs = 0;
        // Probes sent and neither answered nor expired; FinishRows waits for this to reach zero.
        int outstanding = 0;
        // Send grows this as hops go out, so a row's sent hops are always 1..n with none missing.
        std::vector<HopResult> results;  // by hop - 1
    };
    struct Watch {
        std::uint64_t id = 0;
        std::string host;
        int cap = kMostPathHops;
        std::optional<IpAddress> address;
        bool lookingUp = false;
        bool lookupFailed = false;
        std::int64_t nextLookupNs = 0;
        std::int64_t nextTickNs = 0;
        // Raised by each tick that opens a row, so serials tell apart the rows a watch has open at
        // once.
        std::uint32_t serial = 0;
        PathReach reach;
        PathJudge judge;
        // Oldest first; rows leave only from the front, which keeps rows delivered in tick order.
        std::deque<OpenRow> rows;
        // Keys whose name this watch's name sink has already been given, so each name is told once
        // per watch.
        std::set<AddressKey> namesTold;
    };

    FamilySocket v4;
    FamilySocket v6;
    int wakeFd = -1;
    ares_channel channel = nullptr;
    std::thread thread;
    std::once_flag threadOnce;
    std::uint64_t tokenSalt = RandomBits();
    // Random starting values keep the sequence and token from being the same from one run of the
    // process to the next.
    std::uint16_t nextSequence = static_cast<std::uint16_t>(RandomBits());

    // Handed over by Add and Remove; the sinks are called under sinkMutex so that Remove can promise none
    // runs after it returns.
    Mutex queueMutex;
    std::vector<Watch> added GUARDED_BY(queueMutex);
    std::vector<std::uint64_t> removed GUARDED_BY(queueMutex);
    bool stopping GUARDED_BY(queueMutex) = false;
    std::uint64_t nextWatch GUARDED_BY(queueMutex) = 1;
    Mutex sinkMutex;
    std::map<std::uint64_t, Sinks> sinks GUARDED_BY(sinkMutex);

    // The thread's own.
    std::map<std::uint64_t, Watch> watches;
    // Sequence numbers are shared by all watches and both families, so a sequence is unique across
    // everything in flight.
    std::unordered_map<std::uint16_t, Probe> inFlight;       // by sequence
    // A missing key means never asked; nullopt means the reverse lookup is running; a string,
    // possibly empty, is the finished answer.
    std::map<AddressKey, std::optional<std::string>> names;  // nothing while the lookup runs

    ~Impl();
    bool Start();
    void Run();
    bool TakeQueue();
    void Tick(Watch& watch, std::int64_t nowNs);
    void SendDue(Watch& watch, std::int64_t nowNs);
    void Send(Watch& watch, OpenRow& row, int hop, std::int64_t nowNs);
    void ExpireDue(std::int64_t nowNs);
    void FinishRows(Watch& watch);
    void Deliver(Watch& watch, PathRow row);
    void TellName(Watch& watch, const IpAddress& address);
    std::int64_t WaitNs(std::int64_t nowNs);
    void Receive(FamilySocket& socket, IpFamily family);
    void DrainErrors(FamilySocket& socket, IpFamily family);
    void Take(const Answer& answer);
    void LookUp(Watch& watch, std::int64_t nowNs);
    static void LookedUp(void* arg, int status, int timeouts, ares_addrinfo* result);
    static void NameFound(void* arg, int status, int timeouts, char* node, char* service);
};

namespace {

// Allocated for each c-ares request and freed in its callback. It holds the watch id rather than a
// pointer, so a watch removed meanwhile is just not found.
struct LookupContext {
    PathProber::Impl* impl;
    std::uint64_t watch;
};

struct NameContext {
    PathProber::Impl* impl;
    IpAddress address;
};

}  // namespace

PathProber::Impl::~Impl() {
    {
        const MutexLock lock(queueMutex);
        // Setting stopping under the lock makes the next TakeQueue return false, which ends Run.
        stopping = true;
    }
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        // The eventfd write wakes a poll that could otherwise sleep up to a second.
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }
    // The thread must have stopped before the channel and sockets it uses go away. ares_destroy
    // then runs pending callbacks with ARES_EDESTRUCTION, which return before touching the Impl.
    if (thread.joinable()) thread.join();
    if (channel) ares_destroy(channel);
    for (const int fd : {v4.fd, v6.fd, wakeFd}) {
        if (fd >= 0) close(fd);
    }
}

bool PathProber::Impl::Start() {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return false;
    static std::once_flag libraryOnce;
    // ares_library_init is process-wide, so it runs once however many probers start.
    std::call_once(libraryOnce, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options options{};
    // Each DNS query waits 2000 ms and is tried twice.
    options.timeout = 2000;
    options.tries = 2;
    return ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) == ARES_SUCCESS;
}

bool PathProber::Impl::TakeQueue() {
    std::vector<Watch> newWatches;
    std::vector<std::uint64_t> gone;
    {
        const MutexLock lock(queueMutex);
        if (stopping) return false;
        // Swapping out the pending lists keeps queueMutex held only for the swap, not while the
        // watches are moved in.
        newWatches.swap(added);
        gone.swap(removed);
    }
    for (Watch& watch : newWatches) watches.emplace(watch.id, std::move(watch));
    for (const std::uint64_t id : gone) {
        watches.erase(id);
        // Dropping the removed watch's in-flight probes makes any late answers to them find no
        // sequence in Take and be ignored.
        std::erase_if(inFlight, [id](const auto& entry) { return entry.second.watch == id; });
    }
    return true;
}

void PathProber::Impl::Run() {
    std::vector<pollfd> fds;
    while (TakeQueue()) {
        std::int64_t nowNs = NowNs(CLOCK_MONOTONIC);
        for (auto& [id, watch] : watches) {
            // Tick runs before SendDue, so hop 1 of a new row goes out in the same pass, its slot
            // being startNs itself.
            if (nowNs >= watch.nextTickNs) Tick(watch, nowNs);
            SendDue(watch, nowNs);
        }
        // Expiring before FinishRows lets a row whose last probes just timed out be delivered in
        // this same pass.
        ExpireDue(nowNs);
        for (auto& [id, watch] : watches) FinishRows(watch);

        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        if (v4.fd >= 0) fds.push_back({v4.fd, POLLIN, 0});
        if (v6.fd >= 0) fds.push_back({v6.fd, POLLIN, 0});
        // Entries before this index are the wake fd and ICMP sockets; from here on they are the
        // c-ares sockets.
        const std::size_t lookupFirst = fds.size();
        std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> lookupSockets{};
        const int bits = ares_getsock(channel, lookupSockets.data(), ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                                    (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
            if (events) fds.push_back({lookupSockets[static_cast<std::size_t>(i)], events, 0});
        }
        const std::int64_t waitNs = WaitNs(NowNs(CLOCK_MONOTONIC));
        // Rounds up so poll never wakes before the due time and spins; 0.3 ms waits 1 ms.
        const int waitMs = static_cast<int>((waitNs + kNsPerMs - 1) / kNsPerMs);
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0 && errno != EINTR) break;
        // On a timeout or an interrupted poll, c-ares still gets to handle its own timeouts before
        // the loop goes round again.
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        if (fds[0].revents) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter; otherwise it would stay readable and poll would
            // return at once forever.
            [[maybe_unused]] const auto got = read(wakeFd, &count, sizeof count);
        }
        for (std::size_t i = 1; i < lookupFirst; ++i) {
            if (!fds[i].revents) continue;
            FamilySocket& socket = fds[i].fd == v4.fd ? v4 : v6;
            const IpFamily family = fds[i].fd == v4.fd ? IpFamily::V4 : IpFamily::V6;
            Receive(socket, family);
            // A datagram socket gets routers' time-exceeded reports on its error queue, which poll
            // flags with POLLERR, so that queue is drained too.
            if (!socket.raw) DrainErrors(socket, family);
        }
        bool lookupReady = false;
        for (std::size_t i = lookupFirst; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            lookupReady = true;
            const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD,
                            (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // c-ares is also called when none of its sockets was ready, so its query timeouts still
        // fire.
        if (!lookupReady) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
}

// Time until the next thing due, at most one tick: a watch's next tick, a row's next send slot, an
// in-flight deadline or a c-ares timeout.
std::int64_t PathProber::Impl::WaitNs(std::int64_t nowNs) {
    std::int64_t until = nowNs + kTickNs;
    for (const auto& [id, watch] : watches) {
        until = std::min(until, watch.nextTickNs);
        for (const OpenRow& row : watch.rows) {
            if (const auto next = row.tick.NextHop()) {
                until = std::min(until, row.startNs + (*next - 1) * row.spacingNs);
            }
        }
    }
    for (const auto& [sequence, probe] : inFlight) until = std::min(until, probe.deadlineNs);
    // ares_timeout gives back most itself, unfilled buffer and all, while no lookup is waiting.
    timeval buffer{};
    timeval most{1, 0};
    if (const timeval* limit = ares_timeout(channel, &most, &buffer)) {
        // Converts the timeval to nanoseconds, seconds and microseconds apart.
        until = std::min(until, nowNs + std::int64_t{limit->tv_sec} * 1'000'000'000 + limit->tv_usec * 1000);
    }
    return std::max<std::int64_t>(0, until - nowNs);
}

void PathProber::Impl::LookUp(Watch& watch, std::int64_t nowNs) {
    if (watch.lookingUp || nowNs < watch.nextLookupNs) return;
    // A literal address needs no lookup and is taken as it is.
    if (const auto literal = LiteralAddress(watch.host)) {
        watch.address = literal;
        return;
    }
    watch.lookingUp = true;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    // The context is freed by LookedUp; lookingUp keeps a second query from starting while this
    // one runs.
    ares_getaddrinfo(channel, watch.host.c_str(), nullptr, &hints, &Impl::LookedUp, new LookupContext{this, watch.id});
}

void PathProber::Impl::LookedUp(void* arg, int status, int, ares_addrinfo* result) {
    const std::unique_ptr<LookupContext> context(static_cast<LookupContext*>(arg));
    std::optional<IpAddress> first4;
    std::optional<IpAddress> first6;
    if (status == ARES_SUCCESS && result) {
        for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
            const IpAddress address = FromSockaddr(node->ai_addr);
            if (address.family == IpFamily::V4 && !first4) first4 = address;
            if (address.family == IpFamily::V6 && !first6) first6 = address;
        }
    }
    if (result) ares_freeaddrinfo(result);
    // During destruction the Impl is being torn down, so nothing in it is touched.
    if (status == ARES_EDESTRUCTION) return;
    const auto found = context->impl->watches.find(context->watch);
    if (found == context->impl->watches.end()) return;
    Watch& watch = found->second;
    watch.lookingUp = false;
    // The first IPv4 address is preferred; IPv6 is used only when the name has no IPv4 one.
    watch.address = first4 ? first4 : first6;
    watch.lookupFailed = !watch.address;
    // Until the retry time, Tick delivers a NameNotFound row every second.
    if (watch.lookupFailed) watch.nextLookupNs = NowNs(CLOCK_MONOTONIC) + kLookupRetryNs;
}

void PathProber::Impl::Tick(Watch& watch, std::int64_t nowNs) {
    // One tick a second, on the watch's own beat; a thread that fell behind skips what it missed.
    watch.nextTickNs =
        watch.nextTickNs == 0 || nowNs - watch.nextTickNs >= kTickNs ? nowNs + kTickNs : watch.nextTickNs + kTickNs;
    if (!watch.address) LookUp(watch, nowNs);
    PathRow row;
    row.timeMs = NowNs(CLOCK_REALTIME) / kNsPerMs;
    if (!watch.address) {
        // No row is delivered while the first lookup is still running.
        if (!watch.lookupFailed) return;  // the first answer is still to come
        row.failure = ProbeStatus::NameNotFound;
        Deliver(watch, std::move(row));
        return;
    }
    row.target = *watch.address;
    FamilySocket& socket = row.target.family == IpFamily::V4 ? v4 : v6;
    if (socket.fd < 0) {
        row.failure = ProbeStatus::NotPermitted;
        Deliver(watch, std::move(row));
        return;
    }
    OpenRow open;
    open.serial = ++watch.serial;
    open.row = std::move(row);
    open.tick = PathTick(watch.reach.LastReachedHop(), watch.cap);
    open.startNs = nowNs;
    // Spreads the planned hops over half a second: 10 hops give 50 ms spacing, and hop n goes out
    // at startNs + (n − 1) × 50 ms.
    open.spacingNs = std::int64_t{kPathSendSpreadMs} * kNsPerMs / open.tick.Planned();
    watch.rows.push_back(std::move(open));
}

void PathProber::Impl::SendDue(Watch& watch, std::int64_t nowNs) {
    for (OpenRow& row : watch.rows) {
        while (const auto hop = row.tick.NextHop()) {
            // Several hops can go out in one call when the thread woke late.
            if (nowNs < row.startNs + (*hop - 1) * row.spacingNs) break;
            Send(watch, row, *hop, nowNs);
        }
    }
}

void PathProber::Impl::Send(Watch& watch, OpenRow& row, int hop, std::int64_t nowNs) {
    // The hop counts as sent before sendto, so a failed send still moves the tick on. The failure
    // is kept in the hop's result and never put in flight, so the row does not wait for it.
    row.tick.Sent(hop);
    if (row.results.size() < static_cast<std::size_t>(hop)) row.results.resize(static_cast<std::size_t>(hop));
    HopResult& result = row.results[static_cast<std::size_t>(hop - 1)];
    result.hop = hop;
    const bool v4Family = row.row.target.family == IpFamily::V4;
    FamilySocket& socket = v4Family ? v4 : v6;
    // A sequence number still in flight (a slow path with thousands of hops out) is not taken again.
    std::uint16_t sequence = nextSequence++;
    while (inFlight.contains(sequence)) sequence = nextSequence++;
    // Mixes the salt with the watch id, row serial and hop, so an answer quoting a reused sequence
    // but another probe's token is rejected in Take.
    const std::uint64_t token = tokenSalt ^ (std::uint64_t{watch.id} << 40) ^ (std::uint64_t{row.serial} << 8) ^
                                static_cast<std::uint64_t>(hop);
    const auto packet = v4Family ? BuildEchoRequest(socket.identifier, sequence, token)
                                 : BuildEcho6Request(socket.identifier, sequence, token);
    const int ttl = hop;
    if (v4Family) {
        // The TTL is a socket option, so it is set just before each send; this one thread sends
        // probes one at a time.
        setsockopt(socket.fd, SOL_IP, IP_TTL, &ttl, sizeof ttl);
    } else {
        setsockopt(socket.fd, SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    }
    sockaddr_storage to{};
    const socklen_t length = ToSockaddr(row.row.target, to);
    const std::int64_t sentNs = NowNs(CLOCK_MONOTONIC);
    if (sendto(socket.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), length) < 0) {
        result.outcome = ProbeOutcome::Failed(errno == EPERM || errno == EACCES ? ProbeStatus::NotPermitted
                                                                                : ProbeStatus::SendFailed);
        return;
    }
    inFlight[sequence] = {watch.id,
                          row.serial,
                          hop,
                          token,
                          sentNs,
                          nowNs + std::int64_t{kPathTimeoutMs} * kNsPerMs,
                          row.row.target.family};
    ++row.outstanding;
}

void PathProber::Impl::ExpireDue(std::int64_t nowNs) {
    for (auto it = inFlight.begin(); it != inFlight.end();) {
        if (it->second.deadlineNs > nowNs) {
            ++it;
            continue;
        }
        // An expired probe leaves its hop's result at the default Timeout outcome and only lowers
        // its row's outstanding count.
        const auto watch = watches.find(it->second.watch);
        if (watch != watches.end()) {
            for (OpenRow& row : watch->second.rows) {
                if (row.serial == it->second.rowSerial) --row.outstanding;
            }
        }
        it = inFlight.erase(it);
    }
}

void PathProber::Impl::Take(const Answer& answer) {
    const auto found = inFlight.find(answer.sequence);
    if (found == inFlight.end()) return;
    const Probe& probe = found->second;
    // Answers without a token are matched on sequence alone.
    if (answer.hasToken && answer.token != probe.token) return;
    const auto watch = watches.find(probe.watch);
    if (watch != watches.end()) {
        for (OpenRow& row : watch->second.rows) {
            if (row.serial != probe.rowSerial) continue;
            HopResult& result = row.results[static_cast<std::size_t>(probe.hop - 1)];
            // Arrival and send times are monotonic nanoseconds, so the difference divided by 1000
            // gives microseconds.
            result.outcome = ProbeOutcome::RoundTripOf((answer.arrivalNs - probe.sentNs) / 1000);
            result.address = answer.from;
            // An answer from the target itself stops the tick from sending hops beyond this one.
            row.tick.Answered(probe.hop, answer.from == row.row.target);
            --row.outstanding;
        }
    }
    inFlight.erase(found);
}

void PathProber::Impl::FinishRows(Watch& watch) {
    while (!watch.rows.empty()) {
        OpenRow& open = watch.rows.front();
        // Only the front row is finished, so a later row that completed first waits behind it.
        if (open.tick.NextHop() || open.outstanding > 0) return;
        PathRow row = std::move(open.row);
        for (HopResult& result : open.results) {
            row.hops.push_back(result);
            if (result.outcome.status == ProbeStatus::RoundTrip && result.address == row.target) {
                row.reached = true;
                break;  // probes sent beyond the target before its answer came say nothing more
            }
        }
        watch.rows.pop_front();
        // Judge and Record see the row after it is cut at the target, and before it is handed to
        // the sink.
        watch.judge.Judge(row);
        watch.reach.Record(row);
        for (const HopResult& result : row.hops) {
            // Every answering hop's address is passed on for a reverse lookup or a name.
            if (result.address.family != IpFamily::None) TellName(watch, result.address);
        }
        Deliver(watch, std::move(row));
    }
}

void PathProber::Impl::Deliver(Watch& watch, PathRow row) {
    // Sinks run under sinkMutex, which Remove takes to erase them, so none can run after Remove
    // returns.
    const MutexLock lock(sinkMutex);
    const auto found = sinks.find(watch.id);
    if (found != sinks.end() && found->second.row) found->second.row(std::move(row));
}

void PathProber::Impl::TellName(Watch& watch, const IpAddress& address) {
    const AddressKey key = KeyOf(address);
    const auto known = names.find(key);
    // The first sight of an address only starts its reverse lookup; the name is told once
    // NameFound stores it.
    if (known == names.end()) {
        names.emplace(key, std::nullopt);
        sockaddr_storage storage{};
        const socklen_t length = ToSockaddr(address, storage);
        ares_getnameinfo(channel, reinterpret_cast<sockaddr*>(&storage), length, ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD,
                         &Impl::NameFound, new NameContext{this, address});
        return;
    }
    // Nothing is told while the lookup runs or when this watch already has the name.
    if (!known->second || watch.namesTold.contains(key)) return;
    watch.namesTold.insert(key);
    const MutexLock lock(sinkMutex);
    const auto found = sinks.find(watch.id);
    if (found != sinks.end() && found->second.name) found->second.name(address, *known->second);
}

void PathProber::Impl::NameFound(void* arg, int status, int, char* node, char*) {
    const std::unique_ptr<NameContext> context(static_cast<NameContext*>(arg));
    if (status == ARES_EDESTRUCTION) return;
    Impl& impl = *context->impl;
    // Looked up once: a failed lookup is kept as no name.
    impl.names[KeyOf(context->address)] = status == ARES_SUCCESS && node ? std::string(node) : std::string();
    // Every current watch is then offered the name, each told once.
    for (auto& [id, watch] : impl.watches) impl.TellName(watch, context->address);
}

void PathProber::Impl::Receive(FamilySocket& socket, IpFamily family) {
    std::array<std::uint8_t, 1500> buffer{};
    std::array<char, 256> control{};
    // Reads until the non-blocking socket is empty, so one poll wakeup drains every queued
    // message.
    for (;;) {
        sockaddr_storage from{};
        iovec vector{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        const ssize_t got = recvmsg(socket.fd, &header, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const std::int64_t arrivalNs = ArrivalMonotonicNs(header, ReadClockPair());
        const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(got));
        Answer answer;
        answer.arrivalNs = arrivalNs;
        if (family == IpFamily::V4) {
            const auto event =
                socket.raw ? ParseIpv4Datagram(bytes)
                           : ParseIcmpMessage(bytes, ntohl(reinterpret_cast<sockaddr_in&>(from).sin_addr.s_addr));
            if (!event) continue;
            answer.reply = event->kind == EchoEvent::Kind::Reply;
            // A reply names the target as the answerer; an error report names the router that sent
            // it.
            answer.from = answer.reply ? V4Address(event->peer) : V4Address(event->reporter);
            answer.identifier = event->identifier;
            answer.sequence = event->sequence;
            answer.hasToken = event->hasToken;
            answer.token = event->token;
        } else {
            Ipv6Bytes source{};
            std::memcpy(source.data(), &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, source.size());
            const auto event = ParseIcmpv6Message(bytes, source);
            if (!event) continue;
            answer.reply = event->kind == EchoEvent::Kind::Reply;
            answer.from = answer.reply ? V6Address(event->peer) : V6Address(event->reporter);
            answer.identifier = event->identifier;
            answer.sequence = event->sequence;
            answer.hasToken = event->hasToken;
            answer.token = event->token;
        }
        // A raw socket sees every program's ICMP; the kernel has already sorted a datagram socket's.
        if (socket.raw && answer.identifier != socket.identifier) continue;
        Take(answer);
    }
}

// Reads the error queue of a datagram socket. Each entry holds our own request as quoted back, and
// the reporting router is the offender address in the attached extended error.
void PathProber::Impl::DrainErrors(FamilySocket& socket, IpFamily family) {
    const bool v4Family = family == IpFamily::V4;
    std::array<std::uint8_t, 256> buffer{};
    std::array<char, 512> control{};
    for (;;) {
        sockaddr_storage destination{};
        iovec vector{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_name = &destination;
        header.msg_namelen = sizeof destination;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        const ssize_t got = recvmsg(socket.fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const std::int64_t arrivalNs = ArrivalMonotonicNs(header, ReadClockPair());
        const sock_extended_err* error = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != (v4Family ? SOL_IP : SOL_IPV6)) continue;
            if (c->cmsg_type != (v4Family ? IP_RECVERR : IPV6_RECVERR)) continue;
            if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
            // If several matching control messages come, the last one is used.
            error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        }
        // Errors not raised by an ICMP message, such as local ones, are skipped.
        if (!error || error->ee_origin != (v4Family ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6)) continue;
        const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(got));
        Answer answer;
        answer.arrivalNs = arrivalNs;
        answer.from = FromSockaddr(reinterpret_cast<const sockaddr*>(SO_EE_OFFENDER(error)));
        if (v4Family) {
            // The identifier is left at zero; only raw sockets compare it, and this path serves
            // datagram sockets.
            const auto event = ParseQuotedEchoRequest(bytes, 0);
            if (!event) continue;
            answer.sequence = event->sequence;
            answer.hasToken = event->hasToken;
            answer.token = event->token;
        } else {
            const auto event = ParseQuotedEcho6Request(bytes, Ipv6Bytes{});
            if (!event) continue;
            answer.sequence = event->sequence;
            answer.hasToken = event->hasToken;
            answer.token = event->token;
        }
        Take(answer);
    }
}

PathProber::OpenResult PathProber::Open() {
    auto impl = std::make_unique<Impl>();
    impl->v4 = OpenSocket(IpFamily::V4);
    impl->v6 = OpenSocket(IpFamily::V6);
    OpenResult result;
    // Fails only when neither family could be opened. The message then follows the IPv4 attempt:
    // permission failures get guidance, anything else the system's text.
    if (impl->v4.fd < 0 && impl->v6.fd < 0) {
        const int error = impl->v4.error;
        result.problem = error == 0 || error == EPERM || error == EACCES
                             ? "The path cannot be followed: this user may not send ICMP echo requests. Give the "
                               "program the right with \"sudo setcap cap_net_raw+ep\" on it, or add one of the "
                               "user's groups to net.ipv4.ping_group_range (sysctl), then start it again."
                             : "The path cannot be followed: the system refused to open an ICMP socket (" +
                                   std::string(std::strerror(error)) + ").";
        return result;
    }
    if (!impl->Start()) {
        result.problem = "The path cannot be followed: the prober could not start (" +
                         std::string(std::strerror(errno ? errno : EINVAL)) + ").";
        return result;
    }
    result.prober.reset(new PathProber(std::move(impl)));
    return result;
}

PathProber::PathProber(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PathProber::~PathProber() = default;

std::uint64_t PathProber::Add(std::string host, int cap, Sinks sinks) {
    // Started at the first watch rather than at Open, which runs before the program gives up its rights.
    std::call_once(m_impl->threadOnce, [impl = m_impl.get()] { impl->thread = std::thread([impl] { impl->Run(); }); });
    std::uint64_t id = 0;
    {
        const MutexLock lock(m_impl->queueMutex);
        id = m_impl->nextWatch++;
        Impl::Watch watch;
        watch.id = id;
        watch.host = std::move(host);
        // The cap is clamped to 1..kMostPathHops, as PathTick also does.
        watch.cap = std::clamp(cap, 1, kMostPathHops);
        m_impl->added.push_back(std::move(watch));
    }
    {
        const MutexLock lock(m_impl->sinkMutex);
        m_impl->sinks[id] = std::move(sinks);
    }
    const std::uint64_t one = 1;
    // Wakes the thread so the new watch is taken and ticked without waiting out the current poll.
    [[maybe_unused]] const auto written = write(m_impl->wakeFd, &one, sizeof one);
    return id;
}

void PathProber::Remove(std::uint64_t watch) {
    {
        const MutexLock lock(m_impl->sinkMutex);
        // Sinks go first, under sinkMutex; the watch itself is dropped later, when the thread
        // takes the queue.
        m_impl->sinks.erase(watch);
    }
    {
        const MutexLock lock(m_impl->queueMutex);
        m_impl->removed.push_back(watch);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_impl->wakeFd, &one, sizeof one);
}

bool PathProber::UsesRawSockets(IpFamily family) const {
    const FamilySocket& socket = family == IpFamily::V4 ? m_impl->v4 : m_impl->v6;
    // A family whose socket never opened counts as not raw.
    return socket.fd >= 0 && socket.raw;
}

PathProber* SharedPathProber() {
    // Never destroyed, as the engine: the process may end with paths still followed.
    static PathProber* const shared = PathProber::Open().prober.release();
    return shared;
}

}  // namespace tarvelin
