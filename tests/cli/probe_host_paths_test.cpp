// The window and tarvelin-probe probe the same host for the same address: each case of the shared table
// goes through the window's sampling cycle (its tick, with the engine replaced at its seam to see the host
// it is handed) and through the prober's (its loop, with the engine replaced likewise, and the host its
// metrics label and summary name). The fault caught: the prober cut IPv6 literals at their first colon.
#include <gtest/gtest.h>

#include "../support/probe_host_cases.h"
#include "cli/prober_run.h"
#include "monitor/sampler.h"
#include "monitor/targets.h"

namespace tarvelin {
namespace {

std::vector<std::string> WindowHosts(const std::vector<std::string>& addresses) {
    TargetList targets;
    for (const std::string& address : addresses) targets.AppendTarget(address, address);
    std::vector<std::string> hosts(addresses.size());
    Sampler sampler(
        targets, [](const DateTime&) { return RowSerial{1}; }, [](const SampleResult&) {});
    // The engine's seam sees the tick's requests in the targets' order (request.target is the sampler's own
    // identity of the target, not its place).
    sampler.SetSubmit([&](std::vector<ProbeRequest> requests, int, std::shared_ptr<const ProbeSink> sink) {
        std::vector<ProbeResult> results;
        std::size_t place = 0;
        for (const ProbeRequest& request : requests) {
            hosts.at(place++) = request.host;
            results.push_back({request.row, request.target, ProbeOutcome::RoundTripOf(100)});
        }
        (*sink)(results);
    });
    sampler.SampleTick();
    return hosts;
}

std::vector<std::string> ProberHosts(const std::vector<std::string>& addresses) {
    ProberRunSettings settings;
    for (const std::string& address : addresses) settings.targets.push_back({address, address});
    settings.count = 1;
    settings.out = std::fopen("/dev/null", "w");
    settings.err = settings.out;
    std::vector<std::string> hosts(addresses.size());
    RunProber(settings, [&](std::vector<ProbeRequest> requests, int, std::shared_ptr<const ProbeSink> sink) {
        std::vector<ProbeResult> results;
        for (const ProbeRequest& request : requests) {
            hosts[request.target] = request.host;
            results.push_back({request.row, request.target, ProbeOutcome::RoundTripOf(100)});
        }
        (*sink)(results);
    });
    std::fclose(settings.out);
    return hosts;
}

TEST(ProbedHostTest, EachAddress_SameHostInWindowAndProber) {
    std::vector<std::string> addresses;
    for (const testing::ProbeHostCase& c : testing::kProbeHostCases) addresses.push_back(c.address);
    const std::vector<std::string> window = WindowHosts(addresses);
    const std::vector<std::string> prober = ProberHosts(addresses);
    ASSERT_EQ(window.size(), addresses.size());
    ASSERT_EQ(prober.size(), addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const testing::ProbeHostCase& c = testing::kProbeHostCases[i];
        EXPECT_EQ(window[i], c.host) << "window, address " << c.address;
        EXPECT_EQ(prober[i], c.host) << "prober, address " << c.address;
        EXPECT_EQ(ProbeHostOf(c.address), c.host) << "metrics label, address " << c.address;
    }
}

}  // namespace
}  // namespace tarvelin
