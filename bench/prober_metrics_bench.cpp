// Cost of one Prometheus scrape of tarvelin-probe: rendering the exposition for N targets, and a whole
// scrape over HTTP on loopback (the server's thread included, through process CPU time), with every
// target's counters and histogram filled as after a day of probing. Scrapes share a page rendered at most
// once a second, so back-to-back scrapes over HTTP mostly measure sending it.
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/metrics_server.h"
#include "cli/probe_metrics.h"

namespace {

using namespace tarvelin;

std::unique_ptr<ProbeMetrics> FilledMetrics(int targets) {
    std::vector<MetricsTarget> list;
    for (int i = 0; i < targets; ++i) {
        list.push_back({"Target " + std::to_string(i),
                        "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250)});
    }
    auto metrics = std::make_unique<ProbeMetrics>(std::move(list));
    for (int i = 0; i < targets; ++i) {
        for (int second = 0; second < 86'400; second += 97) {
            metrics->CountSent(static_cast<std::size_t>(i));
            metrics->CountOutcome(static_cast<std::size_t>(i), ProbeOutcome::RoundTripOf(20 + second % 40'000));
        }
    }
    return metrics;
}

void BM_RenderMetrics(benchmark::State& state) {
    const auto metrics = FilledMetrics(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = metrics->Render();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["us_per_target"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderMetrics)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One GET of /metrics with "Connection: close", read to the end: only the bytes are counted, nothing
// is parsed.
std::size_t Scrape(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t received = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) received += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return received;
}

void BM_ScrapeOverHttp(benchmark::State& state) {
    const auto metrics = FilledMetrics(static_cast<int>(state.range(0)));
    ListenSocket::OpenResult listening = ListenSocket::Open({"127.0.0.1", 0});
    if (!listening.socket) {
        state.SkipWithError(listening.problem.c_str());
        return;
    }
    MetricsServer::StartResult started = MetricsServer::Start(std::move(*listening.socket), *metrics);
    if (!started.server) {
        state.SkipWithError(started.problem.c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) bytes = Scrape(started.server->Port());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeOverHttp)->Arg(1000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
