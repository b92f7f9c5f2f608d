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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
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
// hold its kernel stamped (arrival to departure) with the identifier and sequence of the request; each of the
// engine's round trips is set beside the hold of its very request (the outcome names it), and the truth of
// a round trip is that hold plus the link's floor, the least (round trip - hold) of all the engine's probes
// of a run (every target of every tick). The kernel-stamped round trip to the host beside it that the kernel
// answers at once is given for comparison (echo_host_us). Every tick probes TARVELIN_ACCURACY_TARGETS
// (1,000) targets of the responder's host, as the window does, and the first and the last target's errors
// are kept over TARVELIN_ACCURACY_TICKS (1,000) ticks. So that a run takes minutes, not a quarter of an
// hour, ticks come every TARVELIN_ACCURACY_TICK_MS (500): the engine spreads a tick's sends over its first
// half second, so each tick's sends still end before the next one's begin, and the first and the last target
// keep their places; only a tick's last replies and expiries overlap the next tick's first sends. fping and
// ping then probe the host TARVELIN_ACCURACY_PROBES (1,000) times each, 20 ms apart, judged against the same
// truth (their holds in the order sent). Idle, a run takes about ten minutes.
//   TARVELIN_ACCURACY_HOLDS (the responder's output, required), TARVELIN_ACCURACY_FLOOR_HOST (198.18.0.10)

struct Hold {
    unsigned identifier = 0;
    unsigned sequence = 0;
    double us = 0;
};

// The responder's hold lines appended since the last call, in order.
class HoldLog {
  public:
    explicit HoldLog(std::string path) : m_path(std::move(path)) { Take(); }
    std::vector<Hold> Take() {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = text.rfind('\n');
        std::vector<Hold> holds;
        if (end == std::string::npos) return holds;
        m_offset += end + 1;
        std::istringstream lines(text.substr(0, end + 1));
        std::string word;
        Hold hold;
        long long ns = 0;
        while (lines >> word) {
            if (word != "hold") continue;
            if (lines >> hold.identifier >> hold.sequence >> ns) {
                hold.us = static_cast<double>(ns) / 1000;
                holds.push_back(hold);
            }
        }
        return holds;
    }

  private:
    std::string m_path;
    std::size_t m_offset = 0;
};

// A round trip stamped by the kernel at both ends and the request that measured it; us < 0 for none.
struct Measured {
    double us = -1;
    unsigned identifier = 0;
    unsigned sequence = 0;
};

// The engine's outcomes by tick, kept until a tick is complete.
class Ticks {
  public:
    explicit Ticks(std::size_t targets) : m_targets(targets) {}

    std::shared_ptr<const tarvelin::ProbeSink> Sink() {
        return std::make_shared<const tarvelin::ProbeSink>([this](std::vector<tarvelin::ProbeResult> results) {
            const std::lock_guard lock(m_mutex);
            for (const auto& result : results) {
                Row& row = m_rows[result.row];
                if (row.measured.empty()) row.measured.resize(m_targets);
                ++row.count;
                const auto& outcome = result.outcome;
                if (outcome.status == tarvelin::ProbeStatus::RoundTrip && outcome.kernelSendTime &&
                    outcome.kernelReceiveTime && result.target < m_targets) {
                    row.measured[result.target] = {static_cast<double>(outcome.roundTripUs), outcome.echoIdentifier,
                                                   outcome.echoSequence};
                }
            }
            m_done.notify_all();
        });
    }

    // The complete ticks, oldest first; waits up to `wait` for the oldest one when there is none.
    std::vector<std::vector<Measured>> TakeComplete(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        const auto complete = [this] { return !m_rows.empty() && m_rows.begin()->second.count >= m_targets; };
        m_done.wait_for(lock, wait, complete);
        std::vector<std::vector<Measured>> taken;
        while (complete()) {
            taken.push_back(std::move(m_rows.begin()->second.measured));
            m_rows.erase(m_rows.begin());
        }
        return taken;
    }

    std::size_t Pending() {
        const std::lock_guard lock(m_mutex);
        return m_rows.size();
    }

  private:
    struct Row {
        std::vector<Measured> measured;
        std::size_t count = 0;
    };
    const std::size_t m_targets;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::map<std::int64_t, Row> m_rows;
};

// The holds read so far by request, each taken once it is matched: a (identifier, sequence) pair comes back
// only after 65,536 later requests of the engine, long after its own hold was matched.
class HoldsByRequest {
  public:
    explicit HoldsByRequest(HoldLog& log) : m_log(log) {}

    // The hold of that request, waiting a little for a line not yet written.
    std::optional<double> Take(const Measured& measured) {
        const std::uint32_t key = measured.identifier << 16 | measured.sequence;
        for (int wait = 0; wait < 50; ++wait) {
            if (const auto found = m_holds.find(key); found != m_holds.end()) {
                const double us = found->second;
                m_holds.erase(found);
                return us;
            }
            if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const Hold& hold : m_log.Take()) m_holds[hold.identifier << 16 | hold.sequence] = hold.us;
        }
        return std::nullopt;
    }

  private:
    HoldLog& m_log;
    std::unordered_map<std::uint32_t, double> m_holds;
};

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
    std::vector<double> holds;
    for (int wait = 0; wait < 100 && holds.size() < count; ++wait) {
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const Hold& hold : log.Take()) holds.push_back(hold.us);
    }
    return holds;
}

void Errors(benchmark::State& state, const std::string& who, const std::vector<double>& errors) {
    state.counters[who + "_n"] = static_cast<double>(errors.size());
    state.counters[who + "_mean_us"] = tarvelin::Mean(errors);
    state.counters[who + "_p99_us"] = tarvelin::Quantile(errors, 0.99);
}

// The kernel-stamped round trips of single probes of host, one a tick.
std::vector<double> EchoHost(tarvelin::ProbeEngine& engine, const std::string& host, int probes) {
    Ticks ticks(1);
    const auto sink = ticks.Sink();
    std::vector<double> us;
    for (int i = 0; i < probes; ++i) {
        engine.Submit({{i, 0, host}}, kTimeoutMs, sink);
        for (const auto& row : ticks.TakeComplete(std::chrono::seconds(5))) {
            if (row.front().us >= 0) us.push_back(row.front().us);
        }
    }
    return us;
}

void AgainstTheHold(benchmark::State& state) {
    const std::string holdsPath = Setting("TARVELIN_ACCURACY_HOLDS", "");
    if (holdsPath.empty()) {
        state.SkipWithError("TARVELIN_ACCURACY_HOLDS names no responder output");
        return;
    }
    const std::string host = Setting("TARVELIN_ACCURACY_HOST", "198.18.0.20");
    const std::string floorHost = Setting("TARVELIN_ACCURACY_FLOOR_HOST", "198.18.0.10");
    const auto targets =
        static_cast<std::size_t>(std::max(2, std::atoi(Setting("TARVELIN_ACCURACY_TARGETS", "1000").c_str())));
    const int tickCount = std::max(1, std::atoi(Setting("TARVELIN_ACCURACY_TICKS", "1000").c_str()));
    const int tickMs = std::max(1, std::atoi(Setting("TARVELIN_ACCURACY_TICK_MS", "500").c_str()));
    const int probes = std::max(1, std::atoi(Setting("TARVELIN_ACCURACY_PROBES", "1000").c_str()));
    auto opened = tarvelin::ProbeEngine::Open();
    if (!opened.engine) {
        state.SkipWithError(EngineProblemSentence(opened.why).c_str());
        return;
    }
    for (auto _ : state) {
        const std::vector<double> echoHostUs = EchoHost(*opened.engine, floorHost, 200);
        HoldLog log(holdsPath);
        HoldsByRequest holds(log);
        Ticks ticks(targets);
        const auto sink = ticks.Sink();
        std::vector<double> first, last, sampledHolds;  // round trip - hold, of the first and the last target
        double floor = 1e18;
        std::size_t matched = 0, unmatched = 0;
        const auto match = [&](const std::vector<std::vector<Measured>>& rows) {
            for (const auto& row : rows) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const auto hold = row[i].us >= 0 ? holds.Take(row[i]) : std::nullopt;
                    if (!hold) {
                        ++unmatched;
                        continue;
                    }
                    ++matched;
                    const double difference = row[i].us - *hold;
                    floor = std::min(floor, difference);
                    if (i == 0) first.push_back(difference);
                    if (i + 1 == row.size()) last.push_back(difference);
                    if (i % 100 == 0) sampledHolds.push_back(*hold);
                }
            }
        };
        const std::vector<std::string> hosts(targets, host);
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; tick < tickCount; ++tick) {
            std::vector<tarvelin::ProbeRequest> requests;
            for (std::size_t i = 0; i < targets; ++i) requests.push_back({tick, i, hosts[i]});
            opened.engine->Submit(std::move(requests), kTimeoutMs, sink);
            next += std::chrono::milliseconds(tickMs);
            match(ticks.TakeComplete(std::chrono::milliseconds(0)));
            std::this_thread::sleep_until(next);
        }
        while (ticks.Pending() > 0) {
            const auto rows = ticks.TakeComplete(std::chrono::seconds(5));
            if (rows.empty()) break;
            match(rows);
        }
        for (double& error : first) error -= floor;
        for (double& error : last) error -= floor;
        state.counters["floor_us"] = floor;
        state.counters["echo_host_us"] = tarvelin::Quantile(echoHostUs, 0.5);
        state.counters["hold_p50_us"] = tarvelin::Quantile(sampledHolds, 0.5);
        state.counters["hold_p99_us"] = tarvelin::Quantile(sampledHolds, 0.99);
        state.counters["matched"] = static_cast<double>(matched);
        state.counters["unmatched"] = static_cast<double>(unmatched);
        Errors(state, "first", first);
        Errors(state, "last", last);
        state.counters["first_minus_last_us"] = tarvelin::Mean(first) - tarvelin::Mean(last);

        // fping: "HOST : 40.12 40.10 ..." in the order sent, as the responder's lines are.
        log.Take();
        std::vector<double> fping;
        for (const std::string& line :
             Output("fping -C " + std::to_string(probes) + " -q -p 20 -t 1000 " + host + " 2>&1")) {
            const auto colon = line.find(" : ");
            if (colon == std::string::npos) continue;
            std::istringstream fields(line.substr(colon + 3));
            std::string field;
            while (fields >> field) fping.push_back(field == "-" ? -1 : std::atof(field.c_str()) * 1000);
        }
        const std::vector<double> fpingHolds = TakeHolds(log, fping.size());
        std::vector<double> fpingErrors;
        if (fpingHolds.size() == fping.size()) {
            for (std::size_t i = 0; i < fping.size(); ++i) {
                if (fping[i] >= 0) fpingErrors.push_back(fping[i] - (fpingHolds[i] + floor));
            }
        }
        Errors(state, "fping", fpingErrors);

        // iputils ping: each reply's "time=" has three figures only; the summary's average is to the microsecond.
        double pingAverage = 0;
        for (const std::string& line : Output("ping -n -q -c " + std::to_string(probes) + " -i 0.02 -W 1 " + host)) {
            if (const auto at = line.find(" = "); line.rfind("rtt", 0) == 0 && at != std::string::npos) {
                const auto slash = line.find('/', at);
                if (slash != std::string::npos) pingAverage = std::atof(line.c_str() + slash + 1) * 1000;
            }
        }
        const std::vector<double> pingHolds = TakeHolds(log, static_cast<std::size_t>(probes));
        state.counters["ping_mean_us"] = pingAverage - (tarvelin::Mean(pingHolds) + floor);
    }
}

BENCHMARK(AgainstTheHold)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
