// A stand-in for the probe engine at the sampling cycle's one seam (SubmitProbes): it answers each request
// by a script, at once and on the submitting thread, or holds chosen ones until the test opens it. Like the
// engine, it hands every request back exactly once, to the sink given with it. Its state is shared with the
// copies handed to the sampler, so it may be used from any thread and outlive either side.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "monitor/probe_outcome.h"

namespace tarvelin::fakes {

// The outcome the engine reports for a round trip of ms whole milliseconds, or a timeout for ms < 0.
inline ProbeOutcome OutcomeOfMs(int ms) {
    return ms < 0 ? ProbeOutcome::Failed(ProbeStatus::Timeout) : ProbeOutcome::RoundTripOf(std::int64_t{ms} * 1000);
}

class FakeEngine {
  public:
    struct Reply {
        int ms;             // < 0: no answer within the timeout
        bool held = false;  // answered only at Open()
    };
    // host, and how many requests that host had before this one
    using Script = std::function<Reply(const std::string& host, int call)>;

    void SetScript(Script script) {
        const std::lock_guard lock(m_state->mutex);
        m_state->script = std::move(script);
    }
    // The seam: what the sampler calls instead of ProbeEngine::Submit.
    SubmitProbes AsSubmit() const {
        return [state = m_state](std::vector<ProbeRequest> requests, int timeoutMs,
                                 std::shared_ptr<const ProbeSink> sink) {
            state->Submit(std::move(requests), timeoutMs, std::move(sink));
        };
    }
    // Answers every held request, each tick's batch in one call as the engine would.
    void Open() {
        std::vector<std::pair<std::vector<ProbeResult>, std::shared_ptr<const ProbeSink>>> held;
        {
            const std::lock_guard lock(m_state->mutex);
            held = std::exchange(m_state->held, {});
        }
        for (auto& [results, sink] : held) (*sink)(std::move(results));
    }
    int HeldCount() const {
        const std::lock_guard lock(m_state->mutex);
        int count = 0;
        for (const auto& batch : m_state->held) count += static_cast<int>(batch.first.size());
        return count;
    }
    // The host and timeout of every request submitted so far.
    std::vector<std::pair<std::string, int>> Calls() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->calls;
    }

  private:
    struct State {
        std::mutex mutex;
        Script script = [](const std::string&, int) { return Reply{0}; };
        std::map<std::string, int> callsByHost;
        std::vector<std::pair<std::string, int>> calls;
        std::vector<std::pair<std::vector<ProbeResult>, std::shared_ptr<const ProbeSink>>> held;

        void Submit(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
            std::vector<ProbeResult> now;
            std::vector<ProbeResult> later;
            {
                const std::lock_guard lock(mutex);
                for (const ProbeRequest& request : requests) {
                    calls.emplace_back(request.host, timeoutMs);
                    const Reply reply = script(request.host, callsByHost[request.host]++);
                    (reply.held ? later : now).push_back({request.row, request.target, OutcomeOfMs(reply.ms)});
                }
                if (!later.empty()) held.emplace_back(std::move(later), sink);
            }
            // Outside the lock, as the engine calls its sinks: a sink may submit again.
            if (!now.empty()) (*sink)(std::move(now));
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A submit that answers every request at once with ms(host) (< 0: no answer).
inline SubmitProbes AnsweringSubmit(std::function<int(const std::string& host)> ms) {
    FakeEngine engine;
    engine.SetScript([ms = std::move(ms)](const std::string& host, int) { return FakeEngine::Reply{ms(host)}; });
    return engine.AsSubmit();
}

}  // namespace tarvelin::fakes
