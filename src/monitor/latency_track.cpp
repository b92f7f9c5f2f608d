#include "monitor/latency_track.h"

#include <algorithm>
#include <cmath>

#include "monitor/target_stats.h"

namespace tarvelin {

namespace {

// Late outcomes for seconds before the first one added still fit this far back.
constexpr std::int64_t kOriginMargin = 3600;
// Seconds the per-second ring grows by at a time.
constexpr std::int64_t kDetailGrowth = 1800;

float MsOfCode(std::uint16_t code) {
    return static_cast<float>(stats_detail::BucketValue(code)) / 1000.0f;
}

std::int64_t BucketSeconds(std::size_t level) {
    std::int64_t size = LatencyTrack::kBaseBucketSeconds;
    for (std::size_t i = 0; i < level; ++i) size *= LatencyTrack::kLevelFactor;
    return size;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

void LatencyTrack::Merge(Cell& into, const Cell& from) {
    const auto failure = static_cast<std::uint16_t>((into.maxCode | from.maxCode) & kFailureBit);
    const auto intoMax = static_cast<std::uint16_t>(into.maxCode & kNone);
    const auto fromMax = static_cast<std::uint16_t>(from.maxCode & kNone);
    into.minCode = std::min(into.minCode, from.minCode);  // kNone is above every code
    std::uint16_t maxCode = kNone;
    if (intoMax != kNone && fromMax != kNone) {
        maxCode = std::max(intoMax, fromMax);
    } else {
        maxCode = intoMax != kNone ? intoMax : fromMax;
    }
    into.maxCode = static_cast<std::uint16_t>(maxCode | failure);
}

void LatencyTrack::Add(std::int64_t second, const ProbeOutcome& outcome) {
    if (!m_started) {
        m_started = true;
        m_origin = second - kOriginMargin;
        m_firstOffset = m_lastOffset = second - m_origin;
    }
    const std::int64_t offset = second - m_origin;
    if (offset < 0) return;
    Cell cell;
    if (outcome.status == ProbeStatus::RoundTrip) {
        const auto code = static_cast<std::uint16_t>(stats_detail::BucketOf(outcome.roundTripUs));
        cell.minCode = code;
        cell.maxCode = code;
    } else {
        cell.maxCode = static_cast<std::uint16_t>(kNone | kFailureBit);
    }
    m_firstOffset = std::min(m_firstOffset, offset);
    m_lastOffset = std::max(m_lastOffset, offset);
    // The ring grows with the run until it spans kDetailSeconds, so a short run (or a thousand targets
    // started a minute ago) does not hold six hours of empty seconds. Until it is full, offset % size is
    // the offset itself.
    if (const auto size = static_cast<std::int64_t>(m_detail.size()); size < kDetailSeconds && offset >= size) {
        const auto grown = static_cast<std::size_t>(std::min(kDetailSeconds, offset + 1 + kDetailGrowth));
        m_detail.reserve(grown);  // exactly: a doubling vector would hold up to twice the ring
        m_detail.resize(grown);
    }
    if (offset > m_detailNewest) {
        // Seconds the ring skips over held outcomes of a lap ago; they are cleared, a lap at most.
        const std::int64_t from = std::max(m_detailNewest + 1, offset - kDetailSeconds + 1);
        for (std::int64_t s = from; s <= offset; ++s) m_detail[static_cast<std::size_t>(s % kDetailSeconds)] = Cell{};
        m_detailNewest = offset;
    }
    if (offset > m_detailNewest - kDetailSeconds)
        Merge(m_detail[static_cast<std::size_t>(offset % kDetailSeconds)], cell);
    AddToLevels(offset, cell);
}

void LatencyTrack::AddToLevels(std::int64_t offset, const Cell& cell) {
    // Levels grow until one bucket spans everything added so far.
    for (std::size_t level = 0;; ++level) {
        if (level == m_levels.size()) m_levels.emplace_back();
        AddToBucket(level, offset / BucketSeconds(level), cell);
        if (BucketSeconds(level) > m_lastOffset) break;
    }
}

void LatencyTrack::AddToBucket(std::size_t level, std::int64_t index, const Cell& cell) {
    std::deque<Cell>& buckets = m_levels[level];
    const auto into = [&buckets](std::int64_t at) -> Cell& {
        const auto i = static_cast<std::size_t>(at);
        if (i >= buckets.size()) buckets.resize(i + 1);
        return buckets[i];
    };
    if (level >= kTailLevels || index < m_tailIndex[level]) {
        Merge(into(index), cell);  // a late outcome for an older bucket
        return;
    }
    if (index > m_tailIndex[level]) {
        if (m_tailIndex[level] >= 0) Merge(into(m_tailIndex[level]), m_tails[level]);
        m_tails[level] = Cell{};
        m_tailIndex[level] = index;
    }
    Merge(m_tails[level], cell);
}

std::optional<std::int64_t> LatencyTrack::FirstSecond() const {
    if (!m_started) return std::nullopt;
    return m_origin + m_firstOffset;
}

std::optional<std::int64_t> LatencyTrack::LastSecond() const {
    if (!m_started) return std::nullopt;
    return m_origin + m_lastOffset;
}

void LatencyTrack::Summarize(double from, double to, std::span<ColumnSummary> columns) const {
    if (columns.empty()) return;
    const double width = (to - from) / static_cast<double>(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const double start = from + width * static_cast<double>(i);
        SummarizeColumn(start, start + width, columns[i]);
    }
}

void LatencyTrack::SummarizeColumn(double from, double to, ColumnSummary& out) const {
    out = ColumnSummary{};
    if (!m_started) return;
    // The whole seconds s with from <= s < to, as offsets, clipped to what was added.
    std::int64_t first = static_cast<std::int64_t>(std::ceil(from)) - m_origin;
    std::int64_t last = static_cast<std::int64_t>(std::ceil(to)) - 1 - m_origin;
    first = std::max(first, m_firstOffset);
    last = std::min(last, m_lastOffset);
    if (last < first) return;
    Cell cell;
    const std::int64_t span = last - first + 1;
    if (span <= 2 * kBaseBucketSeconds && first > m_detailNewest - kDetailSeconds) {
        FromDetail(first, last, cell);
    } else {
        // The coarsest level whose buckets still fit twice into the span: at most a few buckets a column.
        std::size_t level = 0;
        while (level + 1 < m_levels.size() && BucketSeconds(level + 1) * 2 <= span) ++level;
        FromLevel(level, first, last, cell);
    }
    out.anyFailure = (cell.maxCode & kFailureBit) != 0;
    out.anyRoundTrip = cell.minCode != kNone;
    if (out.anyRoundTrip) {
        out.minMs = MsOfCode(cell.minCode);
        out.maxMs = MsOfCode(static_cast<std::uint16_t>(cell.maxCode & kNone));
    }
}

void LatencyTrack::FromDetail(std::int64_t first, std::int64_t last, Cell& out) const {
    for (std::int64_t s = first; s <= last; ++s) Merge(out, m_detail[static_cast<std::size_t>(s % kDetailSeconds)]);
}

void LatencyTrack::FromLevel(std::size_t level, std::int64_t first, std::int64_t last, Cell& out) const {
    if (level >= m_levels.size()) return;
    const std::deque<Cell>& buckets = m_levels[level];
    const std::int64_t size = BucketSeconds(level);
    const std::int64_t firstBucket = FloorDiv(first, size);
    const std::int64_t lastBucket = FloorDiv(last, size);
    const std::int64_t stored = std::min(lastBucket, static_cast<std::int64_t>(buckets.size()) - 1);
    for (std::int64_t b = firstBucket; b <= stored; ++b) {
        Merge(out, buckets[static_cast<std::size_t>(b)]);
    }
    // The newest bucket, which the deque does not hold yet.
    const std::int64_t tail = level < kTailLevels ? m_tailIndex[level] : -1;
    if (tail >= 0 && tail >= firstBucket && tail <= lastBucket) Merge(out, m_tails[level]);
}

std::size_t LatencyTrack::StorageBytes() const {
    std::size_t bytes = m_detail.capacity() * sizeof(Cell);
    // A deque holds whole blocks of 512 bytes.
    constexpr std::size_t kBlockCells = 512 / sizeof(Cell);
    for (const auto& level : m_levels) bytes += (level.size() + kBlockCells - 1) / kBlockCells * 512;
    return bytes;
}

}  // namespace tarvelin
