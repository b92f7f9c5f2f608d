// The HTTP side of tarvelin-probe's metrics: libmicrohttpd on its own thread serves /metrics from a
// ProbeMetrics and /-/healthy. Start and destruction belong to one thread; requests are answered on the
// server's thread and only read the metrics' atomics, so a scrape never waits on probing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/probe_metrics.h"
#include "cli/prober_options.h"

struct MHD_Daemon;

namespace tarvelin {

class MetricsServer {
  public:
    struct StartResult {
        std::unique_ptr<MetricsServer> server;
        std::string problem;  // one line when server is empty
    };

    // metrics must outlive the server. Port 0 takes any free port (see Port()).
    static StartResult Start(const ListenAddress& address, const ProbeMetrics& metrics);

    ~MetricsServer();  // stops the server; a scrape in progress is finished first
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    std::uint16_t Port() const { return m_port; }

  private:
    MetricsServer(MHD_Daemon* daemon, std::uint16_t port) : m_daemon(daemon), m_port(port) {}
    MHD_Daemon* m_daemon;  // owned: MHD_stop_daemon in the destructor
    std::uint16_t m_port;
};

}  // namespace tarvelin
