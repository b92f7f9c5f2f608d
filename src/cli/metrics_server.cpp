#include "cli/metrics_server.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace

MetricsServer::StartResult MetricsServer::Start(const ListenAddress& address, const ProbeMetrics& metrics) {
    sockaddr_storage storage{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (address.host.find(':') != std::string::npos) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &v6.sin6_addr);
        flags |= MHD_USE_IPv6;
    } else if (!address.host.empty()) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &v4.sin_addr);
    } else {
        // Every address of both families, as ":PORT" promises.
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        v6.sin6_addr = in6addr_any;
        flags |= MHD_USE_DUAL_STACK;
    }
    errno = 0;
    MHD_Daemon* daemon =
        MHD_start_daemon(flags, address.port, nullptr, nullptr, &Answer, const_cast<ProbeMetrics*>(&metrics),
                         MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage), MHD_OPTION_CONNECTION_LIMIT,
                         kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutS, MHD_OPTION_END);
    StartResult result;
    if (!daemon) {
        const int error = errno;
        const std::string shown = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
        result.problem = "cannot serve metrics on " + shown + ":" + std::to_string(address.port) +
                         (error ? " (" + std::string(std::strerror(error)) + ")" : std::string()) +
                         ": choose another address or port with --listen";
        return result;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    const std::uint16_t port = info ? info->port : address.port;
    result.server.reset(new MetricsServer(daemon, port));
    return result;
}

MetricsServer::~MetricsServer() {
    MHD_stop_daemon(m_daemon);
}

}  // namespace tarvelin
