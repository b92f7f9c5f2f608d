// Running statistics of one target's probe outcomes over the last minute, ten minutes, hour, day and since
// the program started: counts, loss, last/min/average/median/p95/max round trip, jitter and the current run
// of failures. Each outcome costs a constant amount of work however long the program has run: every window
// keeps a ring of 60 time slots with their own counters and a sparse histogram, and a slot that falls out of
// its window is subtracted from the window's totals. Quantiles come from a log-bucket histogram whose buckets
// are 2 % wide, so a median or p95 is within 1 % (or 1 µs) of the true sample.
// Outcomes wait in a short queue inside the object and go into the windows a batch at a time, when it is full
// or a summary is asked for: a window's slots, histogram lines and bucket lists are then read once for the
// batch instead of once for every outcome, which, with a thousand targets' windows far out of the cache, was
// most of what a tick cost. The summaries are the same as if every outcome had gone in at once.
// Not thread-safe: one thread owns a TargetStats, and even Summary (const) changes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "monitor/probe_outcome.h"

namespace tarvelin {

enum class StatsWindow : std::uint8_t { OneMinute, TenMinutes, OneHour, OneDay, SinceStart };
inline constexpr std::size_t kStatsWindowCount = 5;

// Length of a window in seconds; 0 for SinceStart.
std::int64_t StatsWindowSeconds(StatsWindow window);

// Index of a failure kind in TargetSummary::failures (its place in kFailureKinds); REQUIRES: status is not
// RoundTrip.
std::size_t FailureIndex(ProbeStatus status);

// What a target's outcomes come to over a window: the window's statistics and the prober's end-of-run summary
// alike.
struct TargetSummary {
    std::int64_t sent = 0;      // outcomes known in the window (a probe still out is not counted yet)
    std::int64_t received = 0;  // round trips among them
    std::array<std::int64_t, kFailureKinds.size()> failures{};
    double lossPercent = 0;  // 100 * (sent - received) / sent; 0 when nothing was sent
    // Round trips in microseconds, the average and jitter (the mean difference of consecutive round trips)
    // to the nearest one; empty when the window holds none (jitter: fewer than two; median and p95 also when
    // the statistics keep no quantiles).
    std::optional<ProbeOutcome> last;  // the latest outcome of the whole run, whatever the window
    std::optional<std::int64_t> minUs, averageUs, medianUs, p95Us, maxUs, jitterUs;
    std::int64_t failureRun = 0;  // failures since the last round trip, whatever the window
};

// Log-bucket histogram of round trips: below 128 µs one bucket per microsecond, above it buckets 2 % wide,
// up to about 60 s (longer round trips share the last bucket).
namespace stats_detail {
inline constexpr int kLinearBuckets = 128;
int BucketOf(std::int64_t us);
std::int64_t BucketValue(int bucket);  // the value a bucket stands for, within 1 % of any sample in it
int BucketCount();
}  // namespace stats_detail

// What a TargetStats keeps: every window with its quantiles (the window's table), or the totals since start
// alone (count, loss, min, average, max, jitter: the prober's summary, a few hundred bytes a target where
// the quantiles' histograms take kilobytes).
enum class StatsDepth : std::uint8_t { EveryWindow, SinceStartTotals };

class TargetStats {
  public:
    explicit TargetStats(StatsDepth depth = StatsDepth::EveryWindow);

    // Records the outcome of the probe of second `second` (any steady count of seconds; outcomes arrive in
    // roughly increasing seconds). An outcome older than a window's oldest slot still counts since start.
    void Add(std::int64_t second, const ProbeOutcome& outcome);
    // An outcome from before this run (read back from the history): it counts in the windows that reach back
    // to it, not "since start", and must come before every outcome given to Add.
    void AddEarlier(std::int64_t second, const ProbeOutcome& outcome);
    // Drops from every window what has fallen out of it by second `now`; false when no summary can have
    // changed since the last Add or AdvanceTo (when outcomes wait in the queue, true may also mean "perhaps").
    bool AdvanceTo(std::int64_t now);
    // The summary of a window as of the last Add or AdvanceTo. REQUIRES: SinceStart when the depth is
    // SinceStartTotals.
    TargetSummary Summary(StatsWindow window) const;

  private:
    struct Totals {
        std::int64_t sent = 0;
        std::int64_t received = 0;
        std::array<std::int64_t, kFailureKinds.size()> failures{};
        std::int64_t sumUs = 0;
        std::int64_t jitterSumUs = 0;
        std::int64_t jitterCount = 0;
    };
    struct Slot {
        std::int64_t index = -1;  // second / slot length; -1 while unused
        Totals totals;
        std::int64_t minUs = 0;
        std::int64_t maxUs = 0;
        // Sparse, in bucket order: bucket, count (a bucket may repeat).
        std::vector<std::pair<std::uint16_t, std::uint16_t>> buckets;
    };
    struct Window {
        std::int64_t slotSeconds = 0;  // 0: since start, no ring
        std::int64_t newestIndex = -1;
        std::vector<Slot> ring;
        Totals totals;
        std::vector<std::uint32_t> histogram;  // dense, one count per bucket; empty without quantiles
        bool quantiles = true;                 // the histogram comes with the first round trip
        // Counts of each run of kBlockBuckets buckets, so a quantile skips the empty stretches of the histogram
        // a block at a time instead of reading all ~800 buckets for every row of the table on every tick.
        std::vector<std::uint32_t> blocks;
        // Fastest and slowest round trip the window holds. A ring's are kept as outcomes come and gathered from
        // its slots again only when a slot holding one of them falls out, so a summary rarely reads all sixty.
        mutable std::int64_t minUs = 0;
        mutable std::int64_t maxUs = 0;
        mutable bool extremesStale = false;
    };

    static constexpr std::size_t kBlockBuckets = 32;

    // An outcome or a move of the windows not yet taken into them.
    struct Queued {
        enum class Kind : std::uint8_t { Outcome, Earlier, Advance };
        Kind kind = Kind::Outcome;
        ProbeStatus status = ProbeStatus::RoundTrip;
        std::int64_t second = 0;  // of the outcome, or the `now` of an advance
        std::int64_t roundTripUs = 0;
        std::int64_t jitterUs = -1;  // -1: none
    };
    static constexpr std::size_t kQueueLength = 16;

    void Take(std::int64_t second, const ProbeOutcome& outcome, bool sinceStart);
    void Enqueue(const Queued& item);
    void Fold() const;  // takes the queue into the windows
    static void AddTo(Window& window, std::int64_t second, ProbeStatus status, std::int64_t us, int bucket,
                      std::optional<std::int64_t> jitterUs);
    static bool Expire(Window& window, std::int64_t newestIndex);  // true when a slot with outcomes fell out
    static void Subtract(Window& window, Slot& slot);
    static void Clear(Slot& slot);  // unused again, its bucket list's memory kept
    static TargetSummary Summarize(const Window& window);
    static std::optional<std::int64_t> Quantile(const Window& window, double q, std::int64_t minUs, std::int64_t maxUs);

    mutable std::vector<Window> m_windows;  // one per StatsWindow, or the since-start one alone
    mutable std::array<Queued, kQueueLength> m_queue;
    mutable std::size_t m_queued = 0;
    // The latest second any Add, AddEarlier or AdvanceTo has reached: an advance up to it changes nothing.
    std::optional<std::int64_t> m_reach;
    std::optional<std::int64_t> m_newestOutcome;  // the latest second of an outcome in the windows
    std::optional<ProbeOutcome> m_last;
    std::optional<std::int64_t> m_lastRoundTripUs;  // for the next jitter difference
    std::int64_t m_failureRun = 0;
};

}  // namespace tarvelin
