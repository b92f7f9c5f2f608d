// The Linux probe engine: one thread waiting in epoll on the ICMP and ICMPv6 sockets (opened by
// probe_sockets_linux.cpp), on an eventfd that wakes it for new requests, and on c-ares's sockets for name
// lookups. What no system shapes (requests, submissions, the outbox) is in probe_engine_parts.h.
//
// Threads and locks: the engine's thread owns the sockets' reading and writing, the c-ares channel, every
// request in flight and the deadline queue. Other threads touch only the submission queue (locked by
// itself) and the stop flag. Sinks are called on the engine's thread with no lock held.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

#include <ares.h>
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "monitor/echo_clock_linux.h"
#include "monitor/icmp_packet.h"
#include "monitor/ip_address.h"
#include "monitor/probe_engine.h"
#include "monitor/probe_engine_parts.h"
#include "monitor/probe_sockets_linux.h"
#include "port/mutex.h"

namespace tarvelin {

namespace {

// A reply and, on the error queue, its request's transmit stamp each take about a kilobyte of buffer.
constexpr int kBufferBytesPerRequest = 2048;
constexpr int kLargestBufferBytes = 256 << 20;
// Messages read (replies, transmit stamps) per system call: a wake-up's worth at 1,000 targets in one.
constexpr unsigned kBatch = 64;
// Slots are added this many at a time as more requests are in flight, so a few targets cost little memory.
constexpr std::size_t kSlotChunk = 4096;
static_assert(kSequenceCount % kSlotChunk == 0);
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// A tick's sends are spread evenly over its first half second, at most fping's default 10 ms apart: 1,000
// targets leave 0.5 ms apart (2,000 packets of 36 bytes a second, 0.6 Mbit/s), 100,000 targets 5 us apart.
// A tick of at most kSmallTick targets leaves 0.5 ms apart instead, as a 1,000-target tick does, within one
// slice (below): 10 targets 10 ms apart took five wake-ups of the engine, and came to the window in five
// batches, each painted on its own. Neither its rate nor its burst is more than a 1,000-target tick's.
constexpr std::int64_t kSpreadNs = 500 * kNsPerMs;
constexpr std::int64_t kLongestGapNs = 10 * kNsPerMs;
constexpr std::int64_t kSmallTickGapNs = kNsPerMs / 2;
// The thread wakes at most once in this time while it has work ahead: each wake-up sends what falls due
// before the next, in one system call per socket, and reads what came since the last. Replies and sends
// carry the kernel's stamps, so the wait changes no round trip. A wake-up costs several probes' worth of
// CPU (a virtual machine's context switch most), so each must serve many: at 1,000 targets a tick takes
// 25 wake-ups of 40 requests (2 kB) each, where a wake-up per send cost more than fping's whole run. A
// request leaves at most this much ahead of its place in the tick.
constexpr std::int64_t kSliceNs = 20 * kNsPerMs;
constexpr std::size_t kSmallTick = kSliceNs / kSmallTickGapNs;  // 40
// Sends at most this many before reading again, so that a large tick sends in slices with the replies read
// in between.
constexpr std::size_t kSendsPerTurn = 256;
// How far behind its schedule a tick may catch up at full speed.
constexpr std::int64_t kLongestCatchUpNs = 2 * kNsPerMs;
// A kernel stamp older than this is a wall-clock jump, not a slow read.
constexpr std::int64_t kLongestStampAgeNs = 60 * kNsPerSecond;
constexpr int kLookupTimeoutMs = 2000;  // per try; c-ares's own default of 5 s would hold a target long
constexpr int kLookupTries = 2;
// Names: an answer is kept for its TTL, at most five minutes; "no such name" for ten seconds. While the
// resolver does not answer, one lookup at a time tries it, after a pause that doubles up to a minute; the
// others fail at once. At most this many lookups run at once, the others wait for a turn.
constexpr std::int64_t kLongestTtlNs = 300 * kNsPerSecond;
constexpr std::int64_t kNoSuchNameNs = 10 * kNsPerSecond;
constexpr std::int64_t kFirstPauseNs = kNsPerSecond;
constexpr std::int64_t kLongestPauseNs = 64 * kNsPerSecond;
constexpr std::size_t kMostLookups = 256;
constexpr std::size_t kMostNames = 2 * ProbeEngine::kMostInFlight;

using Kind = ProbeEngine::SocketKind;

// Our replies carry no payload and errors quote little; anything longer is not ours.
constexpr std::size_t kPacketBytes = 1280;

struct ReceiveBuffers {
    std::array<std::array<std::uint8_t, kPacketBytes>, kBatch> packets;
    // Arrival stamps in two forms and the drop count.
    std::array<std::array<char, 256>, kBatch> controls;
    std::array<mmsghdr, kBatch> messages;
    std::array<iovec, kBatch> vectors;
    std::array<sockaddr_in6, kBatch> senders;
};

// Sent requests handed back with their transmit stamps, and ICMP errors (datagram sockets).
struct ErrorBuffers {
    std::array<std::array<std::uint8_t, 256>, kBatch> data;
    std::array<std::array<char, 512>, kBatch> controls;
    std::array<mmsghdr, kBatch> messages;
    std::array<iovec, kBatch> vectors;
    std::array<sockaddr_in6, kBatch> destinations;
};

// An address's IPv4 bytes in network order (as they are stored), and its IPv6 bytes.
std::uint32_t V4Of(const IpAddress& address) {
    std::uint32_t network = 0;
    std::memcpy(&network, address.bytes.data(), 4);
    return network;
}

Ipv6Bytes V6Of(const IpAddress& address) {
    return address.bytes;
}

// The parsers give IPv4 addresses in host order and IPv6 ones as bytes; one name for both, so that the
// families share the code below.
IpAddress AddressOf(std::uint32_t hostOrder) {
    return V4Address(hostOrder);
}

IpAddress AddressOf(const Ipv6Bytes& bytes) {
    return V6Address(bytes);
}

IpAddress AddressOf(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        return V4Address(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
    }
    if (address.sa_family == AF_INET6) {
        Ipv6Bytes bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, bytes.size());
        return V6Address(bytes);
    }
    return {};
}

ProbeStatus SendErrorStatus(int error) {
    return error == EPERM || error == EACCES ? ProbeStatus::NotPermitted : ProbeStatus::SendFailed;
}

}  // namespace

struct ProbeEngine::Impl {
    using Request = TrackedRequest;
    struct InFlight {
        Request request;
        IpAddress address;
        std::int64_t sentNs = 0;            // read before sendmmsg; replaced by the kernel's stamp when that comes
        std::int64_t kernelSentRealNs = 0;  // that stamp as the kernel gave it (realtime), when it came
        std::uint64_t token = 0;
        std::uint32_t generation = 0;
        bool live = false;
        bool kernelSent = false;
    };
    // Requests of one family: lane * kSequenceCount + sequence indexes its slot.
    struct Family {
        IpFamily family = IpFamily::None;
        FamilySockets sockets;
        std::vector<InFlight> slots;  // kSlotChunk more whenever all are in flight
        std::size_t live = 0;
        std::size_t cursor = 0;
    };
    struct Deadline {
        std::int64_t atNs;
        IpFamily family;
        std::uint32_t slot;
        std::uint32_t generation;
    };
    // Deadlines in the order they fall due. Requests are sent in time order, so those of one timeout fall
    // due in the order they were added: a queue per timeout in use (one, nearly always) keeps them sorted
    // at the cost of an append, where a heap cost a sift per request.
    class Deadlines {
      public:
        bool empty() const { return m_queues.empty(); }
        // REQUIRES: !empty()
        const Deadline& top() const { return Earliest()->due.front(); }
        void pop() {
            const auto earliest = Earliest();
            earliest->due.pop_front();
            if (earliest->due.empty()) m_queues.erase(earliest);
        }
        void push(int timeoutMs, const Deadline& deadline) {
            auto queue = std::find_if(m_queues.begin(), m_queues.end(),
                                      [timeoutMs](const Queue& q) { return q.timeoutMs == timeoutMs; });
            if (queue == m_queues.end()) queue = m_queues.insert(m_queues.end(), Queue{timeoutMs, {}});
            queue->due.push_back(deadline);
        }

      private:
        struct Queue {
            int timeoutMs;
            std::deque<Deadline> due;
        };
        std::vector<Queue>::iterator Earliest() {
            return std::min_element(m_queues.begin(), m_queues.end(), [](const Queue& a, const Queue& b) {
                return a.due.front().atNs < b.due.front().atNs;
            });
        }
        std::vector<Queue>::const_iterator Earliest() const {
            return std::min_element(m_queues.begin(), m_queues.end(), [](const Queue& a, const Queue& b) {
                return a.due.front().atNs < b.due.front().atNs;
            });
        }
        std::vector<Queue> m_queues;  // none empty
    };
    // A tick's requests, each sent at its own place: startNs + its index * gapNs.
    struct Batch {
        Submission submission;
        std::vector<std::optional<IpAddress>> literals;  // each request's host, where it is an address
        std::int64_t startNs = 0;
        std::int64_t gapNs = 0;
        std::size_t next = 0;
        std::int64_t DueNs() const { return startNs + gapNs * static_cast<std::int64_t>(next); }
    };
    // What is known of a name: the address of its last answer until expiresNs, and the requests waiting for
    // the lookup under way.
    struct Name {
        std::optional<IpAddress> address;
        std::int64_t expiresNs = 0;
        bool lookingUp = false;
        bool queued = false;
        bool kept = true;  // the last answer had a TTL: looked up ahead of the requests' turns
        std::vector<Request> waiting;
    };
    struct Lookup {
        Impl* engine;
        std::string host;
    };
    // A reply or error read, kept until the error queue has given the transmit stamps it may need.
    struct Answered {
        IpFamily family;
        std::size_t lane;
        std::uint16_t sequence;
        bool hasToken;
        std::uint64_t token;
        IpAddress peer;
        ProbeOutcome outcome;
        std::int64_t arrivalNs;
        bool kernelArrival;
        std::int64_t kernelArrivalRealNs;  // the kernel's own stamp (realtime) when kernelArrival
    };
    // What a parsed reply or error (of either family) says about its request; false when it was not one.
    template <typename Event>
    static bool Read(const std::optional<Event>& event, Answered& reply, std::uint16_t& identifier) {
        if (!event) return false;
        identifier = event->identifier;
        reply.sequence = event->sequence;
        reply.hasToken = event->hasToken;
        reply.token = event->token;
        reply.peer = AddressOf(event->peer);
        if (event->kind == EchoEvent::Kind::Error) {
            reply.outcome = ProbeOutcome::Failed(ProbeStatus::Unreachable);
            reply.outcome.icmpType = event->errorType;
            reply.outcome.icmpCode = event->errorCode;
            reply.outcome.reporter = AddressOf(event->reporter);
        }
        return true;
    }
    // A request whose slot is taken, waiting for the wake-up's one send per socket.
    struct Outgoing {
        IpFamily family;
        std::uint32_t slot;
        int fd;
        std::array<std::uint8_t, kTokenRequestSize> packet;
        sockaddr_in6 target;  // a sockaddr_in for IPv4
        socklen_t targetLength;
    };

    Family v4{IpFamily::V4, {}, {}, 0, 0};
    Family v6{IpFamily::V6, {}, {}, 0, 0};
    std::uint64_t tokenSecret = RandomBits();
    std::uint64_t tokenSerial = 0;
    int epollFd = -1;
    int wakeFd = -1;
    std::once_flag threadOnce;
    std::thread thread;  // started by the first Submit, so it takes the privileges of that moment
    std::atomic<bool> stopping{false};

    SubmissionQueue submissions;

    // The engine thread's own state from here on.
    ares_channel channel = nullptr;
    std::unordered_map<int, std::uint32_t> lookupSockets;  // c-ares socket -> epoll events
    Deadlines deadlines;
    std::deque<Batch> batches;
    std::size_t unsent = 0;  // requests of the batches not yet begun
    std::unordered_map<std::string, Name> names;
    std::deque<std::string> lookupQueue;
    std::size_t lookupsOut = 0;
    std::size_t resolverFailures = 0;  // lookups in a row the resolver did not answer
    std::int64_t resolverPauseUntilNs = 0;
    std::vector<Answered> answered;
    std::vector<Outgoing> outgoing;
    std::vector<mmsghdr> outgoingMessages;
    std::vector<iovec> outgoingVectors;
    // Read into here; kept off the stack and out of every thread's static storage.
    std::unique_ptr<ReceiveBuffers> receiveBuffers = std::make_unique<ReceiveBuffers>();
    std::unique_ptr<ErrorBuffers> errorBuffers = std::make_unique<ErrorBuffers>();
    Outbox outbox;

    ~Impl();
    bool Start();
    void Run();
    Family& Of(IpFamily family) { return family == IpFamily::V6 ? v6 : v4; }
    void TakeSubmissions(std::int64_t nowNs);
    bool SendDue(std::int64_t nowNs);
    void Begin(Request request, const std::string& host, const std::optional<IpAddress>& literal);
    void Resolve(const std::string& host, Request request);
    void StartLookup(const std::string& host);
    bool MayLookUp(std::int64_t nowNs) const;
    std::optional<IpAddress> HostsFileAddress(const std::string& host);
    static void LookedUp(void* arg, int status, int timeouts, ares_addrinfo* result);
    void Send(Request request, const IpAddress& address);
    void Flush();
    void SentOne(const Outgoing& out, std::size_t bytes, std::int64_t sentNs);
    void SendFailedOne(const Outgoing& out, int error);
    std::optional<std::uint32_t> FreeSlot(Family& family);
    void Finish(const Request& request, const ProbeOutcome& outcome) { outbox.Finish(request, outcome); }
    void ReceiveAll();
    void Receive(Family& family, std::size_t laneIndex);
    void DrainErrorQueue(Family& family, std::size_t laneIndex);
    void HandleErrorMessage(Family& family, int fd, msghdr& header, const sockaddr_in6& destination,
                            std::span<const std::uint8_t> bytes, const ClockPair& now);
    std::optional<std::size_t> LaneOf(const Family& family, int fd, std::uint16_t identifier) const;
    void Answer(const Answered& reply);
    void ExpireDue(std::int64_t nowNs);
    std::int64_t WaitNs(std::int64_t nowNs);
    void SizeBuffers(std::size_t requests);
    static void LookupSocketState(void* data, ares_socket_t fd, int readable, int writable);
};

namespace {

// Epoll tags: the wake-up, a lane of either family, or a c-ares socket.
enum Tag : std::uint64_t { kWakeTag = 0, kV4Tag = 1, kV6Tag = 2, kLookupTag = 3 };

std::uint64_t Tagged(Tag tag, std::uint64_t value) {
    return std::uint64_t{tag} << 32 | value;
}

}  // namespace

ProbeEngine::Impl::~Impl() {
    if (thread.joinable()) {
        stopping.store(true, std::memory_order_relaxed);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
        thread.join();
    }
    if (channel) ares_destroy(channel);
    for (Family* family : {&v4, &v6}) CloseFamily(family->sockets);
    for (int fd : {epollFd, wakeFd}) {
        if (fd >= 0) close(fd);
    }
}

bool ProbeEngine::Impl::Start() {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0) return false;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = Tagged(kWakeTag, 0);
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) return false;
    for (Family* family : {&v4, &v6}) {
        int last = -1;
        for (std::size_t i = 0; i < family->sockets.lanes.size(); ++i) {
            const int fd = family->sockets.lanes[i].fd;
            if (fd == last) continue;  // a raw socket's further identifiers
            last = fd;
            epoll_event event{};
            event.events = EPOLLIN;  // EPOLLERR (the error queue holds something) comes with it
            event.data.u64 = Tagged(family->family == IpFamily::V4 ? kV4Tag : kV6Tag, i);
            if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) return false;
        }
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
    event.data.u64 = Tagged(kLookupTag, static_cast<std::uint32_t>(fd));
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
    bool epollNs = true;  // epoll_pwait2 (Linux 5.11) waits to the microsecond; epoll_wait to the millisecond
    std::int64_t lastWakeNs = 0;
    bool backlog = false;
    while (!stopping.load(std::memory_order_relaxed)) {
        // The sends due next were sent ahead with the last slice, so nothing but a backlog is urgent. With
        // nothing to send and nothing out there are no replies to gather, and this sleep would only be one
        // more wake-up a tick before the wait below for the next tick.
        const bool gathering = !batches.empty() || v4.live + v6.live > 0;
        if (!backlog && gathering && NowNs(CLOCK_MONOTONIC) < lastWakeNs + kSliceNs) {
            const std::int64_t untilNs = lastWakeNs + kSliceNs;
            const timespec until{static_cast<time_t>(untilNs / kNsPerSecond),
                                 static_cast<long>(untilNs % kNsPerSecond)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        }
        lastWakeNs = NowNs(CLOCK_MONOTONIC);
        const std::int64_t waitNs = backlog ? 0 : WaitNs(lastWakeNs);
        int count = -1;
        if (epollNs) {
            timespec limit{static_cast<time_t>(waitNs / kNsPerSecond), static_cast<long>(waitNs % kNsPerSecond)};
            count = epoll_pwait2(epollFd, events.data(), static_cast<int>(events.size()), waitNs < 0 ? nullptr : &limit,
                                 nullptr);
            if (count < 0 && errno == ENOSYS) {
                epollNs = false;
                continue;
            }
        } else {
            const int waitMs = waitNs < 0 ? -1 : static_cast<int>((waitNs + kNsPerMs - 1) / kNsPerMs);
            count = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), waitMs);
        }
        if (count < 0 && errno != EINTR) break;
        // Replies first, so that none waiting in a socket is taken for late by the deadlines below.
        bool lookupsReady = false;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
            const std::uint32_t ready = events[static_cast<std::size_t>(i)].events;
            const auto value = static_cast<std::uint32_t>(data);
            switch (static_cast<Tag>(data >> 32)) {
                case kV4Tag:
                    Receive(v4, value);
                    break;
                case kV6Tag:
                    Receive(v6, value);
                    break;
                case kWakeTag: {
                    std::uint64_t ignored = 0;
                    [[maybe_unused]] const auto read = ::read(wakeFd, &ignored, sizeof ignored);
                    break;
                }
                case kLookupTag: {
                    lookupsReady = true;
                    const auto fd = static_cast<int>(value);
                    const bool in = ready & (EPOLLIN | EPOLLERR | EPOLLHUP);
                    ares_process_fd(channel, in ? fd : ARES_SOCKET_BAD, (ready & EPOLLOUT) ? fd : ARES_SOCKET_BAD);
                    break;
                }
            }
        }
        // The lookups' timeouts; with none under way c-ares has nothing to do, and a wake-up skips it.
        if (!lookupsReady && lookupsOut > 0) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        ExpireDue(NowNs(CLOCK_MONOTONIC));
        TakeSubmissions(NowNs(CLOCK_MONOTONIC));
        backlog = SendDue(NowNs(CLOCK_MONOTONIC));
        Flush();
        outbox.Deliver();
    }
}

std::int64_t ProbeEngine::Impl::WaitNs(std::int64_t nowNs) {
    // Stale entries (answered since) are dropped here so that they do not shorten the wait.
    while (!deadlines.empty()) {
        const Deadline& next = deadlines.top();
        const InFlight& slot = Of(next.family).slots[next.slot];
        if (slot.live && slot.generation == next.generation) break;
        deadlines.pop();
    }
    std::int64_t waitNs = -1;
    const auto sooner = [&waitNs, nowNs](std::int64_t atNs) {
        const std::int64_t left = std::max<std::int64_t>(0, atNs - nowNs);
        waitNs = waitNs < 0 ? left : std::min(waitNs, left);
    };
    if (!deadlines.empty()) sooner(deadlines.top().atNs);
    for (const Batch& batch : batches) sooner(batch.DueNs() - kSliceNs);
    timeval limit{};
    if (lookupsOut > 0 && ares_timeout(channel, nullptr, &limit)) {
        sooner(nowNs + std::int64_t{limit.tv_sec} * kNsPerSecond + std::int64_t{limit.tv_usec} * 1000);
    }
    return waitNs;
}

void ProbeEngine::Impl::TakeSubmissions(std::int64_t nowNs) {
    std::vector<Submission> taken = submissions.Take();
    for (Submission& submission : taken) {
        const std::size_t count = submission.requests.size();
        // No time to wait means no reply can count, so nothing is sent at all.
        if (RefusedAtOnce({}, submission.timeoutMs)) {
            for (const ProbeRequest& request : submission.requests) {
                Finish(submission.Track(request), ProbeOutcome::Failed(ProbeStatus::Timeout));
            }
            continue;
        }
        // A machine too busy to send its ticks on time falls behind; past this many requests not yet sent,
        // a tick fails at once as dropped here rather than piling up without end.
        if (unsent + count > ProbeEngine::kMostInFlight) {
            ProbeOutcome dropped = ProbeOutcome::Failed(ProbeStatus::SendFailed);
            dropped.droppedHere = true;
            for (const ProbeRequest& request : submission.requests) {
                Finish(submission.Track(request), dropped);
            }
            continue;
        }
        // Names are looked up now, so that their answers are in by their turn; one the hosts file answers
        // (at once, and never kept) is read at its turn. Addresses are read once, not at every send.
        Batch batch;
        batch.literals.reserve(count);
        for (const ProbeRequest& request : submission.requests) {
            const bool refused = RefusedAtOnce(request.host, submission.timeoutMs).has_value();
            batch.literals.push_back(refused ? std::nullopt : LiteralAddress(request.host));
            if (refused || batch.literals.back()) continue;
            Name& name = names[request.host];
            if (name.kept && name.expiresNs <= nowNs && !name.lookingUp && !name.queued && MayLookUp(nowNs)) {
                StartLookup(request.host);
            }
        }
        batch.startNs = nowNs;
        batch.gapNs = count <= kSmallTick ? kSmallTickGapNs
                                          : std::min(kLongestGapNs, kSpreadNs / static_cast<std::int64_t>(count));
        batch.submission = std::move(submission);
        unsent += count;
        batches.push_back(std::move(batch));
    }
    if (!taken.empty()) SizeBuffers(unsent + v4.live + v6.live);
}

bool ProbeEngine::Impl::SendDue(std::int64_t nowNs) {
    for (std::size_t sent = 0; sent < kSendsPerTurn; ++sent) {
        std::size_t dueIndex = batches.size();
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const std::int64_t atNs = batches[i].DueNs();
            if (atNs <= nowNs + kSliceNs && (dueIndex == batches.size() || atNs < batches[dueIndex].DueNs())) {
                dueIndex = i;
            }
        }
        if (dueIndex == batches.size()) return false;
        Batch* due = &batches[dueIndex];
        // Behind its schedule (the thread was held up), a tick goes on at its own pace from here rather than
        // sending what it owes in one burst; its remaining targets move on by the delay.
        if (const std::int64_t behindNs = nowNs - due->DueNs(); behindNs > kLongestCatchUpNs) {
            due->startNs += behindNs - kLongestCatchUpNs;
        }
        const Submission& submission = due->submission;
        const std::size_t at = due->next++;
        Begin(submission.Track(submission.requests[at]), submission.requests[at].host, due->literals[at]);
        --unsent;
        if (due->next == submission.requests.size()) {
            batches.erase(batches.begin() + static_cast<std::ptrdiff_t>(dueIndex));
        }
    }
    return true;
}

void ProbeEngine::Impl::SizeBuffers(std::size_t requests) {
    // Replies are read between sends, so a buffer this large is seldom filled; where the system's limit
    // keeps it smaller, a reply it drops shows in the outcome (droppedHere) instead of as a plain timeout.
    const auto wanted = static_cast<int>(std::min<std::size_t>(requests * kBufferBytesPerRequest, kLargestBufferBytes));
    for (Family* family : {&v4, &v6}) GrowReceiveBuffers(family->sockets, wanted);
}

void ProbeEngine::Impl::Begin(Request request, const std::string& host, const std::optional<IpAddress>& literal) {
    if (const auto refused = RefusedAtOnce(host, request.timeoutMs)) {
        return Finish(request, ProbeOutcome::Failed(*refused));
    }
    if (literal) return Send(std::move(request), *literal);
    Resolve(host, std::move(request));
}

bool ProbeEngine::Impl::MayLookUp(std::int64_t nowNs) const {
    if (resolverFailures == 0) return lookupsOut < kMostLookups;
    return nowNs >= resolverPauseUntilNs && lookupsOut == 0;
}

std::optional<IpAddress> ProbeEngine::Impl::HostsFileAddress(const std::string& host) {
    for (const int family : {AF_INET, AF_INET6}) {
        hostent* entry = nullptr;
        if (ares_gethostbyname_file(channel, host.c_str(), family, &entry) != ARES_SUCCESS || !entry) continue;
        std::optional<IpAddress> address;
        if (entry->h_addr_list && entry->h_addr_list[0]) {
            if (family == AF_INET) {
                std::uint32_t network = 0;
                std::memcpy(&network, entry->h_addr_list[0], 4);
                address = V4Address(ntohl(network));
            } else {
                Ipv6Bytes bytes{};
                std::memcpy(bytes.data(), entry->h_addr_list[0], bytes.size());
                address = V6Address(bytes);
            }
        }
        ares_free_hostent(entry);
        if (address) return address;
    }
    return std::nullopt;
}

void ProbeEngine::Impl::Resolve(const std::string& host, Request request) {
    const std::int64_t nowNs = NowNs(CLOCK_MONOTONIC);
    if (names.size() > kMostNames) {
        std::erase_if(names, [nowNs](const auto& entry) {
            const Name& name = entry.second;
            return !name.lookingUp && !name.queued && name.expiresNs <= nowNs;
        });
    }
    Name& name = names[host];
    if (name.expiresNs > nowNs) {
        if (name.address) return Send(std::move(request), *name.address);
        return Finish(request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
    }
    if (name.lookingUp || name.queued) {
        name.waiting.push_back(std::move(request));
        return;
    }
    if (resolverFailures == 0 && lookupsOut >= kMostLookups) {
        name.queued = true;
        name.waiting.push_back(std::move(request));
        lookupQueue.push_back(host);
        return;
    }
    // The resolver does not answer: no query but the one that tries it again after its pause. The hosts
    // file still answers.
    if (!MayLookUp(nowNs)) {
        if (const auto address = HostsFileAddress(host)) return Send(std::move(request), *address);
        return Finish(request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
    }
    name.waiting.push_back(std::move(request));
    StartLookup(host);
}

void ProbeEngine::Impl::StartLookup(const std::string& host) {
    Name& name = names[host];
    name.lookingUp = true;
    name.queued = false;
    ++lookupsOut;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The answer's own order: IPv4 first is chosen below, and sorting would open a socket per address.
    hints.ai_flags = ARES_AI_NOSORT;
    auto* lookup = new Lookup{this, host};
    // Answers from /etc/hosts come back before this returns; others when their sockets are read.
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, &Impl::LookedUp, lookup);
}

void ProbeEngine::Impl::LookedUp(void* arg, int status, int, ares_addrinfo* result) {
    const std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
    std::optional<IpAddress> first4;
    std::optional<IpAddress> first6;
    int ttl4 = 0;
    int ttl6 = 0;
    if (status == ARES_SUCCESS && result) {
        for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
            if (node->ai_family == AF_INET && !first4 && node->ai_addrlen >= sizeof(sockaddr_in)) {
                first4 = V4Address(ntohl(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr));
                ttl4 = node->ai_ttl;
            } else if (node->ai_family == AF_INET6 && !first6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
                Ipv6Bytes bytes{};
                std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
                first6 = V6Address(bytes);
                ttl6 = node->ai_ttl;
            }
        }
    }
    if (result) ares_freeaddrinfo(result);
    // ARES_EDESTRUCTION: the engine is going; nobody waits for these requests any more.
    if (status == ARES_EDESTRUCTION) return;
    Impl& self = *lookup->engine;
    --self.lookupsOut;
    const std::int64_t nowNs = NowNs(CLOCK_MONOTONIC);
    Name& name = self.names[lookup->host];
    name.lookingUp = false;
    name.address = first4 ? first4 : first6;
    if (name.address) {
        // An answer not to be kept (the hosts file's, a TTL of 0) serves only the requests that waited for it.
        const std::int64_t ttlNs = std::int64_t{std::max(0, first4 ? ttl4 : ttl6)} * kNsPerSecond;
        name.expiresNs = nowNs + std::min(ttlNs, kLongestTtlNs);
        name.kept = ttlNs > 0;
        self.resolverFailures = 0;
    } else if (status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_SUCCESS || status == ARES_ENONAME ||
               status == ARES_EBADNAME) {
        // An answer, even "no such name", shows the resolver at work.
        name.expiresNs = nowNs + kNoSuchNameNs;
        self.resolverFailures = 0;
    } else {
        // No answer in time (or none at all): every name waits out a pause before the resolver is tried again.
        // Lookups that were under way together fail together: the pause grows once per try of the resolver.
        if (nowNs >= self.resolverPauseUntilNs) {
            const std::int64_t pauseNs =
                std::min(kLongestPauseNs, kFirstPauseNs << std::min<std::size_t>(self.resolverFailures, 6));
            ++self.resolverFailures;
            self.resolverPauseUntilNs = nowNs + pauseNs;
        }
        name.expiresNs = self.resolverPauseUntilNs;
    }
    std::vector<Request> waiting;
    waiting.swap(name.waiting);
    const std::optional<IpAddress> address = name.address;
    for (Request& request : waiting) {
        if (address) {
            self.Send(std::move(request), *address);
        } else {
            self.Finish(request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
        }
    }
    // Names that waited for a turn: looked up now, or failed at once while the resolver is paused.
    while (!self.lookupQueue.empty() && (self.resolverFailures != 0 || self.lookupsOut < kMostLookups)) {
        const std::string host = std::move(self.lookupQueue.front());
        self.lookupQueue.pop_front();
        Name& next = self.names[host];
        if (self.MayLookUp(nowNs)) {
            self.StartLookup(host);
            continue;
        }
        next.queued = false;
        std::vector<Request> failed;
        failed.swap(next.waiting);
        for (const Request& request : failed) self.Finish(request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
    }
}

std::optional<std::uint32_t> ProbeEngine::Impl::FreeSlot(Family& family) {
    if (family.live >= family.slots.size()) {
        if (family.slots.size() >= family.sockets.lanes.size() * kSequenceCount) return std::nullopt;
        family.cursor = family.slots.size();
        family.slots.resize(family.slots.size() + kSlotChunk);
    }
    // Round the slots in order, so that a slot (its identifier and sequence) is reused as late as possible.
    for (;;) {
        if (family.cursor >= family.slots.size()) family.cursor = 0;
        const std::size_t index = family.cursor++;
        if (!family.slots[index].live) return static_cast<std::uint32_t>(index);
    }
}

void ProbeEngine::Impl::Send(Request request, const IpAddress& address) {
    Family& family = Of(address.family);
    if (family.sockets.kind == Kind::None) return Finish(request, ProbeOutcome::Failed(ProbeStatus::NotPermitted));
    const auto index = FreeSlot(family);
    if (!index) return Finish(request, ProbeOutcome::Failed(ProbeStatus::SendFailed));
    const Lane& lane = family.sockets.lanes[*index / kSequenceCount];
    const auto sequence = static_cast<std::uint16_t>(*index % kSequenceCount);
    const std::uint64_t token = tokenSecret ^ (++tokenSerial * 0x9E3779B97F4A7C15u);
    Outgoing& out = outgoing.emplace_back();
    out.family = address.family;
    out.slot = *index;
    out.fd = lane.fd;
    out.target = {};
    if (address.family == IpFamily::V4) {
        auto& in = reinterpret_cast<sockaddr_in&>(out.target);
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, address.bytes.data(), 4);
        out.targetLength = sizeof in;
        out.packet = BuildEchoRequest(lane.identifier, sequence, token);
    } else {
        out.target.sin6_family = AF_INET6;
        std::memcpy(&out.target.sin6_addr, address.bytes.data(), 16);
        out.targetLength = sizeof out.target;
        out.packet = BuildEcho6Request(lane.identifier, sequence, token);
    }
    // The slot is taken now, so that no other request of this wake-up gets it; it counts from its send.
    InFlight& slot = family.slots[*index];
    slot.request = std::move(request);
    slot.address = address;
    slot.token = token;
    slot.kernelSent = false;
    slot.live = true;
    ++slot.generation;
    ++family.live;
}

void ProbeEngine::Impl::Flush() {
    if (outgoing.empty()) return;
    outgoingMessages.resize(outgoing.size());
    outgoingVectors.resize(outgoing.size());
    for (std::size_t i = 0; i < outgoing.size(); ++i) {
        Outgoing& out = outgoing[i];
        outgoingVectors[i] = {out.packet.data(), out.packet.size()};
        outgoingMessages[i] = {};
        outgoingMessages[i].msg_hdr.msg_name = &out.target;
        outgoingMessages[i].msg_hdr.msg_namelen = out.targetLength;
        outgoingMessages[i].msg_hdr.msg_iov = &outgoingVectors[i];
        outgoingMessages[i].msg_hdr.msg_iovlen = 1;
    }
    int failures = 0;
    for (std::size_t i = 0; i < outgoing.size();) {
        std::size_t end = i + 1;
        while (end < outgoing.size() && outgoing[end].fd == outgoing[i].fd) ++end;
        const std::int64_t sentNs = NowNs(CLOCK_MONOTONIC);
        const int count = sendmmsg(outgoing[i].fd, &outgoingMessages[i], static_cast<unsigned>(end - i), 0);
        if (count <= 0) {
            const int error = count < 0 ? errno : EAGAIN;
            if (error == EINTR) continue;
            // A socket fails the next send with the error an earlier request's ICMP error left pending (its
            // own outcome comes from the error queue or the reply path); that failure clears it, so one more
            // try tells a real failure of this request from it. The requests after it are sent on.
            if (++failures < 2) continue;
            SendFailedOne(outgoing[i], error);
            ++i;
            failures = 0;
            continue;
        }
        for (std::size_t j = i; j < i + static_cast<std::size_t>(count); ++j) {
            SentOne(outgoing[j], outgoingMessages[j].msg_len, sentNs);
        }
        i += static_cast<std::size_t>(count);
        failures = 0;
    }
    outgoing.clear();
}

void ProbeEngine::Impl::SentOne(const Outgoing& out, std::size_t bytes, std::int64_t sentNs) {
    if (bytes != out.packet.size()) return SendFailedOne(out, 0);
    Family& family = Of(out.family);
    InFlight& slot = family.slots[out.slot];
    slot.sentNs = sentNs;
    const std::int64_t deadline = sentNs + std::int64_t{slot.request.timeoutMs} * kNsPerMs;
    deadlines.push(slot.request.timeoutMs, {deadline, out.family, out.slot, slot.generation});
}

void ProbeEngine::Impl::SendFailedOne(const Outgoing& out, int error) {
    Family& family = Of(out.family);
    InFlight& slot = family.slots[out.slot];
    slot.live = false;
    --family.live;
    ProbeOutcome failed = ProbeOutcome::Failed(error != 0 ? SendErrorStatus(error) : ProbeStatus::SendFailed);
    // A full queue here, on raw and datagram sockets alike (both report it, see AskForReports).
    failed.droppedHere = error == ENOBUFS || error == EAGAIN;
    Finish(slot.request, failed);
    slot.request.sink.reset();
}

std::optional<std::size_t> ProbeEngine::Impl::LaneOf(const Family& family, int fd, std::uint16_t identifier) const {
    const auto& lanes = family.sockets.lanes;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i].fd == fd && lanes[i].identifier == identifier) return i;
    }
    return std::nullopt;
}

void ProbeEngine::Impl::Answer(const Answered& reply) {
    Family& family = Of(reply.family);
    const std::size_t index = reply.lane * kSequenceCount + reply.sequence;
    if (index >= family.slots.size()) return;
    InFlight& slot = family.slots[index];
    // Anything but the probed address answering this very request (a stray, a duplicate after the request
    // ended, a late reply to an earlier request that had the same identifier and sequence) is ignored. A
    // reply must give the token back; an error may quote too little of the request to hold it.
    if (!slot.live || slot.address != reply.peer) return;
    if (reply.hasToken ? reply.token != slot.token : reply.outcome.status == ProbeStatus::RoundTrip) return;
    slot.live = false;
    --family.live;
    ProbeOutcome final = reply.outcome;
    if (reply.outcome.status == ProbeStatus::RoundTrip) {
        // Both ends stamped by the kernel: their own difference. Each was carried to the monotonic clock by a
        // pair of clock readings of its own, and a thread preempted between the two readings of a pair moves
        // that end by as long, which on a busy machine made a 40 ms round trip read 39.
        const bool bothKernel = slot.kernelSent && reply.kernelArrival;
        const std::int64_t elapsedNs = std::max<std::int64_t>(
            0, bothKernel ? reply.kernelArrivalRealNs - slot.kernelSentRealNs : reply.arrivalNs - slot.sentNs);
        if (elapsedNs > std::int64_t{slot.request.timeoutMs} * kNsPerMs) {
            final = ProbeOutcome::Failed(ProbeStatus::Timeout);
        } else {
            final = ProbeOutcome::RoundTripOf(elapsedNs / 1000);
            final.kernelSendTime = slot.kernelSent;
            final.kernelReceiveTime = reply.kernelArrival;
            final.echoIdentifier = family.sockets.lanes[reply.lane].identifier;
            final.echoSequence = reply.sequence;
        }
    }
    Finish(slot.request, final);
    slot.request.sink.reset();
}

void ProbeEngine::Impl::ReceiveAll() {
    for (Family* family : {&v4, &v6}) {
        int last = -1;
        for (std::size_t i = 0; i < family->sockets.lanes.size(); ++i) {
            if (family->sockets.lanes[i].fd == last) continue;
            last = family->sockets.lanes[i].fd;
            Receive(*family, i);
        }
    }
}

void ProbeEngine::Impl::ExpireDue(std::int64_t nowNs) {
    if (deadlines.empty() || deadlines.top().atNs > nowNs) return;
    // Whatever came is read first: a reply waiting in a socket is not a timeout.
    ReceiveAll();
    while (!deadlines.empty() && deadlines.top().atNs <= nowNs) {
        const Deadline due = deadlines.top();
        deadlines.pop();
        Family& family = Of(due.family);
        InFlight& slot = family.slots[due.slot];
        if (!slot.live || slot.generation != due.generation) continue;
        slot.live = false;
        --family.live;
        ProbeOutcome outcome = ProbeOutcome::Failed(ProbeStatus::Timeout);
        outcome.droppedHere = family.sockets.lanes[due.slot / kSequenceCount].lastDropNs >= slot.sentNs;
        Finish(slot.request, outcome);
        slot.request.sink.reset();
    }
}

void ProbeEngine::Impl::Receive(Family& family, std::size_t laneIndex) {
    ReceiveBuffers& b = *receiveBuffers;
    Lane& socketLane = family.sockets.lanes[laneIndex];
    const int fd = socketLane.fd;
    const bool raw = family.sockets.kind == Kind::Raw;
    answered.clear();
    for (int failures = 0;;) {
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
        const int count = recvmmsg(fd, b.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EINTR) continue;
            // An ICMP error left pending on the socket fails one receive; its report is on the error queue
            // (datagram) or among the packets (raw).
            if (errno != EAGAIN && ++failures < 8) {
                if (!raw) DrainErrorQueue(family, laneIndex);
                continue;
            }
            break;
        }
        const ClockPair now = ReadClockPair();
        for (int i = 0; i < count; ++i) {
            msghdr& header = b.messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
                if (c->cmsg_len < CMSG_LEN(sizeof(std::uint32_t))) continue;
                std::uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                if (drops != socketLane.drops) {
                    socketLane.drops = drops;
                    // On a raw socket one count covers every identifier.
                    for (Lane& lane : family.sockets.lanes) {
                        if (lane.fd == fd) lane.lastDropNs = now.monotonicNs;
                    }
                }
            }
            if (header.msg_flags & MSG_TRUNC) continue;
            const std::span<const std::uint8_t> bytes(b.packets[i].data(), b.messages[i].msg_len);
            std::optional<std::int64_t> kernelArrival;
            std::int64_t kernelArrivalRealNs = 0;
            if (const auto stamp = KernelStamp(header)) {
                kernelArrival = StampMonotonicNs(*stamp, now, kLongestStampAgeNs);
                kernelArrivalRealNs = std::int64_t{stamp->tv_sec} * 1'000'000'000 + stamp->tv_nsec;
            }
            Answered reply{};
            reply.family = family.family;
            reply.arrivalNs = kernelArrival.value_or(now.monotonicNs);
            reply.kernelArrival = kernelArrival.has_value();
            reply.kernelArrivalRealNs = kernelArrivalRealNs;
            reply.outcome = ProbeOutcome::RoundTripOf(0);
            std::uint16_t identifier = 0;
            const IpAddress from = AddressOf(reinterpret_cast<const sockaddr&>(b.senders[i]));
            const bool ours = family.family == IpFamily::V4
                                  ? Read(raw ? ParseIpv4Datagram(bytes) : ParseIcmpMessage(bytes, ntohl(V4Of(from))),
                                         reply, identifier)
                                  : Read(ParseIcmpv6Message(bytes, V6Of(from)), reply, identifier);
            if (!ours) continue;
            const auto lane = LaneOf(family, fd, identifier);
            if (!lane) continue;
            reply.lane = *lane;
            answered.push_back(reply);
        }
        if (count < static_cast<int>(kBatch)) break;
    }
    // The transmit stamps of the requests just answered were queued before their replies came, so they are
    // all on the error queue now; read them before the round trips are taken.
    DrainErrorQueue(family, laneIndex);
    for (const Answered& reply : answered) Answer(reply);
    answered.clear();
}

void ProbeEngine::Impl::DrainErrorQueue(Family& family, std::size_t laneIndex) {
    ErrorBuffers& b = *errorBuffers;
    const int fd = family.sockets.lanes[laneIndex].fd;
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            b.vectors[i] = {b.data[i].data(), b.data[i].size()};
            b.messages[i].msg_hdr = {};
            b.messages[i].msg_hdr.msg_name = &b.destinations[i];
            b.messages[i].msg_hdr.msg_namelen = sizeof b.destinations[i];
            b.messages[i].msg_hdr.msg_iov = &b.vectors[i];
            b.messages[i].msg_hdr.msg_iovlen = 1;
            b.messages[i].msg_hdr.msg_control = b.controls[i].data();
            b.messages[i].msg_hdr.msg_controllen = b.controls[i].size();
        }
        const int count = recvmmsg(fd, b.messages.data(), kBatch, MSG_ERRQUEUE | MSG_DONTWAIT, nullptr);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        const ClockPair now = ReadClockPair();
        for (int i = 0; i < count; ++i) {
            HandleErrorMessage(family, fd, b.messages[i].msg_hdr, b.destinations[i],
                               std::span<const std::uint8_t>(b.data[i].data(), b.messages[i].msg_len), now);
        }
        if (count < static_cast<int>(kBatch)) return;
    }
}

void ProbeEngine::Impl::HandleErrorMessage(Family& family, int fd, msghdr& header, const sockaddr_in6& destination,
                                           std::span<const std::uint8_t> bytes, const ClockPair& now) {
    const bool v4Family = family.family == IpFamily::V4;
    const int level = v4Family ? SOL_IP : SOL_IPV6;
    const int type = v4Family ? IP_RECVERR : IPV6_RECVERR;
    const sock_extended_err* error = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != level || c->cmsg_type != type) continue;
        if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
        error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    }
    if (!error) return;
    if (error->ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
        // A sent request back with the moment it left: from now on its round trip starts there.
        const auto sentEcho = ParseLoopedEchoRequest(bytes);
        const auto stamp = KernelStamp(header);
        if (!sentEcho || !stamp) return;
        const auto lane = LaneOf(family, fd, sentEcho->identifier);
        if (!lane) return;
        const std::size_t index = *lane * kSequenceCount + sentEcho->sequence;
        if (index >= family.slots.size()) return;
        InFlight& slot = family.slots[index];
        if (!slot.live || slot.token != sentEcho->token || slot.kernelSent) return;
        const auto leftNs = StampMonotonicNs(*stamp, now, kLongestStampAgeNs);
        // The stamp comes after the clock read before sendto; one before it is a clock pair's error.
        if (!leftNs || *leftNs < slot.sentNs - kNsPerMs) return;
        slot.sentNs = std::max(*leftNs, slot.sentNs);
        slot.kernelSentRealNs = std::int64_t{stamp->tv_sec} * 1'000'000'000 + stamp->tv_nsec;
        slot.kernelSent = true;
        return;
    }
    // A raw socket reads ICMP errors as packets; these copies would only repeat them.
    const std::uint8_t origin = v4Family ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6;
    if (family.sockets.kind == Kind::Raw || error->ee_origin != origin) return;
    const IpAddress reporter = AddressOf(*SO_EE_OFFENDER(error));
    Answered reply{};
    reply.family = family.family;
    reply.arrivalNs = now.monotonicNs;
    const IpAddress to = AddressOf(reinterpret_cast<const sockaddr&>(destination));
    std::uint16_t identifier = 0;
    const bool ours = v4Family ? Read(ParseQuotedEchoRequest(bytes, ntohl(V4Of(to))), reply, identifier)
                               : Read(ParseQuotedEcho6Request(bytes, V6Of(to)), reply, identifier);
    if (!ours) return;
    const auto lane = LaneOf(family, fd, identifier);
    if (!lane) return;
    reply.lane = *lane;
    // The error's own type and code, and its sender, follow it in the same control message.
    reply.outcome = ProbeOutcome::Failed(ProbeStatus::Unreachable);
    reply.outcome.icmpType = error->ee_type;
    reply.outcome.icmpCode = error->ee_code;
    reply.outcome.reporter = reporter.family == family.family ? reporter : IpAddress{};
    Answer(reply);
}

ProbeEngine::OpenResult ProbeEngine::Open() {
    auto impl = std::make_unique<Impl>();
    impl->v4.sockets = OpenFamily(IpFamily::V4);
    impl->v6.sockets = OpenFamily(IpFamily::V6);
    OpenResult result;
    if (impl->v4.sockets.kind == Kind::None && impl->v6.sockets.kind == Kind::None) {
        const int datagram = impl->v4.sockets.datagramError;
        const int raw = impl->v4.sockets.rawError;
        const bool denied = (datagram == EACCES || datagram == EPERM) && (raw == EACCES || raw == EPERM);
        std::array<char, 4096> path{};
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
        const std::string program =
            length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string("/path/to/tarvelin");
        result.why.program = program;
        result.why.error = raw ? raw : datagram;
        result.why.kind = denied ? EngineProblem::Kind::NotPermitted : EngineProblem::Kind::SocketRefused;
        return result;
    }
    if (!impl->Start()) {
        result.why = {EngineProblem::Kind::StartFailed, errno, {}};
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
    m_impl->submissions.Push({std::move(requests), timeoutMs, std::move(sink)});
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_impl->wakeFd, &one, sizeof one);
}

ProbeEngine::SocketKind ProbeEngine::Kind(IpFamily family) const {
    return m_impl->Of(family).sockets.kind;
}

}  // namespace tarvelin
