// The byte layouts of the history file's blobs: a tick's cells, a layout (which targets a row's cells
// belong to) and a minute's summary per target. Little-endian whatever the machine, so a file moves
// between machines. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "monitor/cell_code.h"

namespace tarvelin {

// A target's number in the history file: stable across runs, never reused, never 0.
using HistoryTargetId = std::int64_t;

// What one target's samples of one minute came to. Round trips are in microseconds as the cell codes keep
// them (three significant digits); all four are 0 when nothing was received.
struct MinuteSummary {
    HistoryTargetId target = 0;
    int sent = 0;      // cells that held an outcome (at most 255 are counted)
    int received = 0;  // of them, round trips
    std::int64_t minUs = 0;
    std::int64_t averageUs = 0;
    std::int64_t maxUs = 0;
    std::int64_t p95Us = 0;  // nearest rank: the smallest value that 95 % of the received are not above

    bool operator==(const MinuteSummary&) const = default;
};

inline constexpr std::size_t kMinuteRecordBytes = 10;

inline void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::vector<std::uint8_t> EncodeCells(std::span<const CellCode> cells) {
    std::vector<std::uint8_t> out;
    out.reserve(cells.size() * 2);
    for (const CellCode code : cells) PutU16(out, code);
    return out;
}

inline std::vector<CellCode> DecodeCells(std::span<const std::uint8_t> bytes) {
    std::vector<CellCode> cells(bytes.size() / 2);
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = GetU16(bytes, i * 2);
    return cells;
}

inline std::vector<std::uint8_t> EncodeLayout(std::span<const HistoryTargetId> targets) {
    std::vector<std::uint8_t> out;
    out.reserve(targets.size() * 4);
    for (const HistoryTargetId id : targets) {
        const auto value = static_cast<std::uint32_t>(id);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

inline std::vector<HistoryTargetId> DecodeLayout(std::span<const std::uint8_t> bytes) {
    std::vector<HistoryTargetId> targets(bytes.size() / 4);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::uint32_t value = 0;
        for (int b = 0; b < 4; ++b) value |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
        targets[i] = value;
    }
    return targets;
}

// Per target, in the layout's order: sent and received (one byte each), then min, average, max and p95 as
// round-trip cell codes (kEmptyCode when nothing was received).
inline std::vector<std::uint8_t> EncodeMinute(std::span<const MinuteSummary> summaries) {
    std::vector<std::uint8_t> out;
    out.reserve(summaries.size() * kMinuteRecordBytes);
    for (const MinuteSummary& s : summaries) {
        out.push_back(static_cast<std::uint8_t>(s.sent > 255 ? 255 : s.sent));
        out.push_back(static_cast<std::uint8_t>(s.received > 255 ? 255 : s.received));
        for (const std::int64_t us : {s.minUs, s.averageUs, s.maxUs, s.p95Us}) {
            PutU16(out, s.received > 0 ? CodeOfRoundTrip(us) : kEmptyCode);
        }
    }
    return out;
}

inline std::vector<MinuteSummary> DecodeMinute(std::span<const std::uint8_t> bytes,
                                               std::span<const HistoryTargetId> layout) {
    std::vector<MinuteSummary> summaries;
    for (std::size_t i = 0; i < layout.size() && (i + 1) * kMinuteRecordBytes <= bytes.size(); ++i) {
        const std::size_t at = i * kMinuteRecordBytes;
        MinuteSummary s;
        s.target = layout[i];
        s.sent = bytes[at];
        s.received = bytes[at + 1];
        std::int64_t* fields[] = {&s.minUs, &s.averageUs, &s.maxUs, &s.p95Us};
        for (int f = 0; f < 4; ++f) {
            const CellCode code = GetU16(bytes, at + 2 + 2 * static_cast<std::size_t>(f));
            *fields[f] = IsRoundTripCode(code) ? RoundTripOfCode(code) : 0;
        }
        summaries.push_back(s);
    }
    return summaries;
}

}  // namespace tarvelin
