#include "monitor/sampler.h"

#include "monitor/probe_host.h"

namespace tarvelin {

std::optional<int> PeriodChange(int current, int requested) {
    const int period = requested < 0 ? 0 : requested;
    if (period == current) return std::nullopt;
    return period;
}

SampleTimer::SampleTimer(Clock clock) : m_clock(std::move(clock)) {}

void SampleTimer::SetPeriod(int ms) {
    const std::optional<int> period = PeriodChange(m_period, ms);
    if (!period) return;
    m_period = *period;
    if (m_period > 0) m_nextTickAt = m_clock() + m_period;
}

std::optional<std::int64_t> SampleTimer::NextTickAt() const {
    if (m_period <= 0) return std::nullopt;
    return m_nextTickAt;
}

bool SampleTimer::TakeTick() {
    if (m_period <= 0) return false;
    const std::int64_t now = m_clock();
    if (now < m_nextTickAt) return false;
    // Missed due times collapse into this one tick; the next stays on the original phase.
    m_nextTickAt += ((now - m_nextTickAt) / m_period + 1) * m_period;
    return true;
}

void SubmitToSharedEngine(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
    if (ProbeEngine* engine = SharedProbeEngine()) {
        engine->Submit(std::move(requests), timeoutMs, std::move(sink));
        return;
    }
    std::vector<ProbeResult> refused;
    refused.reserve(requests.size());
    for (const ProbeRequest& request : requests) {
        refused.push_back({request.row, request.target, ProbeOutcome::Failed(ProbeStatus::NotPermitted)});
    }
    (*sink)(std::move(refused));
}

Sampler::Sampler(const TargetList& targets, RowInserter insertTopRow, ResultSink sink)
    : m_targets(targets), m_insertTopRow(std::move(insertTopRow)), m_sink(std::move(sink)) {
    m_engineSink = std::make_shared<const ProbeSink>([sink = m_sink](const std::vector<ProbeResult>& results) {
        for (const ProbeResult& result : results) {
            sink(SampleResult{result.row, result.target, result.outcome});
        }
    });
}

int Sampler::SampleTick() {
    // Every address is copied at once under the lists' lock; each request carries its target and row, so
    // its result finds its own cell whatever happens to the lists and the grid while it is in flight.
    auto targets = m_targets.IdsAndAddresses();
    if (targets.empty()) return 0;
    const RowSerial row = m_insertTopRow(m_now());
    std::vector<ProbeRequest> requests;
    requests.reserve(targets.size());
    std::vector<KnownHost> hosts;
    hosts.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto [id, address] = std::move(targets[i]);
        // The host is a pure function of the address: last tick's is reused while the address stays, which
        // keeps the UI thread's share of a tick small. The name itself is still looked up afresh.
        const bool same = i < m_hosts.size() && m_hosts[i].target == id && m_hosts[i].address == address;
        std::string host = same ? std::move(m_hosts[i].host) : ProbeHostName(address);
        requests.push_back({row, id, host});
        hosts.push_back({id, std::move(address), std::move(host)});
    }
    m_hosts = std::move(hosts);
    const int count = static_cast<int>(requests.size());
    m_submit(std::move(requests), kProbeTimeoutMs, m_engineSink);
    return count;
}

}  // namespace tarvelin
