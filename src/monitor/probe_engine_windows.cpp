// The Windows probe engine: the system's ICMP echo service (IcmpSendEcho2 and Icmp6SendEcho2, which need no
// privilege and match replies and enforce each timeout themselves) driven from one thread. The engine's
// thread issues every request with an APC as its completion, and waits alertably on one event, so each
// outcome is handled on that thread. Names go to the system resolver asynchronously (GetAddrInfoExW with a
// completion routine, run on a thread of the system's); its answer is queued back to the engine's thread.
// The service reports round trips in whole milliseconds only.
//
// Threads and locks: the engine's thread owns the ICMP handles' requests and the outbox; the mailbox's
// mutex guards the submissions and the finished lookups, which other threads add to.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

// The Windows headers build on each other in this order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <ipexport.h>
// clang-format on

#include "monitor/ip_address.h"
#include "monitor/probe_engine.h"
#include "monitor/probe_engine_parts.h"
#include "port/mutex.h"

namespace tarvelin {

namespace {

// Room for one reply (ICMP_ECHO_REPLY or its IPv6 form), an ICMP error's quote and the status block.
constexpr DWORD kReplyBytes = 256;
constexpr std::uint8_t kIcmpUnreachable = 3;
constexpr std::uint8_t kIcmpTimeExceeded = 11;
constexpr std::uint8_t kIcmpParameterProblem = 12;
constexpr std::uint8_t kIcmpv6Unreachable = 1;
constexpr std::uint8_t kIcmpv6TimeExceeded = 3;
constexpr std::uint8_t kIcmpv6ParameterProblem = 4;

// The IPv6 reply as the service lays it out (its address structure is packed): address at 6, status at
// 26, round trip at 30.
constexpr std::size_t kReply6AddressAt = 6;
constexpr std::size_t kReply6StatusAt = 26;
constexpr std::size_t kReply6RoundTripAt = 30;

using Request = TrackedRequest;

struct Resolved {
    Request request;
    std::optional<IpAddress> address;
};

// What other threads hand to the engine's thread. Shared with lookups in flight, which may finish after
// the engine has gone.
struct Mailbox {
    Mailbox() : wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Mailbox() {
        if (wake) CloseHandle(wake);
    }
    void Wake() const { SetEvent(wake); }

    const HANDLE wake;
    SubmissionQueue submissions;
    Mutex mutex;
    std::vector<Resolved> resolved GUARDED_BY(mutex);
};

struct Lookup {
    OVERLAPPED overlapped{};  // first: the completion routine finds the lookup from it
    PADDRINFOEXW answer = nullptr;
    HANDLE cancel = nullptr;
    std::shared_ptr<Mailbox> mailbox;
    Request request;
};

std::optional<IpAddress> FirstAddress(const ADDRINFOEXW* answer) {
    std::optional<IpAddress> first6;
    // MinGW declares ai_next with a differently spelled structure tag of the same layout.
    for (const ADDRINFOEXW* node = answer; node; node = reinterpret_cast<const ADDRINFOEXW*>(node->ai_next)) {
        if (node->ai_family == AF_INET && node->ai_addrlen >= sizeof(sockaddr_in)) {
            IpAddress address;
            address.family = IpFamily::V4;
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr, 4);
            return address;  // IPv4 first whenever the name has it
        }
        if (node->ai_family == AF_INET6 && !first6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
            IpAddress address;
            address.family = IpFamily::V6;
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
            first6 = address;
        }
    }
    return first6;
}

void CALLBACK LookedUp(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
    std::unique_ptr<Lookup> lookup(reinterpret_cast<Lookup*>(overlapped));
    std::optional<IpAddress> address;
    if (error == NO_ERROR && lookup->answer) address = FirstAddress(lookup->answer);
    if (lookup->answer) FreeAddrInfoExW(lookup->answer);
    const std::shared_ptr<Mailbox> mailbox = lookup->mailbox;
    {
        const MutexLock lock(mailbox->mutex);
        mailbox->resolved.push_back({std::move(lookup->request), address});
    }
    mailbox->Wake();
}

std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// What a reply's status means for the probe; type and code are the ICMP error's where the status names one.
ProbeOutcome OutcomeOfStatus(ULONG status, ULONG roundTripMs, IpFamily family, const IpAddress& from) {
    const bool v4 = family == IpFamily::V4;
    const auto unreachable = [&](std::uint8_t type, std::uint8_t code) {
        ProbeOutcome outcome = ProbeOutcome::Failed(ProbeStatus::Unreachable);
        outcome.icmpType = type;
        outcome.icmpCode = code;
        outcome.reporter = from;
        return outcome;
    };
    switch (status) {
        case IP_SUCCESS:
            return ProbeOutcome::RoundTripOf(std::int64_t{roundTripMs} * 1000);
        case IP_REQ_TIMED_OUT:
            return ProbeOutcome::Failed(ProbeStatus::Timeout);
        case IP_DEST_NET_UNREACHABLE:  // IPv6: no route
            return v4 ? unreachable(kIcmpUnreachable, 0) : unreachable(kIcmpv6Unreachable, 0);
        case IP_DEST_HOST_UNREACHABLE:  // IPv6: address unreachable
            return v4 ? unreachable(kIcmpUnreachable, 1) : unreachable(kIcmpv6Unreachable, 3);
        case IP_DEST_PROT_UNREACHABLE:  // IPv6: administratively prohibited
            return v4 ? unreachable(kIcmpUnreachable, 2) : unreachable(kIcmpv6Unreachable, 1);
        case IP_DEST_PORT_UNREACHABLE:
            return v4 ? unreachable(kIcmpUnreachable, 3) : unreachable(kIcmpv6Unreachable, 4);
        case IP_TTL_EXPIRED_TRANSIT:
            return unreachable(v4 ? kIcmpTimeExceeded : kIcmpv6TimeExceeded, 0);
        case IP_PARAM_PROBLEM:
            return unreachable(v4 ? kIcmpParameterProblem : kIcmpv6ParameterProblem, 0);
        case IP_DEST_UNREACHABLE:
            return unreachable(v4 ? kIcmpUnreachable : kIcmpv6Unreachable, 0);
        default:
            return ProbeOutcome::Failed(ProbeStatus::SendFailed);
    }
}

}  // namespace

struct ProbeEngine::Impl {
    struct Echo {
        Impl* engine;
        Request request;
        IpAddress address;
        std::array<std::uint8_t, kReplyBytes> reply{};
    };

    HANDLE icmp4 = INVALID_HANDLE_VALUE;
    HANDLE icmp6 = INVALID_HANDLE_VALUE;
    bool winsock = false;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    std::once_flag threadOnce;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // The engine thread's own state.
    Outbox outbox;

    ~Impl() {
        if (thread.joinable()) {
            stopping.store(true, std::memory_order_relaxed);
            mailbox->Wake();
            thread.join();
        }
        // Echoes still pending are left to the system with their buffers: freeing them could race with
        // the service writing a late reply. Closing the handles ends them.
        if (icmp4 != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp4);
        if (icmp6 != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp6);
    }

    void Run() {
        while (!stopping.load(std::memory_order_relaxed)) {
            // Alertable: the echoes' completions run here, on this thread.
            WaitForSingleObjectEx(mailbox->wake, INFINITE, TRUE);
            const std::vector<Submission> submissions = mailbox->submissions.Take();
            std::vector<Resolved> resolved;
            {
                const MutexLock lock(mailbox->mutex);
                resolved.swap(mailbox->resolved);
            }
            for (Resolved& done : resolved) {
                if (done.address) {
                    Send(std::move(done.request), *done.address);
                } else {
                    Finish(done.request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
                }
            }
            for (const Submission& submission : submissions) {
                for (const ProbeRequest& request : submission.requests) Begin(submission.Track(request), request.host);
            }
            outbox.Deliver();
        }
    }

    void Begin(Request request, const std::string& host) {
        if (const auto refused = RefusedAtOnce(host, request.timeoutMs)) {
            return Finish(request, ProbeOutcome::Failed(*refused));
        }
        if (const auto literal = LiteralAddress(host)) return Send(std::move(request), *literal);
        LookUp(host, std::move(request));
    }

    void LookUp(const std::string& host, Request request) {
        auto lookup = std::make_unique<Lookup>();
        lookup->mailbox = mailbox;
        lookup->request = std::move(request);
        ADDRINFOEXW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        const std::wstring name = Wide(host);
        Lookup* pending = lookup.get();
        const INT started = GetAddrInfoExW(name.c_str(), nullptr, NS_DNS, nullptr, &hints, &pending->answer, nullptr,
                                           &pending->overlapped, reinterpret_cast<void*>(&LookedUp), &pending->cancel);
        if (started == WSA_IO_PENDING) {
            lookup.release();  // the completion routine owns it now
            return;
        }
        std::optional<IpAddress> address;
        if (started == NO_ERROR && pending->answer) address = FirstAddress(pending->answer);
        if (pending->answer) FreeAddrInfoExW(pending->answer);
        if (address) return Send(std::move(lookup->request), *address);
        Finish(lookup->request, ProbeOutcome::Failed(ProbeStatus::NameNotFound));
    }

    static VOID NTAPI Completed(PVOID context, PVOID, ULONG) {
        std::unique_ptr<Echo> echo(static_cast<Echo*>(context));
        echo->engine->Answer(*echo);
    }

    // The headers type the completion as FARPROC; the service calls it as an APC routine.
    static FARPROC ApcRoutine() { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Completed)); }

    void Send(Request request, const IpAddress& address) {
        const bool v4 = address.family == IpFamily::V4;
        const HANDLE handle = v4 ? icmp4 : icmp6;
        if (handle == INVALID_HANDLE_VALUE) return Finish(request, ProbeOutcome::Failed(ProbeStatus::NotPermitted));
        auto echo = std::make_unique<Echo>();
        echo->engine = this;
        echo->request = std::move(request);
        echo->address = address;
        const DWORD timeout = static_cast<DWORD>(echo->request.timeoutMs);
        char none = 0;  // the request carries no payload
        DWORD result = 0;
        if (v4) {
            IPAddr destination = 0;
            std::memcpy(&destination, address.bytes.data(), 4);
            result = IcmpSendEcho2(handle, nullptr, ApcRoutine(), echo.get(), destination, &none, 0, nullptr,
                                   echo->reply.data(), kReplyBytes, timeout);
        } else {
            sockaddr_in6 source{};
            source.sin6_family = AF_INET6;
            sockaddr_in6 destination{};
            destination.sin6_family = AF_INET6;
            std::memcpy(&destination.sin6_addr, address.bytes.data(), 16);
            result = Icmp6SendEcho2(handle, nullptr, ApcRoutine(), echo.get(), &source, &destination, &none, 0, nullptr,
                                    echo->reply.data(), kReplyBytes, timeout);
        }
        const DWORD error = GetLastError();
        if (result == 0 && error != ERROR_IO_PENDING) {
            const ProbeStatus status =
                error == ERROR_ACCESS_DENIED ? ProbeStatus::NotPermitted : ProbeStatus::SendFailed;
            return Finish(echo->request, ProbeOutcome::Failed(status));
        }
        echo.release();  // Completed owns it now
    }

    void Answer(Echo& echo) {
        const bool v4 = echo.address.family == IpFamily::V4;
        const DWORD count =
            v4 ? IcmpParseReplies(echo.reply.data(), kReplyBytes) : Icmp6ParseReplies(echo.reply.data(), kReplyBytes);
        const DWORD parseError = count == 0 ? GetLastError() : IP_SUCCESS;
        IpAddress from;
        ULONG status = 0;
        ULONG roundTrip = 0;
        if (v4) {
            ICMP_ECHO_REPLY reply{};
            std::memcpy(&reply, echo.reply.data(), sizeof reply);
            from.family = IpFamily::V4;
            std::memcpy(from.bytes.data(), &reply.Address, 4);
            status = reply.Status;
            roundTrip = reply.RoundTripTime;
        } else {
            from.family = IpFamily::V6;
            std::memcpy(from.bytes.data(), echo.reply.data() + kReply6AddressAt, 16);
            std::memcpy(&status, echo.reply.data() + kReply6StatusAt, sizeof status);
            std::memcpy(&roundTrip, echo.reply.data() + kReply6RoundTripAt, sizeof roundTrip);
        }
        // An ICMP error or a timeout parses as no reply at all: the status in the buffer, or else the parse's
        // error, says which, and the buffer's address is the router or host that sent the error.
        if (count == 0) {
            if (status == IP_SUCCESS) status = parseError;
            if (status == IP_SUCCESS) status = IP_GENERAL_FAILURE;
        }
        ProbeOutcome outcome = OutcomeOfStatus(status, roundTrip, echo.address.family, from);
        // An error that nobody sent is the local stack refusing the send (no route here, for instance).
        if (outcome.status == ProbeStatus::Unreachable && from.bytes == IpAddress{}.bytes) {
            outcome = ProbeOutcome::Failed(ProbeStatus::SendFailed);
        }
        // Only the probed address answering counts as a round trip.
        if (outcome.status == ProbeStatus::RoundTrip && from != echo.address) {
            outcome = ProbeOutcome::Failed(ProbeStatus::Timeout);
        }
        if (outcome.status == ProbeStatus::RoundTrip &&
            outcome.roundTripUs > std::int64_t{echo.request.timeoutMs} * 1000) {
            outcome = ProbeOutcome::Failed(ProbeStatus::Timeout);
        }
        Finish(echo.request, outcome);
    }

    void Finish(const Request& request, const ProbeOutcome& outcome) { outbox.Finish(request, outcome); }
};

ProbeEngine::OpenResult ProbeEngine::Open() {
    OpenResult result;
    auto impl = std::make_unique<Impl>();
    WSADATA data{};
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
        result.why = {EngineProblem::Kind::StartFailed, error, {}};
        return result;
    }
    impl->winsock = true;
    impl->icmp4 = IcmpCreateFile();
    impl->icmp6 = Icmp6CreateFile();
    if ((impl->icmp4 == INVALID_HANDLE_VALUE && impl->icmp6 == INVALID_HANDLE_VALUE) || !impl->mailbox->wake) {
        result.why = {EngineProblem::Kind::SocketRefused, static_cast<int>(GetLastError()), {}};
        return result;
    }
    result.engine.reset(new ProbeEngine(std::move(impl)));
    return result;
}

ProbeEngine::ProbeEngine(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ProbeEngine::~ProbeEngine() = default;

void ProbeEngine::Submit(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
    if (requests.empty()) return;
    std::call_once(m_impl->threadOnce, [impl = m_impl.get()] { impl->thread = std::thread([impl] { impl->Run(); }); });
    m_impl->mailbox->submissions.Push({std::move(requests), timeoutMs, std::move(sink)});
    m_impl->mailbox->Wake();
}

ProbeEngine::SocketKind ProbeEngine::Kind(IpFamily family) const {
    const HANDLE handle = family == IpFamily::V6 ? m_impl->icmp6 : m_impl->icmp4;
    // The service needs no privilege; it stands where the datagram socket does elsewhere.
    return handle == INVALID_HANDLE_VALUE ? SocketKind::None : SocketKind::Datagram;
}

}  // namespace tarvelin
