#include "cli/metrics_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/metrics_pages.h"

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
constexpr unsigned kConnectionLimit = 64;
// Prometheus keeps one connection per scrape target; a few spare ones cover a second server behind the
// same address or a person with curl.
constexpr unsigned kConnectionsPerAddress = 8;
// libmicrohttpd's own timeout counts from the last byte that moved, so a client sending a byte now and
// then keeps it from firing; the deadlines below count from the start of each request.
constexpr unsigned kIdleTimeoutS = 10;
constexpr auto kHeaderDeadline = std::chrono::seconds(10);
constexpr auto kAnswerDeadline = std::chrono::seconds(60);
// At ten thousand targets a page is 15 to 30 MB, by the length of the titles: three stay well inside the
// service's memory limit (256 MB).
constexpr std::size_t kMaxPages = 3;

MHD_Result Queue(MHD_Connection* connection, unsigned status, std::string_view contentType, MHD_Response* response) {
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(contentType).c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body) {
    return Queue(connection, status, kTextContentType,
                 MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
}

// Called by libmicrohttpd when the answer that sent the page is gone.
void ReleasePage(void* holder) {
    const std::unique_ptr<MetricsPages::Page> owned(static_cast<MetricsPages::Page*>(holder));
}

// An answer that sends the shared page without copying it and holds it until sent.
MHD_Result ReplyPage(MHD_Connection* connection, MetricsPages::Page page) {
    auto holder = std::make_unique<MetricsPages::Page>(std::move(page));
    const std::string& text = **holder;
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        text.size(), const_cast<char*>(text.data()), &ReleasePage, holder.get());
    // From here the response owns the holder, and ReleasePage ends it.
    if (response) static_cast<void>(holder.release());
    return Queue(connection, MHD_HTTP_OK, kMetricsContentType, response);
}

std::string ShownAddress(const ListenAddress& address) {
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}

}  // namespace

ListenSocket::OpenResult ListenSocket::Open(const ListenAddress& address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(sockaddr_in6);
    int family = AF_INET6;
    if (!address.host.empty() && address.host.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = family = AF_INET;
        v4.sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        if (address.host.empty()) {
            v6.sin6_addr = in6addr_any;
        } else {
            inet_pton(AF_INET6, address.host.c_str(), &v6.sin6_addr);
        }
    }
    OpenResult result;
    const auto fail = [&](int fd) {
        const int error = errno;
        if (fd >= 0) close(fd);
        result.problem = "cannot serve metrics on " + ShownAddress(address) + " (" + std::strerror(error) +
                         "): choose another address or port with --listen";
        return std::move(result);
    };
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd);
    const int on = 1;
    // A restarted prober must not wait for the last run's connections to leave TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
        // ":PORT" means both families; an IPv6 address means that address only.
        const int v6Only = address.host.empty() ? 0 : 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, SOMAXCONN) != 0) return fail(fd);
    length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return fail(fd);
    const std::uint16_t port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                                       : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
    result.socket.emplace(ListenSocket(fd, port));
    return result;
}

ListenSocket::~ListenSocket() {
    if (m_fd >= 0) close(m_fd);
}

// Everything below the owner's thread: the daemon, the thread that drives it, and the state that only that
// thread touches (callbacks run there; after it has ended, the owner's MHD_stop_daemon runs them).
struct MetricsServer::Impl {
    // One request on one connection: until its header is in, then until its answer is sent.
    struct Exchange {
        int fd = -1;
        bool answering = false;
        bool cut = false;
        Clock::time_point deadline;
    };

    explicit Impl(const ProbeMetrics& metrics) : pages([&metrics] { return metrics.Render(); }, kMaxPages) {}
    ~Impl() {
        if (wakeFd >= 0) close(wakeFd);
    }

    static void NotifyConnection(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code);
    static void NotifyCompleted(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode);
    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char*, size_t* uploadSize, void**);
    void Run();
    // Closes, by shutting its socket down, every connection past its deadline; the time until the next one.
    std::optional<Clock::duration> CutOverdue(Clock::time_point now);

    MHD_Daemon* daemon = nullptr;  // stopped by the owner, after the thread has ended
    int wakeFd = -1;               // written once by the owner to end the thread
    std::thread thread;
    MetricsPages pages;
    std::unordered_map<MHD_Connection*, Exchange> exchanges;
};

void MetricsServer::Impl::NotifyConnection(void* self, MHD_Connection* connection, void**,
                                           MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<Impl*>(self);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        impl.exchanges.erase(connection);
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    impl.exchanges[connection] = {info ? info->connect_fd : -1, false, false, Clock::now() + kHeaderDeadline};
}

void MetricsServer::Impl::NotifyCompleted(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    auto& impl = *static_cast<Impl*>(self);
    const auto found = impl.exchanges.find(connection);
    if (found == impl.exchanges.end()) return;
    // A kept-alive connection waits for its next request under the header's deadline again.
    found->second.answering = false;
    found->second.deadline = Clock::now() + kHeaderDeadline;
}

MHD_Result MetricsServer::Impl::Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                                       const char*, const char*, size_t* uploadSize, void**) {
    auto& impl = *static_cast<Impl*>(self);
    const Clock::time_point now = Clock::now();
    if (const auto found = impl.exchanges.find(connection); found != impl.exchanges.end() && !found->second.answering) {
        found->second.answering = true;
        found->second.deadline = now + kAnswerDeadline;
    }
    const std::string_view path(url);
    const std::string_view verb(method);
    // A request body is never wanted here; drop whatever arrives.
    *uploadSize = 0;
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Use GET.\n");
    }
    if (path == "/metrics") return ReplyPage(connection, impl.pages.PageAt(now));
    if (path == "/-/healthy") return Reply(connection, MHD_HTTP_OK, "Healthy.\n");
    return Reply(connection, MHD_HTTP_NOT_FOUND,
                 "Not found: the metrics are at /metrics, the health check at /-/healthy.\n");
}

std::optional<Clock::duration> MetricsServer::Impl::CutOverdue(Clock::time_point now) {
    std::optional<Clock::duration> next;
    for (auto& [connection, exchange] : exchanges) {
        if (exchange.cut) continue;
        if (exchange.deadline <= now) {
            // libmicrohttpd has no call to close one connection; a shut-down socket reads as closed by the
            // client, and the connection is then closed and forgotten on the next run. The socket stays
            // open until then, so the descriptor cannot be another connection's yet.
            if (exchange.fd >= 0) shutdown(exchange.fd, SHUT_RDWR);
            exchange.cut = true;
            continue;
        }
        if (!next || exchange.deadline - now < *next) next = exchange.deadline - now;
    }
    return next;
}

void MetricsServer::Impl::Run() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epollFd = info ? info->epoll_fd : -1;
    for (;;) {
        const std::optional<Clock::duration> untilDeadline = CutOverdue(Clock::now());
        MHD_UNSIGNED_LONG_LONG mhdMs = 0;
        long long waitMs = MHD_get_timeout(daemon, &mhdMs) == MHD_YES ? static_cast<long long>(mhdMs) : -1;
        if (untilDeadline) {
            // Rounded up, so that the wake-up finds the deadline passed.
            const long long deadlineMs = std::chrono::ceil<std::chrono::milliseconds>(*untilDeadline).count();
            waitMs = waitMs < 0 ? deadlineMs : std::min(waitMs, deadlineMs);
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {epollFd, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::min<long long>(waitMs, 60'000)));
        if (fds[0].revents) return;
        MHD_run(daemon);
    }
}

MetricsServer::MetricsServer(std::unique_ptr<Impl> impl, std::uint16_t port) : m_impl(std::move(impl)), m_port(port) {}

MetricsServer::StartResult MetricsServer::Start(ListenSocket socket, const ProbeMetrics& metrics) {
    const std::uint16_t port = socket.Port();
    const int fd = socket.Release();
    StartResult result;
    const auto fail = [&](std::string problem) {
        result.problem = std::move(problem);
        return std::move(result);
    };
    // The thread drains the listening socket until it would block.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        close(fd);
        return fail("cannot start the metrics server on port " + std::to_string(port));
    }
    auto impl = std::make_unique<Impl>(metrics);
    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd >= 0) {
        impl->daemon = MHD_start_daemon(
            MHD_USE_EPOLL, 0, nullptr, nullptr, &Impl::Answer, impl.get(), MHD_OPTION_LISTEN_SOCKET, fd,
            MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress,
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS, MHD_OPTION_NOTIFY_CONNECTION, &Impl::NotifyConnection,
            impl.get(), MHD_OPTION_NOTIFY_COMPLETED, &Impl::NotifyCompleted, impl.get(), MHD_OPTION_END);
    }
    if (!impl->daemon) {
        close(fd);
        return fail("cannot start the metrics server on port " + std::to_string(port));
    }
    try {
        impl->thread = std::thread([raw = impl.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        MHD_stop_daemon(impl->daemon);
        return fail("cannot start the metrics server's thread");
    }
    result.server.reset(new MetricsServer(std::move(impl), port));
    return result;
}

MetricsServer::~MetricsServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_impl->wakeFd, &one, sizeof one);
    m_impl->thread.join();
    MHD_stop_daemon(m_impl->daemon);
}

}  // namespace tarvelin
