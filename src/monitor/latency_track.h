// One target's round trips over the whole run, kept for drawing: the last few hours second by second, and
// min/max summaries of 16-second buckets and of every fourfold coarser level for the whole run, each summary
// four bytes. A plot asks for one summary per pixel column and gets it from the coarsest level that is still
// finer than a column, so a week at one sample a second costs the same to draw as a minute. Adding is
// constant time. Not thread-safe: one thread owns a track.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "monitor/probe_outcome.h"

namespace tarvelin {

// What one pixel column (a span of seconds) holds.
struct ColumnSummary {
    bool anyRoundTrip = false;
    bool anyFailure = false;
    float minMs = 0;  // round trips only; within 1 % of the true value
    float maxMs = 0;
};

class LatencyTrack {
  public:
    // How far back the per-second detail reaches; older spans are drawn from 16-second buckets (which keeps the whole
    // run near 10 bytes a row at 20 targets).
    static constexpr std::int64_t kDetailSeconds = std::int64_t{6} * 3600;
    static constexpr std::int64_t kBaseBucketSeconds = 16;
    static constexpr int kLevelFactor = 4;

    // The outcome of the probe of second `second` (seconds on one scale for every call; any order).
    void Add(std::int64_t second, const ProbeOutcome& outcome);

    // First and last second that have an outcome; nothing while the track is empty.
    std::optional<std::int64_t> FirstSecond() const;
    std::optional<std::int64_t> LastSecond() const;

    // One summary per column for columns.size() equal spans covering [from, to) (to > from).
    void Summarize(double from, double to, std::span<ColumnSummary> columns) const;

    // Heap bytes held, to measure what a sample costs.
    std::size_t StorageBytes() const;

  private:
    // A 4-byte summary: bucket codes of the fastest and slowest round trip (kNone: none), and the top bit of
    // the slowest for "a failure happened here".
    static constexpr std::uint16_t kNone = 0x7FFF;
    static constexpr std::uint16_t kFailureBit = 0x8000;
    struct Cell {
        std::uint16_t minCode = kNone;
        std::uint16_t maxCode = kNone;
    };

    static void Merge(Cell& into, const Cell& from);
    void AddToLevels(std::int64_t offset, const Cell& cell);
    void AddToBucket(std::size_t level, std::int64_t index, const Cell& cell);
    void SummarizeColumn(double from, double to, ColumnSummary& out) const;
    void FromDetail(std::int64_t first, std::int64_t last, Cell& out) const;
    void FromLevel(std::size_t level, std::int64_t first, std::int64_t last, Cell& out) const;

    std::int64_t m_origin = 0;  // the first second ever added; offsets count from it
    bool m_started = false;
    std::int64_t m_firstOffset = 0;
    std::int64_t m_lastOffset = 0;
    std::vector<Cell> m_detail;        // ring of up to kDetailSeconds, index offset % kDetailSeconds
    std::int64_t m_detailNewest = -1;  // newest offset the ring holds
    // Level k: buckets of 16 * 4^k seconds. Deques grow in small blocks, so no level ever holds twice what it
    // needs the way a doubling vector may.
    std::vector<std::deque<Cell>> m_levels;
    // Each level's newest bucket, kept here (in the lines Add reads anyway) until a newer one starts and it
    // goes into its deque: with a thousand targets, indexing every level's deque for every outcome missed
    // the cache a few times a level. A level's deque holds nothing for its newest bucket's index.
    static constexpr std::size_t kTailLevels = 16;  // 16 s × 4^15, centuries; coarser levels go to the deque
    std::array<Cell, kTailLevels> m_tails{};
    // The bucket index of each of m_tails; -1 while a level has none.
    std::array<std::int64_t, kTailLevels> m_tailIndex = [] {
        std::array<std::int64_t, kTailLevels> none{};
        none.fill(-1);
        return none;
    }();
};

}  // namespace tarvelin
