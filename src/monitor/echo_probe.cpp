// PingHost over the process's shared probe engine, on every platform: one request, and the calling thread waits for its
// outcome. Many callers at once cost no more than their requests: the engine's one thread serves them all.
#include "monitor/echo_probe.h"

#include <future>
#include <memory>
#include <string>

#include "monitor/probe_engine.h"

namespace tarvelin {

namespace {

constexpr int kDefaultTimeoutMs = 10000;

}  // namespace

int PingHost(std::string_view host, std::optional<int> timeoutMs) {
    ProbeEngine* engine = SharedProbeEngine();
    if (!engine) return -1;
    const int timeout = timeoutMs.value_or(kDefaultTimeoutMs);
    // No time to wait means no reply can count, so nothing is sent at all.
    if (timeout <= 0) return -1;
    auto answer = std::make_shared<std::promise<ProbeOutcome>>();
    std::future<ProbeOutcome> outcome = answer->get_future();
    auto sink = std::make_shared<const ProbeSink>(
        [answer](std::vector<ProbeResult> results) { answer->set_value(results.front().outcome); });
    std::vector<ProbeRequest> request(1);
    request[0].host = std::string(host);
    engine->Submit(std::move(request), timeout, std::move(sink));
    return outcome.get().Ms();
}

std::optional<std::string> EchoUnavailableReason() {
    return SharedProbeEngineProblem();
}

}  // namespace tarvelin
