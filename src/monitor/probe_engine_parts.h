// The half of the probe engine that no operating system shapes, used by each system's engine: a request
// from its submission to its outcome, the queue other threads hand requests to, the guards every request
// passes before anything is sent, and the outbox that gives each sink its results in one call.
//
// Threads: SubmissionQueue is safe from any thread; the rest belongs to the engine's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/probe_outcome.h"
#include "port/mutex.h"

namespace tarvelin {

// A request from its submission to its outcome: where the outcome goes and how long it may take.
struct TrackedRequest {
    std::int64_t row = 0;
    std::uint64_t target = 0;
    std::shared_ptr<const ProbeSink> sink;
    int timeoutMs = 0;
};

// One Submit call: a tick's requests, their timeout and their sink.
struct Submission {
    std::vector<ProbeRequest> requests;
    int timeoutMs = 0;
    std::shared_ptr<const ProbeSink> sink;

    TrackedRequest Track(const ProbeRequest& request) const { return {request.row, request.target, sink, timeoutMs}; }
};

// Submissions on their way from any thread to the engine's.
class SubmissionQueue {
  public:
    void Push(Submission submission) EXCLUDES(m_mutex);
    // Everything pushed so far, oldest first; the queue is empty afterwards.
    std::vector<Submission> Take() EXCLUDES(m_mutex);

  private:
    Mutex m_mutex;
    std::vector<Submission> m_submissions GUARDED_BY(m_mutex);
};

// How a request fails before anything is sent, if it does: no time to wait means no reply can count
// (Timeout), and a host with an embedded NUL would reach the system's C interfaces as some other host
// (NameNotFound).
std::optional<ProbeStatus> RefusedAtOnce(std::string_view host, int timeoutMs);

// Outcomes waiting to be handed to their sinks: Finish adds one, Deliver hands each sink everything it has
// in one call, in the order the outcomes became known.
class Outbox {
  public:
    void Finish(const TrackedRequest& request, const ProbeOutcome& outcome);
    void Deliver();

  private:
    std::vector<std::pair<const ProbeSink*, ProbeResult>> m_results;
    std::vector<std::shared_ptr<const ProbeSink>> m_sinks;  // keeps every sink in m_results alive
};

}  // namespace tarvelin
