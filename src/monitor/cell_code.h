// One result cell in two bytes: the format the results log keeps in memory and the history keeps on disk,
// so both read the same codes. Pure functions over plain values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "monitor/probe_outcome.h"

namespace tarvelin {

// 0 is empty; the top codes are the failure kinds (kNoAnswerCode also stands for the no-answer text) and
// kOtherTextCode a text kept beside the code; every other code is a round trip on a log scale with three
// significant digits: codes 1..100 are 0..990 us in steps of 10 us, then each decade from 1 ms up takes 900
// codes of one part in 100 to 999. A stored round trip is the true one cut down to its step: less than
// 10 us or 1 % below it, and every whole millisecond below 1000 s exactly. The values are stored on disk:
// never renumber them.
using CellCode = std::uint16_t;
inline constexpr CellCode kEmptyCode = 0;
inline constexpr CellCode kNoAnswerCode = 0xFFFF;
inline constexpr CellCode kOtherTextCode = 0xFFFE;
inline constexpr CellCode kUnreachableCode = 0xFFFD;
inline constexpr CellCode kNameNotFoundCode = 0xFFFC;
inline constexpr CellCode kSendFailedCode = 0xFFFB;
inline constexpr CellCode kNotPermittedCode = 0xFFFA;

namespace detail {
inline constexpr CellCode kFirstDecadeCode = 101;
inline constexpr int kCodesPerDecade = 900;
inline constexpr int kDecades = 15;  // up to 10^18 us, beyond any round trip
}  // namespace detail

inline CellCode CodeOfRoundTrip(std::int64_t us) {
    using namespace detail;
    if (us < 0) us = 0;
    if (us < 1000) return static_cast<CellCode>(1 + us / 10);
    std::int64_t step = 10;
    for (int decade = 0; decade < kDecades; ++decade, step *= 10) {
        const std::int64_t mantissa = us / step;
        if (mantissa < 1000) {
            return static_cast<CellCode>(kFirstDecadeCode + decade * kCodesPerDecade + (mantissa - 100));
        }
    }
    return static_cast<CellCode>(kFirstDecadeCode + kDecades * kCodesPerDecade - 1);
}

inline bool IsRoundTripCode(CellCode code) {
    using namespace detail;
    return code != kEmptyCode && code < kFirstDecadeCode + kDecades * kCodesPerDecade;
}

// REQUIRES: IsRoundTripCode(code).
inline std::int64_t RoundTripOfCode(CellCode code) {
    using namespace detail;
    if (code < kFirstDecadeCode) return (code - 1) * std::int64_t{10};
    const int index = code - kFirstDecadeCode;
    std::int64_t step = 10;
    for (int decade = 0; decade < index / kCodesPerDecade; ++decade) step *= 10;
    return (100 + index % kCodesPerDecade) * step;
}

// The code of an outcome's kind and round trip (the ICMP details are not kept); kEmptyCode for no outcome.
inline CellCode EncodeCell(const std::optional<ProbeOutcome>& outcome) {
    if (!outcome) return kEmptyCode;
    switch (outcome->status) {
        case ProbeStatus::RoundTrip:
            return CodeOfRoundTrip(outcome->roundTripUs);
        case ProbeStatus::Timeout:
            return kNoAnswerCode;
        case ProbeStatus::Unreachable:
            return kUnreachableCode;
        case ProbeStatus::NameNotFound:
            return kNameNotFoundCode;
        case ProbeStatus::SendFailed:
            return kSendFailedCode;
        case ProbeStatus::NotPermitted:
            return kNotPermittedCode;
    }
    return kNoAnswerCode;
}

// The outcome a code stands for; nothing for an empty cell, a text of another kind and unused codes.
inline std::optional<ProbeOutcome> DecodeCell(CellCode code) {
    if (IsRoundTripCode(code)) return ProbeOutcome::RoundTripOf(RoundTripOfCode(code));
    switch (code) {
        case kNoAnswerCode:
            return ProbeOutcome::Failed(ProbeStatus::Timeout);
        case kUnreachableCode:
            return ProbeOutcome::Failed(ProbeStatus::Unreachable);
        case kNameNotFoundCode:
            return ProbeOutcome::Failed(ProbeStatus::NameNotFound);
        case kSendFailedCode:
            return ProbeOutcome::Failed(ProbeStatus::SendFailed);
        case kNotPermittedCode:
            return ProbeOutcome::Failed(ProbeStatus::NotPermitted);
        default:
            return std::nullopt;
    }
}

}  // namespace tarvelin
