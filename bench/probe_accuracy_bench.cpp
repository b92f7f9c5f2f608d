// Accuracy of the echo probe's round-trip time beside fping's, in one run against one host: probes of the
// probe and of fping take turns, each pair a few ms apart, and the figures are the mean and spread of
// (reported - fping's figure) over the pairs, with each side's mean against the host's known delay. The
// probe reports whole ms rounded down, so a difference near -0.5 ms is what rounding alone gives. Tests
// bound round trips only as tightly as a busy machine keeps; this is where closeness is measured. Run it
// through bench/probe_accuracy.sh, which makes the namespaced 40 ms host of tools/testhosts.sh.
//   TARVELIN_ACCURACY_HOST (default 198.18.0.20), TARVELIN_ACCURACY_PROBES (default 100),
//   TARVELIN_ACCURACY_DELAY_MS (the host's delay, default 40)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "monitor/echo_probe.h"

namespace {

constexpr int kTimeoutMs = 1000;

std::string Setting(const char* name, const char* fallback) {
    const char* text = std::getenv(name);
    return text && *text ? text : fallback;
}

// One fping probe of host: its round trip in ms, or nothing when it got no answer.
std::optional<double> FpingOnce(const std::string& host) {
    // -C 1 -q prints "HOST : 40.12" (or "HOST : -") to stderr; the host is a dotted address we were given.
    const std::string command = "fping -C 1 -q -t " + std::to_string(kTimeoutMs) + " " + host + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[256] = {};
    std::string text;
    while (std::fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double ms = std::strtod(text.c_str() + colon + 1, &end);
    if (end == text.c_str() + colon + 1) return std::nullopt;
    return ms;
}

struct Spread {
    double mean = 0;
    double sd = 0;
    double min = 0;
    double max = 0;
};

Spread SpreadOf(const std::vector<double>& values) {
    Spread s;
    if (values.empty()) return s;
    double sum = 0;
    for (double v : values) sum += v;
    s.mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (double v : values) squares += (v - s.mean) * (v - s.mean);
    s.sd = values.size() > 1 ? std::sqrt(squares / static_cast<double>(values.size() - 1)) : 0;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    s.min = *low;
    s.max = *high;
    return s;
}

void ProbeAccuracy(benchmark::State& state) {
    const std::string host = Setting("TARVELIN_ACCURACY_HOST", "198.18.0.20");
    const int probes = std::max(1, std::atoi(Setting("TARVELIN_ACCURACY_PROBES", "100").c_str()));
    const double delayMs = std::atof(Setting("TARVELIN_ACCURACY_DELAY_MS", "40").c_str());
    for (auto _ : state) {
        std::vector<double> ours, theirs, differences;
        int lost = 0;
        for (int i = 0; i < probes; ++i) {
            const int reported = tarvelin::PingHost(host, kTimeoutMs);
            const auto fping = FpingOnce(host);
            if (reported < 0 || !fping) {
                ++lost;
                continue;
            }
            ours.push_back(reported);
            theirs.push_back(*fping);
            differences.push_back(reported - *fping);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const Spread difference = SpreadOf(differences);
        const Spread own = SpreadOf(ours);
        const Spread fpings = SpreadOf(theirs);
        state.counters["pairs"] = static_cast<double>(differences.size());
        state.counters["lost"] = lost;
        state.counters["diff_mean_ms"] = difference.mean;
        state.counters["diff_sd_ms"] = difference.sd;
        state.counters["diff_min_ms"] = difference.min;
        state.counters["diff_max_ms"] = difference.max;
        state.counters["own_mean_ms"] = own.mean;
        state.counters["own_sd_ms"] = own.sd;
        state.counters["own_max_ms"] = own.max;
        state.counters["fping_mean_ms"] = fpings.mean;
        state.counters["fping_sd_ms"] = fpings.sd;
        state.counters["own_over_delay_ms"] = own.mean - delayMs;
        state.counters["fping_over_delay_ms"] = fpings.mean - delayMs;
    }
}

BENCHMARK(ProbeAccuracy)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
