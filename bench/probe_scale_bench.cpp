// Round trips of the probe engine at scale, in the namespaces bench/probe_scale.sh makes: N targets of one
// host probed once a second as the sampler does, with the figures per place in the list (the first and the
// last target) against the host's known delay, the spread of the targets' medians, and fping on the same
// targets in the same run. A second benchmark counts the queries a resolver that never answers receives.
//   TARVELIN_SCALE_HOST (default 198.18.0.20), TARVELIN_SCALE_TARGETS (1000), TARVELIN_SCALE_TICKS (20),
//   TARVELIN_SCALE_DELAY_MS (the host's delay, 40), TARVELIN_SCALE_FPING (1: run fping after the engine),
//   TARVELIN_SCALE_NAMES (3000), TARVELIN_SCALE_SECONDS (60, the dead resolver's run)
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_support.h"
#include "monitor/probe_engine.h"

namespace {

// Returns the variable's text, or fallback when it is unset or empty, so "TARVELIN_SCALE_HOST="
// also gives the default host.
std::string Setting(const char* name, const char* fallback) {
    const char* text = std::getenv(name);
    return text && *text ? text : fallback;
}

// atoi gives 0 for text that is not a number, and the clamp raises that to 1: "abc", "0" and "-5"
// all give 1.
int IntSetting(const char* name, const char* fallback) {
    return std::max(1, std::atoi(Setting(name, fallback).c_str()));
}

// Shared between the engine's sink and the benchmark thread. Every field is read and written under
// mutex. The sink notifies changed after each batch so that the waiter can check count again.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t count = 0;
    // Resized to the number of targets before anything is submitted, and indexed by each result's
    // target.
    std::vector<std::vector<double>> roundTripsMs;  // by target
    // Counts round trips that carry both a kernel send time and a kernel receive time.
    std::size_t kernelStamped = 0;
    std::size_t failed = 0;
};

// fping on the same targets, ticks rounds one second apart: round trips by target.
std::vector<std::vector<double>> Fping(const std::string& host, int targets, int ticks) {
    // The pid in the name keeps concurrent runs from sharing a list file.
    const std::string list = "/tmp/probe_scale_targets_" + std::to_string(getpid());
    {
        std::ofstream out(list);
        for (int i = 0; i < targets; ++i) out << host << "\n";
    }
    // Writing the host once per line makes fping treat each line as a separate target. Stderr is
    // merged into the pipe so that fping's per-target summary lines are read.
    const std::string command = "fping -C " + std::to_string(ticks) + " -q -p 1000 -i 1 -t 1000 -f " + list + " 2>&1";
    std::vector<std::vector<double>> byTarget;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return byTarget;
    // A 64 KiB line holds every value of a target even with many ticks.
    std::array<char, 1 << 16> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe)) {
        const std::string text = line.data();
        // Each line with " : " becomes one target, in list order, so front() is the first target
        // and back() the last. Lost probes print "-" and are dropped, so a vector can be shorter
        // than ticks.
        const auto colon = text.find(" : ");
        if (colon == std::string::npos) continue;
        std::istringstream fields(text.substr(colon + 3));
        std::vector<double> values;
        std::string field;
        while (fields >> field) {
            if (field != "-") values.push_back(std::atof(field.c_str()));
        }
        byTarget.push_back(std::move(values));
    }
    pclose(pipe);
    std::remove(list.c_str());
    return byTarget;
}

void Report(benchmark::State& state, const std::string& who, const std::vector<std::vector<double>>& byTarget,
            double delayMs) {
    // Adds no counters when fping could not start or printed nothing.
    if (byTarget.empty()) return;
    std::vector<double> first, last, medians;
    // Subtracting the host's delay leaves only the overhead above it. For example, 41.3 ms against
    // a 40 ms delay gives 1.3.
    for (double v : byTarget.front()) first.push_back(v - delayMs);
    for (double v : byTarget.back()) last.push_back(v - delayMs);
    for (const auto& values : byTarget) {
        // Targets with no answers are left out so that they do not affect the spread.
        if (!values.empty()) medians.push_back(tarvelin::Quantile(values, 0.5));
    }
    state.counters[who + "_first_mean_ms"] = tarvelin::Mean(first);
    state.counters[who + "_first_p99_ms"] = tarvelin::Quantile(first, 0.99);
    state.counters[who + "_last_mean_ms"] = tarvelin::Mean(last);
    state.counters[who + "_last_p99_ms"] = tarvelin::Quantile(last, 0.99);
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    // The empty check keeps the end iterators from minmax_element from being dereferenced.
    state.counters[who + "_median_spread_ms"] = medians.empty() ? 0 : *high - *low;
    std::size_t answered = 0;
    // The total number of answers, to compare with targets × ticks.
    for (const auto& values : byTarget) answered += values.size();
    state.counters[who + "_answered"] = static_cast<double>(answered);
}

void TargetsOfOneHost(benchmark::State& state) {
    const std::string host = Setting("TARVELIN_SCALE_HOST", "198.18.0.20");
    const int targets = IntSetting("TARVELIN_SCALE_TARGETS", "1000");
    const int ticks = IntSetting("TARVELIN_SCALE_TICKS", "20");
    // Read with atof rather than IntSetting, so fractions and 0 are allowed.
    const double delayMs = std::atof(Setting("TARVELIN_SCALE_DELAY_MS", "40").c_str());
    auto opened = tarvelin::ProbeEngine::Open();
    if (!opened.engine) {
        state.SkipWithError(EngineProblemSentence(opened.why).c_str());
        return;
    }
    for (auto _ : state) {
        // Created fresh for each iteration. The sink holds a shared_ptr to it, so results that
        // arrive after the iteration ends still write into live memory.
        auto outcomes = std::make_shared<Outcomes>();
        outcomes->roundTripsMs.resize(static_cast<std::size_t>(targets));
        auto sink = std::make_shared<const tarvelin::ProbeSink>([outcomes](std::vector<tarvelin::ProbeResult> results) {
            const std::lock_guard lock(outcomes->mutex);
            for (const auto& result : results) {
                // count includes failures as well, so the wait below ends once every probe has had
                // some outcome.
                ++outcomes->count;
                if (result.outcome.status == tarvelin::ProbeStatus::RoundTrip) {
                    // Converts µs to ms: 40250 µs gives 40.25.
                    outcomes->roundTripsMs[result.target].push_back(static_cast<double>(result.outcome.roundTripUs) /
                                                                    1000);
                    outcomes->kernelStamped += result.outcome.kernelSendTime && result.outcome.kernelReceiveTime;
                } else {
                    ++outcomes->failed;
                }
            }
            outcomes->changed.notify_all();
        });
        // Sleeping until absolute deadlines keeps ticks one second apart however long Submit
        // takes. 20 ticks take about 20 s.
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; tick < ticks; ++tick) {
            std::vector<tarvelin::ProbeRequest> requests;
            for (int i = 0; i < targets; ++i) requests.push_back({tick, static_cast<std::uint64_t>(i), host});
            opened.engine->Submit(std::move(requests), 1000, sink);
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
        }
        {
            std::unique_lock lock(outcomes->mutex);
            // Waits at most 10 s for all targets × ticks results and then reports whatever has
            // arrived. The predicate covers results that came before the wait began and spurious
            // wakeups.
            outcomes->changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return outcomes->count >= static_cast<std::size_t>(targets * ticks); });
        }
        // The lock stays held through both reports, fping's run included, so a late sink call
        // blocks instead of changing vectors while they are read.
        const std::lock_guard lock(outcomes->mutex);
        Report(state, "own", outcomes->roundTripsMs, delayMs);
        state.counters["own_failed"] = static_cast<double>(outcomes->failed);
        state.counters["own_kernel_stamped"] = static_cast<double>(outcomes->kernelStamped);
        // fping runs after the engine, not alongside it. Any value other than "1" skips it.
        if (Setting("TARVELIN_SCALE_FPING", "1") == "1") Report(state, "fping", Fping(host, targets, ticks), delayMs);
    }
}

// One iteration of ticks seconds. Real time is used because the thread mostly sleeps.
BENCHMARK(TargetsOfOneHost)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Names that no server answers, a tick a second: how many queries reach the resolver a second.
void DeadResolver(benchmark::State& state) {
    const int names = IntSetting("TARVELIN_SCALE_NAMES", "3000");
    const int seconds = IntSetting("TARVELIN_SCALE_SECONDS", "60");
    // The resolver is 127.0.0.1 for this process alone, where a socket takes every query and answers none.
    const std::string resolv = "/tmp/probe_scale_resolv_" + std::to_string(getpid());
    // The temporary file that is bind-mounted over /etc/resolv.conf below.
    std::ofstream(resolv) << "nameserver 127.0.0.1\n";
    // The process gets its own mount namespace. Making / recursively private keeps the bind mount
    // from spreading to the rest of the system. Without root the benchmark is skipped.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        state.SkipWithError("needs root for a resolv.conf of its own");
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding port 53 fails without privilege or when another server already holds it.
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot bind 127.0.0.1:53");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> queries{0};
    // Counts the datagrams that arrive and never replies. The 50 ms poll lets stop be noticed
    // quickly. The inner loop drains every queued query until recv would block.
    std::thread reader([&] {
        std::array<char, 1500> packet{};
        while (!stop) {
            pollfd watch{fd, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) continue;
            while (recv(fd, packet.data(), packet.size(), MSG_DONTWAIT) >= 0) ++queries;
        }
    });
    auto opened = tarvelin::ProbeEngine::Open();
    for (auto _ : state) {
        // Counts the results delivered for all names, across all ticks.
        auto done = std::make_shared<std::atomic<long>>(0);
        auto sink = std::make_shared<const tarvelin::ProbeSink>(
            [done](std::vector<tarvelin::ProbeResult> results) { *done += static_cast<long>(results.size()); });
        auto next = std::chrono::steady_clock::now();
        long firstHalf = 0;
        for (int tick = 0; tick < seconds; ++tick) {
            std::vector<tarvelin::ProbeRequest> requests;
            for (int i = 0; i < names; ++i) {
                // Each index gets a distinct name, and the same names repeat every tick.
                requests.push_back({tick, static_cast<std::uint64_t>(i), "n" + std::to_string(i) + ".dead.test"});
            }
            opened.engine->Submit(std::move(requests), 1000, sink);
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
            // Snapshot taken after tick seconds/2. With 60 seconds it is taken after the 30th, and
            // the second half's rate is (queries − firstHalf) / 30. With 1 second the snapshot is
            // never taken, firstHalf stays 0 and the divisor is 1.
            if (tick + 1 == seconds / 2) firstHalf = queries;
        }
        state.counters["queries"] = static_cast<double>(queries);
        state.counters["queries_per_s"] = static_cast<double>(queries) / seconds;
        state.counters["second_half_queries_per_s"] =
            static_cast<double>(queries - firstHalf) / (seconds - seconds / 2);
        state.counters["results"] = static_cast<double>(*done);
    }
    // The reader is joined before close so that it never polls a closed descriptor.
    stop = true;
    reader.join();
    close(fd);
    std::remove(resolv.c_str());
}

BENCHMARK(DeadResolver)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// Supplies main, which runs the registered benchmarks in the order they were registered unless a
// filter selects some of them.
BENCHMARK_MAIN();
