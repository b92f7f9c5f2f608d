// Load of the probe engine as the sampling cycle drives it: every target once a second, all handed to the
// engine at each tick, against loopback addresses (127.0.x.y all answer on lo), optionally half of them
// silent. Measures the whole
// process's CPU time per probe, the ticking thread's and the result-applying thread's (what the UI thread
// does, without Qt) apart, peak threads and resident memory; then runs fping (-l -p 1000 -i 0 -t 1000) on
// the same addresses for the same time and gives its CPU time per probe and the ratio. Run it through
// bench/probe_load.sh, which gives it namespaces of its own; seconds per run from TARVELIN_BENCH_SECONDS
// (default 20).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor/probe_engine.h"
#include "monitor/results_log.h"
#include "monitor/sampler.h"
#include "monitor/targets.h"

namespace {

using Clock = std::chrono::steady_clock;

int Seconds() {
    const char* text = std::getenv("TARVELIN_BENCH_SECONDS");
    return text ? std::max(1, std::atoi(text)) : 20;
}

// Loopback addresses that answer, and for silentPercent of them addresses that bench/probe_load.sh routes
// into a dummy interface inside the benchmark's namespace, where nothing ever answers.
std::vector<std::string> Targets(int count, int silentPercent) {
    std::vector<std::string> targets;
    for (int i = 0; i < count; ++i) {
        const bool silent = (i % 100) < silentPercent;
        const std::string prefix =
            silent ? "198.18." + std::to_string(128 + i / 250) : "127.0." + std::to_string(1 + i / 250);
        targets.push_back(prefix + "." + std::to_string(1 + i % 250));
    }
    return targets;
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Threads and resident kB of this process, from /proc.
std::pair<long, long> ThreadsAndRss() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long threads = 0, rss = 0;
    while (status >> key) {
        if (key == "Threads:") status >> threads;
        if (key == "VmRSS:") status >> rss;
        status.ignore(256, '\n');
    }
    return {threads, rss};
}

struct OwnRun {
    double cpuSeconds = 0;
    double tickCpuSeconds = 0;   // the ticking thread: reading targets, host names, handing over
    double applyCpuSeconds = 0;  // the thread that applies batches to the log, at most once per 16 ms
    long probes = 0;
    long answered = 0;
    long late = 0;  // results that came after their row was no longer one of the two newest
    long peakThreads = 0;
    long peakRssKb = 0;
};

// Results wait here for the applying thread, as they wait for the UI thread in the program.
struct ResultQueue {
    std::mutex mutex;  // guards pending and done
    std::condition_variable wake;
    std::vector<tarvelin::SampleResult> pending;
    bool done = false;
};

// The sampling cycle over the engine: one tick a second on this thread, results applied in batches.
OwnRun RunEngine(tarvelin::ProbeEngine& engine, const std::vector<std::string>& targets, int seconds) {
    OwnRun run;
    tarvelin::TargetList list;
    tarvelin::ResultsLog log;
    for (const auto& target : targets) log.AppendColumn(target, list.AppendTarget(target, target));
    ResultQueue queue;
    std::mutex logMutex;  // the log is shared between the ticking and applying threads only here
    tarvelin::Sampler sampler(
        list,
        [&](const tarvelin::DateTime& when) {
            const std::lock_guard lock(logMutex);
            return log.InsertTopRow(when);
        },
        [&queue](const tarvelin::SampleResult& result) {
            const std::lock_guard lock(queue.mutex);
            queue.pending.push_back(result);
            queue.wake.notify_one();
        });
    sampler.SetSubmit([&engine](std::vector<tarvelin::ProbeRequest> requests, int timeoutMs,
                                std::shared_ptr<const tarvelin::ProbeSink> sink) {
        engine.Submit(std::move(requests), timeoutMs, std::move(sink));
    });
    std::atomic<long> answered{0}, applied{0};
    std::atomic<double> applyCpu{0};
    std::thread applier([&] {
        std::vector<tarvelin::SampleResult> batch;
        for (;;) {
            {
                std::unique_lock lock(queue.mutex);
                queue.wake.wait(lock, [&] { return queue.done || !queue.pending.empty(); });
                if (queue.pending.empty() && queue.done) break;
                batch.swap(queue.pending);
            }
            {
                const std::lock_guard lock(logMutex);
                for (const auto& result : batch) {
                    if (log.SetResult(result.row, result.target, result.outcome)) ++applied;
                    if (result.outcome.status == tarvelin::ProbeStatus::RoundTrip) ++answered;
                }
            }
            batch.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));  // one batch a frame
        }
        applyCpu = ThreadCpuSeconds();
    });
    std::atomic<bool> sampling{true};
    std::atomic<double> watcherCpu{0};
    // Reading /proc costs CPU of its own, which is taken out of the figures below.
    std::thread watcher([&] {
        while (sampling) {
            const auto [threads, rss] = ThreadsAndRss();
            run.peakThreads = std::max(run.peakThreads, threads);
            run.peakRssKb = std::max(run.peakRssKb, rss);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        watcherCpu = ThreadCpuSeconds();
    });
    const double cpuBefore = SelfCpuSeconds();
    const double tickBefore = ThreadCpuSeconds();
    auto tick = Clock::now();
    for (int second = 0; second < seconds; ++second) {
        run.probes += sampler.SampleTick();
        tick += std::chrono::seconds(1);
        std::this_thread::sleep_until(tick);
    }
    run.tickCpuSeconds = ThreadCpuSeconds() - tickBefore;
    // The last tick's results: their timeouts end within a second.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (applied < run.probes && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        const std::lock_guard lock(queue.mutex);
        queue.done = true;
        queue.wake.notify_one();
    }
    applier.join();
    const double cpuAfter = SelfCpuSeconds();
    sampling = false;
    watcher.join();
    run.cpuSeconds = cpuAfter - cpuBefore - watcherCpu;
    run.applyCpuSeconds = applyCpu;
    run.answered = answered;
    run.late = run.probes - applied;
    return run;
}

struct FpingRun {
    double cpuSeconds = 0;
    long probes = 0;
};

// fping for the given time, stopped with SIGINT so that it prints its totals (-s) to stderr.
FpingRun RunFping(const std::vector<std::string>& targets, int seconds) {
    FpingRun run;
    char statsPath[] = "/tmp/probe_load_fping_XXXXXX";
    const int stats = mkstemp(statsPath);
    if (stats < 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(stats, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<std::string> args{"fping", "-l", "-p", "1000", "-i", "0", "-t", "1000", "-q", "-s"};
        args.insert(args.end(), targets.begin(), targets.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp("fping", argv.data());
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.cpuSeconds = CpuSeconds(usage);
    std::ifstream text(statsPath);
    std::string line;
    while (std::getline(text, line)) {
        if (line.find("ICMP Echos sent") != std::string::npos) run.probes = std::atol(line.c_str());
    }
    close(stats);
    unlink(statsPath);
    return run;
}

void ProbeLoad(benchmark::State& state) {
    const auto targets = Targets(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int seconds = Seconds();
    auto opened = tarvelin::ProbeEngine::Open();
    if (!opened.engine) {
        state.SkipWithError(EngineProblemSentence(opened.why).c_str());
        return;
    }
    for (auto _ : state) {
        const OwnRun own = RunEngine(*opened.engine, targets, seconds);
        const FpingRun fping = RunFping(targets, seconds);
        const auto probes = static_cast<double>(std::max(1L, own.probes));
        const double ownPerProbe = own.cpuSeconds * 1e6 / probes;
        const double fpingPerProbe = fping.probes ? fping.cpuSeconds * 1e6 / static_cast<double>(fping.probes) : 0;
        state.counters["cpu_us_per_probe"] = ownPerProbe;
        state.counters["tick_us_per_probe"] = own.tickCpuSeconds * 1e6 / probes;
        state.counters["apply_us_per_probe"] = own.applyCpuSeconds * 1e6 / probes;
        state.counters["answered_pct"] = 100.0 * static_cast<double>(own.answered) / probes;
        state.counters["ticks"] = static_cast<double>(seconds);
        state.counters["not_applied"] = static_cast<double>(own.late);
        state.counters["peak_threads"] = static_cast<double>(own.peakThreads);
        state.counters["peak_rss_MiB"] = static_cast<double>(own.peakRssKb) / 1024.0;
        state.counters["fping_cpu_us_per_probe"] = fpingPerProbe;
        state.counters["fping_probes"] = static_cast<double>(fping.probes);
        state.counters["ratio_to_fping"] = fpingPerProbe > 0 ? ownPerProbe / fpingPerProbe : 0;
    }
}

BENCHMARK(ProbeLoad)
    ->ArgNames({"targets", "silent_pct"})
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({1000, 50})
    ->Args({10000, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
