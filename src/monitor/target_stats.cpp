#include "monitor/target_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tarvelin {

namespace stats_detail {

namespace {
// Each bucket above the linear ones spans a factor of 1.02; its middle value sqrt(1.02) * lower bound is
// then within 0.995 % of every value in it.
constexpr double kBucketRatio = 1.02;
constexpr std::int64_t kLargestUs = 60'000'000;

int LogBucketCount() {
    static const int count = static_cast<int>(std::floor(std::log(static_cast<double>(kLargestUs) / kLinearBuckets) /
                                                         std::log(kBucketRatio))) +
                             1;
    return count;
}
}  // namespace

int BucketCount() {
    return kLinearBuckets + LogBucketCount();
}

int BucketOf(std::int64_t us) {
    if (us < kLinearBuckets) return static_cast<int>(std::max<std::int64_t>(us, 0));
    const double steps = std::log(static_cast<double>(us) / kLinearBuckets) / std::log(kBucketRatio);
    const int bucket = kLinearBuckets + static_cast<int>(std::floor(steps));
    return std::min(bucket, BucketCount() - 1);
}

std::int64_t BucketValue(int bucket) {
    if (bucket < kLinearBuckets) return bucket;
    // Computed once: drawing asks for thousands of these per frame.
    static const std::vector<std::int64_t> values = [] {
        std::vector<std::int64_t> table(static_cast<std::size_t>(BucketCount()));
        for (std::size_t b = 0; b < table.size(); ++b) {
            const double lower = kLinearBuckets * std::pow(kBucketRatio, static_cast<double>(b) - kLinearBuckets);
            table[b] =
                b < kLinearBuckets ? static_cast<std::int64_t>(b) : std::llround(lower * std::sqrt(kBucketRatio));
        }
        return table;
    }();
    return values[static_cast<std::size_t>(std::clamp(bucket, 0, BucketCount() - 1))];
}

}  // namespace stats_detail

namespace {

constexpr int kSlotsPerWindow = 60;

// sum / count to the nearest whole number (halves up); REQUIRES: sum >= 0, count > 0.
std::int64_t NearestQuotient(std::int64_t sum, std::int64_t count) {
    return (sum + count / 2) / count;
}

}  // namespace

std::int64_t StatsWindowSeconds(StatsWindow window) {
    switch (window) {
        case StatsWindow::OneMinute:
            return 60;
        case StatsWindow::TenMinutes:
            return 600;
        case StatsWindow::OneHour:
            return 3600;
        case StatsWindow::OneDay:
            return 86400;
        case StatsWindow::SinceStart:
            return 0;
    }
    return 0;
}

std::size_t FailureIndex(ProbeStatus status) {
    return static_cast<std::size_t>(status) - 1;
}

TargetStats::TargetStats(StatsDepth depth) {
    if (depth == StatsDepth::SinceStartTotals) {
        m_windows.resize(1);  // slotSeconds 0: since start, no ring, no histogram
        m_windows[0].quantiles = false;
        return;
    }
    m_windows.resize(kStatsWindowCount);
    for (std::size_t i = 0; i < kStatsWindowCount; ++i) {
        Window& window = m_windows[i];
        window.slotSeconds = StatsWindowSeconds(static_cast<StatsWindow>(i)) / kSlotsPerWindow;
        if (window.slotSeconds > 0) window.ring.resize(kSlotsPerWindow);
    }
}

void TargetStats::Add(std::int64_t second, const ProbeOutcome& outcome) {
    Take(second, outcome, true);
}

void TargetStats::AddEarlier(std::int64_t second, const ProbeOutcome& outcome) {
    Take(second, outcome, false);
}

void TargetStats::Take(std::int64_t second, const ProbeOutcome& outcome, bool sinceStart) {
    Queued item;
    item.kind = sinceStart ? Queued::Kind::Outcome : Queued::Kind::Earlier;
    item.status = outcome.status;
    item.second = second;
    item.roundTripUs = outcome.roundTripUs;
    if (outcome.status == ProbeStatus::RoundTrip) {
        if (m_lastRoundTripUs) item.jitterUs = std::abs(outcome.roundTripUs - *m_lastRoundTripUs);
        m_lastRoundTripUs = outcome.roundTripUs;
        m_failureRun = 0;
    } else {
        ++m_failureRun;
    }
    m_last = outcome;
    m_reach = m_reach ? std::max(*m_reach, second) : second;
    m_newestOutcome = m_newestOutcome ? std::max(*m_newestOutcome, second) : second;
    Enqueue(item);
}

bool TargetStats::AdvanceTo(std::int64_t now) {
    // Every window's ring has already moved as far as an earlier outcome or advance took it.
    if (m_reach && now <= *m_reach) return false;
    const std::optional<std::int64_t> before = m_reach;
    m_reach = now;
    if (!m_newestOutcome || m_windows.front().slotSeconds == 0) return false;  // nothing, or no window moves
    // The day's window, the longest, lets an outcome go once its slot is sixty slots old: once the newest
    // has gone, every window is empty and stays so.
    const std::int64_t daySlot = StatsWindowSeconds(StatsWindow::OneDay) / kSlotsPerWindow;
    if (before && *before / daySlot - kSlotsPerWindow >= *m_newestOutcome / daySlot) return false;
    // With nothing waiting, the windows move now and say exactly whether a summary changed (a paused
    // target's row is then drawn again only when an outcome leaves it).
    if (m_queued == 0) {
        bool changed = false;
        for (Window& window : m_windows) {
            if (window.slotSeconds > 0) changed = Expire(window, now / window.slotSeconds) || changed;
        }
        return changed;
    }
    // Advances in a row come to the last of them.
    if (m_queue[m_queued - 1].kind == Queued::Kind::Advance) {
        m_queue[m_queued - 1].second = now;
        return true;
    }
    Queued item;
    item.kind = Queued::Kind::Advance;
    item.second = now;
    Enqueue(item);
    return true;
}

void TargetStats::Enqueue(const Queued& item) {
    // An outcome as late as the advance before it or later moves every window at least that far itself, so it
    // takes the advance's place. The window advances every target as each tick's row comes, just before the
    // tick's outcomes: the advances filled half the queue, and the windows were folded twice as often.
    if (item.kind == Queued::Kind::Outcome && m_queued > 0 && m_queue[m_queued - 1].kind == Queued::Kind::Advance &&
        m_queue[m_queued - 1].second <= item.second) {
        m_queue[m_queued - 1] = item;
        return;
    }
    if (m_queued == kQueueLength) Fold();
    m_queue[m_queued++] = item;
}

void TargetStats::Fold() const {
    // Window by window, so each window's lines are fetched once for the whole batch.
    const bool quantiles = m_windows.front().quantiles;
    std::array<int, kQueueLength> buckets{};
    for (std::size_t i = 0; i < m_queued; ++i) {
        const Queued& item = m_queue[i];
        // Once for every window: the logarithm is much of what an outcome costs.
        if (quantiles && item.kind != Queued::Kind::Advance && item.status == ProbeStatus::RoundTrip)
            buckets[i] = stats_detail::BucketOf(item.roundTripUs);
    }
    for (Window& window : m_windows) {
        for (std::size_t i = 0; i < m_queued; ++i) {
            const Queued& item = m_queue[i];
            if (item.kind == Queued::Kind::Advance) {
                if (window.slotSeconds > 0) Expire(window, item.second / window.slotSeconds);
                continue;
            }
            if (item.kind == Queued::Kind::Earlier && window.slotSeconds == 0) continue;
            AddTo(window, item.second, item.status, item.roundTripUs, buckets[i],
                  item.jitterUs < 0 ? std::nullopt : std::optional<std::int64_t>(item.jitterUs));
        }
    }
    m_queued = 0;
}

TargetSummary TargetStats::Summary(StatsWindow window) const {
    Fold();
    const std::size_t index = m_windows.size() == 1 ? 0 : static_cast<std::size_t>(window);
    TargetSummary summary = Summarize(m_windows[index]);
    summary.last = m_last;
    summary.failureRun = m_failureRun;
    return summary;
}

void TargetStats::AddTo(Window& window, std::int64_t second, ProbeStatus status, std::int64_t us, int bucket,
                        std::optional<std::int64_t> jitterUs) {
    const bool roundTrip = status == ProbeStatus::RoundTrip;
    Slot* slot = nullptr;
    if (window.slotSeconds > 0) {
        const std::int64_t index = second / window.slotSeconds;
        if (index > window.newestIndex) Expire(window, index);
        // Older than the ring reaches: it has already left this window.
        if (index <= window.newestIndex - kSlotsPerWindow) return;
        slot = &window.ring[static_cast<std::size_t>(index % kSlotsPerWindow)];
        if (slot->index != index) {
            // A slot the ring has not used since it last expired (late outcome for a quiet second).
            Clear(*slot);
            slot->index = index;
        }
    }
    for (Totals* totals : {&window.totals, slot ? &slot->totals : nullptr}) {
        if (totals == nullptr) continue;
        ++totals->sent;
        if (roundTrip) {
            ++totals->received;
            totals->sumUs += us;
        } else {
            ++totals->failures[FailureIndex(status)];
        }
        if (jitterUs) {
            totals->jitterSumUs += *jitterUs;
            ++totals->jitterCount;
        }
    }
    if (!roundTrip) return;
    // The histogram comes with the first round trip: a window of failures only, or a target not heard yet
    // (10,000 of them at a start), needs none of its 3 kB; totals alone need none at all.
    if (window.histogram.empty() && window.quantiles) {
        window.histogram.assign(static_cast<std::size_t>(stats_detail::BucketCount()), 0);
        window.blocks.assign((window.histogram.size() + kBlockBuckets - 1) / kBlockBuckets, 0);
    }
    if (!window.histogram.empty()) {
        ++window.histogram[static_cast<std::size_t>(bucket)];
        ++window.blocks[static_cast<std::size_t>(bucket) / kBlockBuckets];
    }
    if (slot == nullptr) {
        window.minUs = window.totals.received == 1 ? us : std::min(window.minUs, us);
        window.maxUs = window.totals.received == 1 ? us : std::max(window.maxUs, us);
        return;
    }
    slot->minUs = slot->totals.received == 1 ? us : std::min(slot->minUs, us);
    slot->maxUs = slot->totals.received == 1 ? us : std::max(slot->maxUs, us);
    if (window.totals.received == 1) {
        window.minUs = window.maxUs = us;
        window.extremesStale = false;
    } else if (!window.extremesStale) {
        window.minUs = std::min(window.minUs, us);
        window.maxUs = std::max(window.maxUs, us);
    }
    // Four bytes an entry; a count that would overflow starts another entry for the same bucket. In bucket
    // order, so a slot of a day's window with a hundred different round trips is searched in a few steps.
    const auto key = static_cast<std::uint16_t>(bucket);
    auto at = std::lower_bound(slot->buckets.begin(), slot->buckets.end(), key,
                               [](const auto& entry, std::uint16_t b) { return entry.first < b; });
    while (at != slot->buckets.end() && at->first == key && at->second == std::numeric_limits<std::uint16_t>::max())
        ++at;
    if (at != slot->buckets.end() && at->first == key) {
        ++at->second;
    } else {
        slot->buckets.emplace(at, key, 1);
    }
}

bool TargetStats::Expire(Window& window, std::int64_t newestIndex) {
    if (newestIndex <= window.newestIndex) return false;
    const std::int64_t sentBefore = window.totals.sent;
    // The ring holds slots newer than window.newestIndex - kSlotsPerWindow only, so what falls out is the
    // slots up to newestIndex - kSlotsPerWindow among those: on a steady tick one slot, not a pass over all
    // sixty for every target. A long pause (or the first outcome) costs one pass over the ring.
    const std::int64_t oldest = window.newestIndex - kSlotsPerWindow + 1;
    const std::int64_t last = newestIndex - kSlotsPerWindow;
    if (window.newestIndex >= 0 && oldest >= 0 && last - oldest < kSlotsPerWindow) {
        for (std::int64_t index = oldest; index <= last; ++index) {
            Slot& slot = window.ring[static_cast<std::size_t>(index % kSlotsPerWindow)];
            if (slot.index == index) Subtract(window, slot);
        }
    } else {
        for (Slot& slot : window.ring) {
            if (slot.index >= 0 && slot.index <= last) Subtract(window, slot);
        }
    }
    window.newestIndex = newestIndex;
    return window.totals.sent != sentBefore;
}

void TargetStats::Subtract(Window& window, Slot& slot) {
    Totals& totals = window.totals;
    totals.sent -= slot.totals.sent;
    totals.received -= slot.totals.received;
    for (std::size_t i = 0; i < kFailureKinds.size(); ++i) totals.failures[i] -= slot.totals.failures[i];
    totals.sumUs -= slot.totals.sumUs;
    totals.jitterSumUs -= slot.totals.jitterSumUs;
    totals.jitterCount -= slot.totals.jitterCount;
    if (slot.totals.received > 0 && (slot.minUs <= window.minUs || slot.maxUs >= window.maxUs))
        window.extremesStale = true;
    for (const auto& [bucket, count] : slot.buckets) {
        window.histogram[bucket] -= count;
        window.blocks[bucket / kBlockBuckets] -= count;
    }
    Clear(slot);
}

void TargetStats::Clear(Slot& slot) {
    // The bucket list keeps its memory: the slot is filled again a window later, and allocating it anew
    // every second of every window was a tenth of what an outcome cost.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> buckets = std::move(slot.buckets);
    buckets.clear();
    slot = Slot{};
    slot.buckets = std::move(buckets);
}

TargetSummary TargetStats::Summarize(const Window& window) {
    TargetSummary summary;
    const Totals& totals = window.totals;
    summary.sent = totals.sent;
    summary.received = totals.received;
    summary.failures = totals.failures;
    if (totals.sent > 0) {
        summary.lossPercent =
            100.0 * static_cast<double>(totals.sent - totals.received) / static_cast<double>(totals.sent);
    }
    if (totals.jitterCount > 0) summary.jitterUs = NearestQuotient(totals.jitterSumUs, totals.jitterCount);
    if (totals.received == 0) return summary;
    if (window.slotSeconds > 0 && window.extremesStale) {
        bool any = false;
        for (const Slot& slot : window.ring) {
            if (slot.index < 0 || slot.totals.received == 0) continue;
            window.minUs = any ? std::min(window.minUs, slot.minUs) : slot.minUs;
            window.maxUs = any ? std::max(window.maxUs, slot.maxUs) : slot.maxUs;
            any = true;
        }
        window.extremesStale = false;
    }
    const std::int64_t minUs = window.minUs;
    const std::int64_t maxUs = window.maxUs;
    summary.minUs = minUs;
    summary.maxUs = maxUs;
    summary.averageUs = NearestQuotient(totals.sumUs, totals.received);
    if (window.histogram.empty()) return summary;
    summary.medianUs = Quantile(window, 0.5, minUs, maxUs);
    summary.p95Us = Quantile(window, 0.95, minUs, maxUs);
    return summary;
}

// The nearest-rank quantile: the value of rank ceil(q * n) in ascending order, taken from its bucket and
// kept within the exact minimum and maximum.
std::optional<std::int64_t> TargetStats::Quantile(const Window& window, double q, std::int64_t minUs,
                                                  std::int64_t maxUs) {
    const std::int64_t n = window.totals.received;
    if (n == 0) return std::nullopt;
    const auto rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(q * static_cast<double>(n))));
    std::int64_t seen = 0;
    for (std::size_t block = 0; block < window.blocks.size(); ++block) {
        if (seen + window.blocks[block] < rank) {
            seen += window.blocks[block];
            continue;
        }
        const std::size_t end = std::min(window.histogram.size(), (block + 1) * kBlockBuckets);
        for (std::size_t bucket = block * kBlockBuckets; bucket < end; ++bucket) {
            seen += window.histogram[bucket];
            if (seen >= rank) return std::clamp(stats_detail::BucketValue(static_cast<int>(bucket)), minUs, maxUs);
        }
    }
    return maxUs;
}

}  // namespace tarvelin
