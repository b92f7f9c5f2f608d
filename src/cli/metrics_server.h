// The HTTP side of tarvelin-probe's metrics: libmicrohttpd, driven by a thread of the server's own, serves
// /metrics from a ProbeMetrics and /-/healthy. Start and destruction belong to one thread; requests are
// answered on the server's thread and only read the metrics' atomics, so a scrape never waits on probing.
// One client cannot shut the others out or take the memory of the process: each address may hold a few
// connections only, a request header must arrive whole within a deadline and its answer within another,
// and every scrape shares one page (see MetricsPages).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cli/probe_metrics.h"
#include "cli/prober_options.h"

namespace tarvelin {

// A bound, listening TCP socket, owned: made while the process may still bind any port, handed to the
// server after privileges are dropped.
class ListenSocket {
  public:
    struct OpenResult;
    // Port 0 takes any free port (see Port()).
    static OpenResult Open(const ListenAddress& address);

    ListenSocket(ListenSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_port(other.m_port) {}
    ListenSocket& operator=(ListenSocket&&) = delete;
    ~ListenSocket();

    std::uint16_t Port() const { return m_port; }
    int Release() { return std::exchange(m_fd, -1); }

  private:
    ListenSocket(int fd, std::uint16_t port) : m_fd(fd), m_port(port) {}
    int m_fd;
    std::uint16_t m_port;
};

struct ListenSocket::OpenResult {
    std::optional<ListenSocket> socket;
    std::string problem;  // one line when socket is empty
};

class MetricsServer {
  public:
    struct StartResult {
        std::unique_ptr<MetricsServer> server;
        std::string problem;  // one line when server is empty
    };

    // Serves on the socket from now on; metrics must outlive the server.
    static StartResult Start(ListenSocket socket, const ProbeMetrics& metrics);

    ~MetricsServer();  // stops the server and closes its connections
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    std::uint16_t Port() const { return m_port; }

  private:
    struct Impl;
    MetricsServer(std::unique_ptr<Impl> impl, std::uint16_t port);
    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port;
};

}  // namespace tarvelin
