#include "cli/metrics_server.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvelin {
namespace {

constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr unsigned kConnectionLimit = 64;
constexpr unsigned kConnectionTimeoutS = 10;

MHD_Result Reply(MHD_Connection* connection, unsigned status, std::string_view contentType, const std::string& body) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(contentType).c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Answer(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void**) {
    const auto& metrics = *static_cast<const ProbeMetrics*>(context);
    const std::string_view path(url);
    const std::string_view verb(method);
    // A request body is never wanted here; drop whatever arrives.
    *uploadSize = 0;
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "Use GET.\n");
    }
    if (path == "/metrics") return Reply(connection, MHD_HTTP_OK, kMetricsContentType, metrics.Render());
    if (path == "/-/healthy") return Reply(connection, MHD_HTTP_OK, "text/plain; charset=utf-8", "Healthy.\n");
    return Reply(connection, MHD_HTTP_NOT_FOUND, "text/plain; charset=utf-8",
                 "Not found: the metrics are at /metrics, the health check at /-/healthy.\n");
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

MetricsServer::StartResult MetricsServer::Start(ListenSocket socket, const ProbeMetrics& metrics) {
    const std::uint16_t port = socket.Port();
    const int fd = socket.Release();
    MHD_Daemon* daemon =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr, &Answer,
                         const_cast<ProbeMetrics*>(&metrics), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
                         kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutS, MHD_OPTION_END);
    StartResult result;
    if (!daemon) {
        close(fd);
        result.problem = "cannot start the metrics server on port " + std::to_string(port);
        return result;
    }
    result.server.reset(new MetricsServer(daemon, port));
    return result;
}

MetricsServer::~MetricsServer() {
    MHD_stop_daemon(m_daemon);
}

}  // namespace tarvelin
