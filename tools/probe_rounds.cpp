// Probes every host given on the command line ROUNDS times, one round a second, through one probe engine,
// and prints one line per outcome as it arrives: "ROUND HOST OUTCOME", the outcome being the round trip in
// microseconds ("rtt 57") or why there was none ("timeout", "unreachable 3/1 from 10.0.0.1",
// "name-not-found", "send-failed", "not-permitted"). Ends with "rounds N sent S answered A". Exits 0 once
// every request has come back, 1 if any is still out 5 seconds past the last round's timeout. With -a the
// engine is destroyed 100 ms after the last round went out, with requests still in flight, and the program
// ends with "abandoned": for checking that this neither crashes nor hangs.
//   probe_rounds [-a] [-n ROUNDS] [-t TIMEOUT_MS] HOST...
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/ip_address.h"
#include "monitor/probe_engine.h"

namespace {

std::string OutcomeText(const tarvelin::ProbeOutcome& outcome) {
    using tarvelin::ProbeStatus;
    switch (outcome.status) {
        case ProbeStatus::RoundTrip:
            return "rtt " + std::to_string(outcome.roundTripUs);
        case ProbeStatus::Unreachable: {
            const std::string reporter = tarvelin::AddressText(outcome.reporter);
            return "unreachable " + std::to_string(outcome.icmpType) + "/" + std::to_string(outcome.icmpCode) +
                   " from " + (reporter.empty() ? "?" : reporter);
        }
        default:
            return std::string(tarvelin::FailureKindName(outcome.status));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int timeoutMs = 1000;
    bool abandon = false;
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-') {
        if (std::strcmp(argv[first], "-a") == 0) {
            abandon = true;
            first += 1;
            continue;
        }
        if (std::strcmp(argv[first], "-n") == 0) {
            rounds = std::atoi(argv[first + 1]);
        } else if (std::strcmp(argv[first], "-t") == 0) {
            timeoutMs = std::atoi(argv[first + 1]);
        } else {
            break;
        }
        first += 2;
    }
    if (first >= argc || rounds < 1) {
        std::fprintf(stderr, "usage: %s [-a] [-n ROUNDS] [-t TIMEOUT_MS] HOST...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> hosts(argv + first, argv + argc);

    auto opened = tarvelin::ProbeEngine::Open();
    if (!opened.engine) {
        std::fprintf(stderr, "%s\n", tarvelin::EngineProblemSentence(opened.why).c_str());
        return 1;
    }

    std::mutex mutex;
    std::condition_variable changed;
    long answered = 0;
    long roundTrips = 0;
    auto sink = std::make_shared<const tarvelin::ProbeSink>([&](std::vector<tarvelin::ProbeResult> results) {
        const std::lock_guard lock(mutex);
        for (const auto& result : results) {
            std::printf("%lld %s %s\n", static_cast<long long>(result.row), hosts[result.target].c_str(),
                        OutcomeText(result.outcome).c_str());
            if (result.outcome.status == tarvelin::ProbeStatus::RoundTrip) ++roundTrips;
        }
        std::fflush(stdout);
        answered += static_cast<long>(results.size());
        changed.notify_all();
    });

    const long sent = static_cast<long>(rounds) * static_cast<long>(hosts.size());
    auto next = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_until(next);
        next += std::chrono::seconds(1);
        std::vector<tarvelin::ProbeRequest> requests(hosts.size());
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            requests[i].row = round;
            requests[i].target = i;
            requests[i].host = hosts[i];
        }
        opened.engine->Submit(std::move(requests), timeoutMs, sink);
    }
    if (abandon) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        opened.engine.reset();
        std::printf("abandoned\n");
        return 0;
    }
    std::unique_lock lock(mutex);
    const bool all = changed.wait_for(lock, std::chrono::milliseconds(timeoutMs) + std::chrono::seconds(5),
                                      [&] { return answered == sent; });
    std::printf("rounds %d sent %ld answered %ld round-trips %ld\n", rounds, sent, answered, roundTrips);
    std::fflush(stdout);
    lock.unlock();
    // The engine goes first: its thread may still be delivering to the sink that refers to this frame.
    opened.engine.reset();
    return all ? 0 : 1;
}
