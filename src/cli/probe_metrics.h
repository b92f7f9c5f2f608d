// Counters and a round-trip histogram per target, kept in atomics so that the probe engine's thread adds
// to them while any number of scrapes read them, neither ever waiting on the other. RenderMetrics writes
// them in the Prometheus text exposition format (version 0.0.4) in time linear in the number of targets.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/probe_outcome.h"

namespace tarvelin {

// Upper bounds of the round-trip buckets: 50 µs doubling up to 26.2144 s, then +Inf.
inline constexpr std::size_t kRoundTripBucketCount = 20;
std::int64_t RoundTripBucketBoundUs(std::size_t bucket);

struct MetricsTarget {
    std::string title;
    std::string host;
};

class ProbeMetrics {
  public:
    explicit ProbeMetrics(std::vector<MetricsTarget> targets);
    ~ProbeMetrics();
    ProbeMetrics(const ProbeMetrics&) = delete;
    ProbeMetrics& operator=(const ProbeMetrics&) = delete;

    std::size_t TargetCount() const { return m_targets.size(); }

    // Thread-safe, wait-free. index is 0-based, below TargetCount().
    void CountSent(std::size_t index);
    void CountOutcome(std::size_t index, const ProbeOutcome& outcome);

    // The whole exposition. Each target's histogram is read once, so its buckets, count and +Inf agree
    // within one scrape even while replies arrive.
    std::string Render() const;

  private:
    struct Counters;
    std::vector<MetricsTarget> m_targets;  // const after construction
    std::vector<std::string> m_labels;     // each target's label set, escaped; const after construction
    std::unique_ptr<Counters[]> m_counters;
    std::size_t m_pageBytes = 1024;  // what Render reserves: the comments and room for every series
};

// A label value as the exposition format writes it: backslash, double quote and line feed escaped, and a
// byte that is not part of UTF-8 text replaced by U+FFFD.
std::string EscapeLabelValue(std::string_view value);

}  // namespace tarvelin
