// Accuracy of the echo probe's round-trip time beside fping's, in one run against one host: probes of the
// probe and of fping take turns, each pair a few ms apart, and the figures are the mean and spread of
// (reported - fping's figure) over the pairs, with each side's mean against the host's known delay. The
// probe reports whole ms rounded down, so a difference near -0.5 ms is what rounding alone gives. Tests
// bound round trips only as tightly as a busy machine keeps; this is where closeness is measured. Run it
// through bench/probe_accuracy.sh, which makes the namespaced 40 ms host of tools/testhosts.sh.
//   TARVELIN_ACCURACY_HOST (default 198.18.0.20), TARVELIN_ACCURACY_PROBES (default 100),
//   TARVELIN_ACCURACY_DELAY_MS (the host's delay, default 40)
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "monitor/echo_probe.h"
#include "monitor/probe_engine.h"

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

// Against the truth rather than fping: the responder holds each request for an exact time and prints the
// hold its kernel stamped (arrival to departure), one line per reply in the order it sent them; the truth
// of a round trip is that hold plus the link's floor, the least (round trip - hold) of all the engine's
// probes of a run (every target of every tick). The kernel-stamped round trip to the host beside it that
// the kernel answers at once is given for comparison (echo_host_us). Every tick probes TARVELIN_ACCURACY_TARGETS
// (1,000) targets of the responder's host, as the window does, and the first and the last target's errors are kept;
// fping and ping then probe the host TARVELIN_ACCURACY_PROBES times each, judged against the same truth.
//   TARVELIN_ACCURACY_HOLDS (the responder's output, required), TARVELIN_ACCURACY_TICKS (60),
//   TARVELIN_ACCURACY_FLOOR_HOST (198.18.0.10)

// The responder's hold lines appended since the last call, in order.
class HoldLog {
  public:
    explicit HoldLog(std::string path) : m_path(std::move(path)) { Take(); }
    std::vector<double> Take() {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = text.rfind('\n');
        std::vector<double> holdsUs;
        if (end == std::string::npos) return holdsUs;
        m_offset += end + 1;
        std::istringstream lines(text.substr(0, end + 1));
        std::string word;
        unsigned identifier = 0, sequence = 0;
        long long ns = 0;
        while (lines >> word) {
            if (word != "hold") continue;
            if (lines >> identifier >> sequence >> ns) holdsUs.push_back(static_cast<double>(ns) / 1000);
        }
        return holdsUs;
    }

  private:
    std::string m_path;
    std::size_t m_offset = 0;
};

double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// One request to each host, all in one tick; the round trips in us by target, -1 for none.
std::vector<double> EngineTick(tarvelin::ProbeEngine& engine, const std::vector<std::string>& hosts, std::int64_t row) {
    struct Outcomes {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<double> us;
        std::size_t count = 0;
    };
    auto outcomes = std::make_shared<Outcomes>();
    outcomes->us.assign(hosts.size(), -1);
    auto sink = std::make_shared<const tarvelin::ProbeSink>([outcomes](std::vector<tarvelin::ProbeResult> results) {
        const std::lock_guard lock(outcomes->mutex);
        for (const auto& result : results) {
            ++outcomes->count;
            const auto& outcome = result.outcome;
            if (outcome.status == tarvelin::ProbeStatus::RoundTrip && outcome.kernelSendTime &&
                outcome.kernelReceiveTime) {
                outcomes->us[result.target] = static_cast<double>(outcome.roundTripUs);
            }
        }
        outcomes->done.notify_all();
    });
    std::vector<tarvelin::ProbeRequest> requests;
    for (std::size_t i = 0; i < hosts.size(); ++i) requests.push_back({row, i, hosts[i]});
    engine.Submit(std::move(requests), kTimeoutMs, sink);
    std::unique_lock lock(outcomes->mutex);
    outcomes->done.wait_for(lock, std::chrono::seconds(5), [&] { return outcomes->count >= hosts.size(); });
    return outcomes->us;
}

// The lines of a command's output.
std::vector<std::string> Output(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::array<char, 1 << 16> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe)) lines.emplace_back(line.data());
    pclose(pipe);
    return lines;
}

// Waits until count hold lines have come (the last are printed just after their replies left).
std::vector<double> TakeHolds(HoldLog& log, std::size_t count) {
    std::vector<double> holds = log.Take();
    for (int wait = 0; wait < 100 && holds.size() < count; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto more = log.Take();
        holds.insert(holds.end(), more.begin(), more.end());
    }
    return holds;
}

void Errors(benchmark::State& state, const std::string& who, const std::vector<double>& errors) {
    state.counters[who + "_n"] = static_cast<double>(errors.size());
    state.counters[who + "_mean_us"] = Mean(errors);
    state.counters[who + "_p99_us"] = Quantile(errors, 0.99);
}

void AgainstTheHold(benchmark::State& state) {
    const std::string holdsPath = Setting("TARVELIN_ACCURACY_HOLDS", "");
    if (holdsPath.empty()) {
        state.SkipWithError("TARVELIN_ACCURACY_HOLDS names no responder output");
        return;
    }
    const std::string host = Setting("TARVELIN_ACCURACY_HOST", "198.18.0.20");
    const std::string floorHost = Setting("TARVELIN_ACCURACY_FLOOR_HOST", "198.18.0.10");
    const int targets = std::max(2, std::atoi(Setting("TARVELIN_ACCURACY_TARGETS", "1000").c_str()));
    const int ticks = std::max(1, std::atoi(Setting("TARVELIN_ACCURACY_TICKS", "60").c_str()));
    const int probes = std::max(1, std::atoi(Setting("TARVELIN_ACCURACY_PROBES", "100").c_str()));
    auto opened = tarvelin::ProbeEngine::Open();
    if (!opened.engine) {
        state.SkipWithError(opened.problem.c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<double> floorUs;
        for (int i = 0; i < 200; ++i) {
            const double us = EngineTick(*opened.engine, {floorHost}, i).front();
            if (us >= 0) floorUs.push_back(us);
        }
        HoldLog holds(holdsPath);
        const std::vector<std::string> hosts(static_cast<std::size_t>(targets), host);
        std::vector<double> first, last, allHolds;  // round trip - hold, of the first and the last target
        double floor = 1e18;
        int unmatched = 0;
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; tick < ticks; ++tick) {
            const std::vector<double> us = EngineTick(*opened.engine, hosts, tick);
            // The responder answers in the order the requests came, which is the tick's order.
            const std::vector<double> held = TakeHolds(holds, hosts.size());
            if (held.size() != hosts.size() || us.front() < 0 || us.back() < 0) {
                ++unmatched;
            } else {
                first.push_back(us.front() - held.front());
                last.push_back(us.back() - held.back());
                allHolds.insert(allHolds.end(), held.begin(), held.end());
                for (std::size_t i = 0; i < us.size(); ++i) {
                    if (us[i] >= 0) floor = std::min(floor, us[i] - held[i]);
                }
            }
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
        }
        for (double& error : first) error -= floor;
        for (double& error : last) error -= floor;
        state.counters["floor_us"] = floor;
        state.counters["echo_host_us"] = Quantile(floorUs, 0.5);
        state.counters["hold_p50_us"] = Quantile(allHolds, 0.5);
        state.counters["hold_p99_us"] = Quantile(allHolds, 0.99);
        state.counters["ticks_unmatched"] = unmatched;
        Errors(state, "first", first);
        Errors(state, "last", last);
        state.counters["first_minus_last_us"] = Mean(first) - Mean(last);

        // fping: "HOST : 40.12 40.10 ..." in the order sent, as the responder's lines are.
        holds.Take();
        std::vector<double> fping;
        for (const std::string& line :
             Output("fping -C " + std::to_string(probes) + " -q -p 200 -t 1000 " + host + " 2>&1")) {
            const auto colon = line.find(" : ");
            if (colon == std::string::npos) continue;
            std::istringstream fields(line.substr(colon + 3));
            std::string field;
            while (fields >> field) fping.push_back(field == "-" ? -1 : std::atof(field.c_str()) * 1000);
        }
        const std::vector<double> fpingHolds = TakeHolds(holds, fping.size());
        std::vector<double> fpingErrors;
        if (fpingHolds.size() == fping.size()) {
            for (std::size_t i = 0; i < fping.size(); ++i) {
                if (fping[i] >= 0) fpingErrors.push_back(fping[i] - (fpingHolds[i] + floor));
            }
        }
        Errors(state, "fping", fpingErrors);

        // iputils ping: each reply's "time=" (three figures) and the summary's average to the microsecond.
        std::vector<double> ping;
        double pingAverage = 0;
        for (const std::string& line : Output("ping -n -q -c " + std::to_string(probes) + " -i 0.2 -W 1 " + host)) {
            if (const auto at = line.find(" = "); line.rfind("rtt", 0) == 0 && at != std::string::npos) {
                const auto slash = line.find('/', at);
                if (slash != std::string::npos) pingAverage = std::atof(line.c_str() + slash + 1) * 1000;
            }
        }
        const std::vector<double> pingHolds = TakeHolds(holds, static_cast<std::size_t>(probes));
        state.counters["ping_mean_us"] = pingAverage - (Mean(pingHolds) + floor);
    }
}

BENCHMARK(AgainstTheHold)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
