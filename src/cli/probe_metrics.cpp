/*
 * Keeps one Counters block per target, in the order the targets were given, and renders them all
 * as one Prometheus text page. The constructor escapes each target's labels once and estimates the
 * page size. CountSent and CountOutcome add with relaxed atomics from any thread. Render appends
 * HELP and TYPE lines, then the requests, replies and failure counters, then the round-trip
 * histogram. Buckets are stored per interval and turned into cumulative counts only while
 * rendering.
 */
#include "cli/probe_metrics.h"

#include <charconv>

#include "text/utf8.h"

namespace tarvelin {

struct ProbeMetrics::Counters {
    // Relaxed order throughout: each counter only grows, and a scrape needs no order between them.
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> replies{0};
    // One slot per entry of kFailureKinds, at the same index.
    std::array<std::atomic<std::uint64_t>, kFailureKinds.size()> failures{};
    std::array<std::atomic<std::uint64_t>, kRoundTripBucketCount + 1> buckets{};  // not cumulative; last = +Inf
    // The sum of round trips in microseconds; Render converts it to decimal seconds.
    std::atomic<std::uint64_t> sumUs{0};
};

namespace {

constexpr std::int64_t kFirstBoundUs = 50;
// requests, replies, a failure count per kind, the buckets with +Inf, sum and count
constexpr std::size_t kSeriesPerTarget = 2 + kFailureKinds.size() + kRoundTripBucketCount + 1 + 2;
// Room per series for the metric name, any extra label, the value and the punctuation, added to
// the length of the target's label text.
constexpr std::size_t kSeriesBytesBesideLabels = 80;

// Returns the first bucket whose bound is at least us. For 120 µs the bounds 50 and 100 are too
// small and 200 is not, so the result is bucket 2. Anything above the last bound, 50 << 19 =
// 26,214,400 µs, goes to the +Inf slot at kRoundTripBucketCount.
std::size_t BucketOf(std::int64_t us) {
    for (std::size_t bucket = 0; bucket < kRoundTripBucketCount; ++bucket) {
        if (us <= RoundTripBucketBoundUs(bucket)) return bucket;
    }
    return kRoundTripBucketCount;
}

// Exact decimal seconds of a whole number of microseconds, with no trailing zeros: "0.00005", "26.2144".
std::string SecondsText(std::uint64_t us) {
    // Whole seconds, then the remainder padded to six digits with its trailing zeros removed. 50
    // µs gives "0" and "000050", trimmed to "00005", so "0.00005". 2,000,000 µs gives just "2".
    std::string text = std::to_string(us / 1'000'000);
    std::string fraction = std::to_string(us % 1'000'000);
    fraction.insert(0, 6 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

void AppendNumber(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest uint64.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void AppendHelp(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

}  // namespace

std::int64_t RoundTripBucketBoundUs(std::size_t bucket) {
    // Each bucket doubles the one before: bucket 0 is 50 µs, bucket 3 is 400 µs, bucket 19 is
    // 26,214,400 µs.
    return kFirstBoundUs << bucket;
}

std::string EscapeLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Prometheus refuses a whole scrape for one label that is not UTF-8; every source of titles is
        // checked, and this keeps a page valid whatever comes later.
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A length of 1 for a byte of 0x80 or more is taken to mean that no valid sequence
            // starts here, so that single byte becomes the three bytes of U+FFFD.
            const std::size_t length = Utf8CharLength(value, i);
            if (length == 1) {
                escaped += "\xEF\xBF\xBD";
            } else {
                escaped.append(value.substr(i, length));
                // Skips the sequence's remaining bytes; the loop's own ++i steps past the last
                // one.
                i += length - 1;
            }
        } else if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

ProbeMetrics::ProbeMetrics(std::vector<MetricsTarget> targets)
    : m_targets(std::move(targets)), m_counters(std::make_unique<Counters[]>(m_targets.size())) {
    m_labels.reserve(m_targets.size());
    for (const MetricsTarget& target : m_targets) {
        m_labels.push_back("title=\"" + EscapeLabelValue(target.title) + "\",host=\"" + EscapeLabelValue(target.host) +
                           "\"");
        // A little more than each of its series takes with the longest names and values (a bucket line
        // with a 20-digit count), so that a page is rendered into one allocation that it nearly fills.
        m_pageBytes += kSeriesPerTarget * (m_labels.back().size() + kSeriesBytesBesideLabels);
    }
}

ProbeMetrics::~ProbeMetrics() = default;

void ProbeMetrics::CountSent(std::size_t index) {
    // index is not checked against the number of targets.
    m_counters[index].sent.fetch_add(1, std::memory_order_relaxed);
}

void ProbeMetrics::CountOutcome(std::size_t index, const ProbeOutcome& outcome) {
    Counters& counters = m_counters[index];
    // A failure adds to every kind in kFailureKinds that equals the status; a status listed there
    // nowhere is counted nowhere. It returns early, so failures never reach replies, the buckets
    // or the sum.
    if (outcome.status != ProbeStatus::RoundTrip) {
        for (std::size_t kind = 0; kind < kFailureKinds.size(); ++kind) {
            if (kFailureKinds[kind] == outcome.status) counters.failures[kind].fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    const auto us = static_cast<std::uint64_t>(outcome.roundTripUs);
    counters.buckets[BucketOf(outcome.roundTripUs)].fetch_add(1, std::memory_order_relaxed);
    counters.sumUs.fetch_add(us, std::memory_order_relaxed);
    // Replies and the buckets both grow by one per round trip, but a scrape reads them separately,
    // so within one page they may differ.
    counters.replies.fetch_add(1, std::memory_order_relaxed);
}

std::string ProbeMetrics::Render() const {
    std::string out;
    // Reserving the estimate means the page is normally built in a single allocation.
    out.reserve(m_pageBytes);
    // Writes one counter family: its HELP and TYPE lines, then one series per target, reading the
    // value through the given accessor.
    const auto counterFamily = [&](std::string_view name, std::string_view help, auto value) {
        AppendHelp(out, name, "counter", help);
        for (std::size_t i = 0; i < m_targets.size(); ++i) {
            out.append(name).append("{").append(m_labels[i]).append("} ");
            AppendNumber(out, value(m_counters[i]));
            out += '\n';
        }
    };
    counterFamily("tarvelin_probe_requests_total", "ICMP echo requests sent to the target.",
                  [](const Counters& c) { return c.sent.load(std::memory_order_relaxed); });
    counterFamily("tarvelin_probe_replies_total", "Echo replies that came back within the timeout.",
                  [](const Counters& c) { return c.replies.load(std::memory_order_relaxed); });

    AppendHelp(out, "tarvelin_probe_failures_total", "counter", "Requests without a reply, by kind of failure.");
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        for (std::size_t kind = 0; kind < kFailureKinds.size(); ++kind) {
            out.append("tarvelin_probe_failures_total{").append(m_labels[i]).append(",kind=\"");
            out.append(FailureKindName(kFailureKinds[kind])).append("\"} ");
            AppendNumber(out, m_counters[i].failures[kind].load(std::memory_order_relaxed));
            out += '\n';
        }
    }

    // The bounds' texts are the same in every scrape.
    static const std::array<std::string, kRoundTripBucketCount + 1> kBounds = [] {
        std::array<std::string, kRoundTripBucketCount + 1> bounds;
        for (std::size_t bucket = 0; bucket < kRoundTripBucketCount; ++bucket) {
            bounds[bucket] = SecondsText(static_cast<std::uint64_t>(RoundTripBucketBoundUs(bucket)));
        }
        bounds[kRoundTripBucketCount] = "+Inf";
        return bounds;
    }();
    constexpr std::string_view kHistogram = "tarvelin_probe_round_trip_seconds";
    AppendHelp(out, kHistogram, "histogram", "Round-trip times of the echo replies.");
    for (std::size_t i = 0; i < m_targets.size(); ++i) {
        const Counters& counters = m_counters[i];
        // Adds up the per-interval buckets. Stored counts of 3, 5 and 0 are written as 3, 8 and 8.
        std::uint64_t cumulative = 0;
        for (std::size_t bucket = 0; bucket <= kRoundTripBucketCount; ++bucket) {
            cumulative += counters.buckets[bucket].load(std::memory_order_relaxed);
            out.append(kHistogram).append("_bucket{").append(m_labels[i]).append(",le=\"");
            out.append(kBounds[bucket]).append("\"} ");
            AppendNumber(out, cumulative);
            out += '\n';
        }
        out.append(kHistogram).append("_sum{").append(m_labels[i]).append("} ");
        out.append(SecondsText(counters.sumUs.load(std::memory_order_relaxed))).append("\n");
        out.append(kHistogram).append("_count{").append(m_labels[i]).append("} ");
        // _count is the running total after the +Inf bucket, so it equals that bucket's value in
        // the same page even while replies arrive.
        AppendNumber(out, cumulative);
        out += '\n';
    }
    return out;
}

}  // namespace tarvelin
