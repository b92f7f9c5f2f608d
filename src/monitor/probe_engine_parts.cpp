/*
 * Implements the engine's system-independent pieces: other threads push submissions that the
 * engine thread takes all at once, requests are screened before sending, and finished outcomes
 * collect in the outbox until Deliver hands each sink its batch.
 */
#include "monitor/probe_engine_parts.h"

#include <algorithm>

namespace tarvelin {

void SubmissionQueue::Push(Submission submission) {
    const MutexLock lock(m_mutex);
    m_submissions.push_back(std::move(submission));
}

std::vector<Submission> SubmissionQueue::Take() {
    std::vector<Submission> taken;
    const MutexLock lock(m_mutex);
    // Swapping under the lock hands over the whole vector in one step and leaves the queue empty
    // for the next Push.
    taken.swap(m_submissions);
    return taken;
}

std::optional<ProbeStatus> RefusedAtOnce(std::string_view host, int timeoutMs) {
    // The timeout check comes first, so a zero wait reports Timeout even for a host containing
    // NUL.
    if (timeoutMs <= 0) return ProbeStatus::Timeout;
    if (host.find('\0') != std::string_view::npos) return ProbeStatus::NameNotFound;
    return std::nullopt;
}

void Outbox::Finish(const TrackedRequest& request, const ProbeOutcome& outcome) {
    if (!request.sink) return;
    // A sink is appended only when it differs from the last one, so results for sinks A, A, B, A
    // give m_sinks A, B, A.
    if (m_sinks.empty() || m_sinks.back() != request.sink) m_sinks.push_back(request.sink);
    m_results.emplace_back(request.sink.get(), ProbeResult{request.row, request.target, outcome});
}

void Outbox::Deliver() {
    if (m_results.empty()) return;
    // Nearly always one sink has everything: it gets the results without sorting them out.
    if (m_sinks.size() == 1) {
        std::vector<ProbeResult> results;
        results.reserve(m_results.size());
        for (const auto& entry : m_results) results.push_back(entry.second);
        m_results.clear();
        // Both lists are emptied before the sink runs, so the outbox is already clear when it
        // returns.
        const std::shared_ptr<const ProbeSink> sink = std::move(m_sinks.front());
        m_sinks.clear();
        (*sink)(std::move(results));
        return;
    }
    std::vector<std::pair<const ProbeSink*, ProbeResult>> ready;
    ready.swap(m_results);
    std::vector<std::shared_ptr<const ProbeSink>> sinks;
    sinks.swap(m_sinks);
    for (const auto& sink : sinks) {
        std::vector<ProbeResult> results;
        for (const auto& [owner, result] : ready) {
            if (owner == sink.get()) results.push_back(result);
        }
        if (!results.empty()) (*sink)(std::move(results));
        // A sink listed twice (interleaved with another) has nothing left the second time.
        std::erase_if(ready, [&sink](const auto& entry) { return entry.first == sink.get(); });
    }
}

}  // namespace tarvelin
