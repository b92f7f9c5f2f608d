/*
 * Turns path rows into output lines and a closing summary. PathLine picks TextLine, CsvLine or
 * JsonLine by format, and all three share TimeText, Ms, AnsweredHop and FailureText, so a hop
 * reads the same in every format. PathHeader writes the csv column names in the same hop-by-hop
 * layout that CsvLine fills for the same cap. PathSummary writes one line per entry that
 * SummarizeHops returns, then a count of the rows that carry a route change. Nothing is kept
 * between calls; each call builds a new string.
 */
#include "cli/path_output.h"

#include <array>
#include <cstdio>

#include "monitor/sample_export.h"
#include "timefmt/iso_time.h"

namespace tarvelin {

namespace {

// Whole seconds only, because the milliseconds are cut by integer division: 1700000000999 ms
// becomes 1700000000 s. When IsoLocalTime gives nothing, the plain decimal count of seconds is
// written instead.
std::string TimeText(std::int64_t timeMs) {
    return IsoLocalTime(timeMs / 1000).value_or(std::to_string(timeMs / 1000));
}

// Microseconds become milliseconds with three decimals: 1234 µs gives "1.234" and 50 µs gives
// "0.050". Even the largest int64 value fits in the 32-byte buffer.
std::string Ms(std::int64_t us) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(us) / 1000.0);
    return text.data();
}

// Only a round-trip status counts as an answer; a hop with any other status is written as no
// answer.
bool AnsweredHop(const HopResult& hop) {
    return hop.outcome.status == ProbeStatus::RoundTrip;
}

// Any status not listed here, including whatever a hop gets when it stays silent, reads as "no
// answer".
std::string FailureText(ProbeStatus failure) {
    switch (failure) {
        case ProbeStatus::NameNotFound:
            return "name not found";
        case ProbeStatus::NotPermitted:
            return "not permitted";
        case ProbeStatus::SendFailed:
            return "send failed";
        default:
            return "no answer";
    }
}

// A row that failed as a whole (row.failure is not RoundTrip) shows only its time and the failure
// text, with no hops, no "not reached" and no route change.
std::string TextLine(const PathRow& row) {
    std::string line = TimeText(row.timeMs);
    if (row.failure != ProbeStatus::RoundTrip) return line + "\t" + FailureText(row.failure) + "\n";
    for (const HopResult& hop : row.hops) {
        line += '\t';
        line += std::to_string(hop.hop);
        line += ' ';
        line += AnsweredHop(hop) ? AddressText(hop.address) + " " + Ms(hop.outcome.roundTripUs) + "ms" : "*";
    }
    if (!row.reached) line += "\tnot reached";
    // A changedHop of 0 means the route did not change; hops are counted from 1.
    if (row.changedHop) line += "\troute changed at hop " + std::to_string(row.changedHop);
    return line + "\n";
}

// Always writes cap address/ms pairs, so every row has as many columns as PathHeader names for the
// same cap. The hop-th pair takes row.hops[hop-1] by position. With cap 3 and two hops where only
// the first answered, the result is ",A,0.500" then ",,timeout" then ",,".
std::string CsvLine(int cap, const PathRow& row) {
    std::string line = TimeText(row.timeMs) + "," + AddressText(row.target) + "," + (row.reached ? "1" : "0") + ",";
    // The route_change field stays empty when changedHop is 0.
    if (row.changedHop) line += std::to_string(row.changedHop);
    for (int hop = 1; hop <= cap; ++hop) {
        const auto index = static_cast<std::size_t>(hop - 1);
        if (index >= row.hops.size()) {
            line += ",,";
        } else if (AnsweredHop(row.hops[index])) {
            line += ',';
            line += AddressText(row.hops[index].address);
            line += ',';
            line += Ms(row.hops[index].outcome.roundTripUs);
        } else {
            line += ",,timeout";
        }
    }
    return line + "\n";
}

std::string JsonLine(const PathRow& row) {
    std::string line = "{\"time\":" + JsonString(TimeText(row.timeMs)) +
                       ",\"target\":" + JsonString(AddressText(row.target)) +
                       ",\"reached\":" + (row.reached ? "true" : "false") +
                       ",\"route_change\":" + (row.changedHop ? std::to_string(row.changedHop) : std::string("null"));
    // The "failure" member appears only for rows that failed as a whole; answered rows leave it
    // out.
    if (row.failure != ProbeStatus::RoundTrip) line += ",\"failure\":" + JsonString(FailureText(row.failure));
    line += ",\"hops\":[";
    for (const HopResult& hop : row.hops) {
        // The comma goes before every hop numbered above 1, which relies on the hops being listed
        // from hop 1 upward.
        if (hop.hop > 1) line += ",";
        line += "{\"hop\":" + std::to_string(hop.hop) + ",\"address\":";
        // An unanswered hop still gets both members, each set to null, so every hop object has the
        // same keys.
        line += AnsweredHop(hop) ? JsonString(AddressText(hop.address)) + ",\"ms\":" + Ms(hop.outcome.roundTripUs)
                                 : std::string("null,\"ms\":null");
        line += "}";
    }
    return line + "]}\n";
}

}  // namespace

// With cap 2 this gives "time,target,reached,route_change,hop1,hop1_ms,hop2,hop2_ms".
std::string PathHeader(OutputFormat format, int cap) {
    if (format != OutputFormat::Csv) return {};
    std::string line = "time,target,reached,route_change";
    for (int hop = 1; hop <= cap; ++hop) {
        line += ",hop" + std::to_string(hop) + ",hop" + std::to_string(hop) + "_ms";
    }
    return line + "\n";
}

// Text and any value the switch does not name both fall through to TextLine.
std::string PathLine(OutputFormat format, int cap, const PathRow& row) {
    switch (format) {
        case OutputFormat::Csv:
            return CsvLine(cap, row);
        case OutputFormat::JsonLines:
            return JsonLine(row);
        case OutputFormat::Text:
            break;
    }
    return TextLine(row);
}

std::string PathSummary(std::span<const PathRow> rows) {
    std::string text;
    // The address is shown only when the hop answered at least once; otherwise "*".
    for (const HopSummary& hop : SummarizeHops(rows)) {
        std::array<char, 64> loss{};
        // The loss is written with one decimal, for example "33.3%".
        std::snprintf(loss.data(), loss.size(), "%.1f%%", hop.LossPercent());
        text += "hop " + std::to_string(hop.hop) + " " + (hop.answered ? AddressText(hop.address) : "*") + ": " +
                std::to_string(hop.sent) + " sent, " + std::to_string(hop.answered) + " answered, " + loss.data() +
                " loss";
        // A negative averageUs means there is no average to show, so that part is left out.
        if (hop.averageUs >= 0) text += ", avg " + Ms(hop.averageUs) + " ms";
        switch (hop.state) {
            case HopState::Silent:
                text += "; silent: it sends no time-exceeded answers, the hops beyond it answer";
                break;
            case HopState::RateLimited:
                text += "; rate-limited: it limits its own answers, the loss does not go on beyond it";
                break;
            case HopState::Lossy:
                text += "; the loss goes on to the end of the path";
                break;
            case HopState::Answering:
                break;
        }
        text += "\n";
    }
    int changes = 0;
    // Each row with a nonzero changedHop counts as one route change.
    for (const PathRow& row : rows) changes += row.changedHop ? 1 : 0;
    text += "route changes: " + std::to_string(changes) + "\n";
    return text;
}

}  // namespace tarvelin
