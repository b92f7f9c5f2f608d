/*
 * Checks the probe metrics text. It covers the round-trip bucket bounds, the counter, failure and
 * cumulative histogram lines that ProbeMetrics renders after counted sends and outcomes, the form
 * every rendered line must take, label value escaping, and that a render racing a counting thread
 * still sees each histogram whole. Targets are addressed by their place in the list given to the
 * constructor, so index 0 is the first MetricsTarget.
 */
#include "cli/probe_metrics.h"

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// Requires the newline after the text, so "} 4" does not match a line reading "} 40". The start of
// the line is not anchored.
bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST(ProbeMetricsTest, Buckets_FiftyMicrosecondsDoubling_EndNearTwentySixSeconds) {
    EXPECT_EQ(RoundTripBucketBoundUs(0), 50);
    EXPECT_EQ(RoundTripBucketBoundUs(1), 100);
    // Doubling from 50 µs gives 50·2^19 = 26,214,400 µs, so the last finite bound sits at index
    // 19. With +Inf that makes the 21 bucket lines counted in Render_EveryLine_IsCommentOrSample.
    EXPECT_EQ(RoundTripBucketBoundUs(kRoundTripBucketCount - 1), 26'214'400);
}

TEST(ProbeMetricsTest, Render_Outcomes_CountersFailuresAndCumulativeHistogram) {
    ProbeMetrics metrics(std::vector<MetricsTarget>{{"Home", "home.tld"}});
    for (int i = 0; i < 4; ++i) metrics.CountSent(0);
    metrics.CountOutcome(0, ProbeOutcome::RoundTripOf(50));          // on the first bound: in it
    metrics.CountOutcome(0, ProbeOutcome::RoundTripOf(51));          // just past it: the next bucket
    metrics.CountOutcome(0, ProbeOutcome::RoundTripOf(30'000'000));  // past the last bound: +Inf only
    metrics.CountOutcome(0, ProbeOutcome::Failed(ProbeStatus::Timeout));
    // Four sends and three round trips give 3 replies; the timeout counts as a failure, not a
    // reply, and kinds never seen still render with 0. The buckets are cumulative: 1 at 0.00005, 2
    // at 0.0001, still 2 at 26.2144, and 3 at +Inf. The sum is 50 + 51 + 30,000,000 = 30,000,101
    // µs, which is 30.000101 s.
    const std::string text = metrics.Render();
    const std::string labels = "title=\"Home\",host=\"home.tld\"";
    EXPECT_TRUE(Has(text, "tarvelin_probe_requests_total{" + labels + "} 4")) << text;
    EXPECT_TRUE(Has(text, "tarvelin_probe_replies_total{" + labels + "} 3"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_failures_total{" + labels + ",kind=\"timeout\"} 1"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_failures_total{" + labels + ",kind=\"name-not-found\"} 0"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_round_trip_seconds_bucket{" + labels + ",le=\"0.00005\"} 1"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_round_trip_seconds_bucket{" + labels + ",le=\"0.0001\"} 2"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_round_trip_seconds_bucket{" + labels + ",le=\"26.2144\"} 2"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_round_trip_seconds_bucket{" + labels + ",le=\"+Inf\"} 3"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_round_trip_seconds_sum{" + labels + "} 30.000101"));
    EXPECT_TRUE(Has(text, "tarvelin_probe_round_trip_seconds_count{" + labels + "} 3"));
    EXPECT_TRUE(Has(text, "# TYPE tarvelin_probe_round_trip_seconds histogram"));
    EXPECT_TRUE(Has(text, "# TYPE tarvelin_probe_requests_total counter"));
}

TEST(ProbeMetricsTest, Render_EveryLine_IsCommentOrSample) {
    // The second title holds a quote, a backslash and a newline. It only fits the regex's title
    // part, whose backslashes must come in escape pairs, if all three are escaped.
    ProbeMetrics metrics(std::vector<MetricsTarget>{{"a", "a"}, {"b\"\\\n", "b"}});
    const std::regex sample(
        R"([a-z_]+\{title="([^"\\]|\\.)*",host="[^"]*"(,kind="[a-z-]+"|,le="[0-9.+Inf]+")?\} [0-9.]+)");
    std::istringstream lines(metrics.Render());
    int samples = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) continue;
        EXPECT_TRUE(std::regex_match(line, sample)) << line;
        ++samples;
    }
    // Per target: sent, replies, five failure kinds, 21 buckets, sum and count.
    EXPECT_EQ(samples, 2 * (2 + 5 + 21 + 2));
}

struct EscapeCase {
    const char* value;
    const char* escaped;
};

TEST(ProbeMetricsTest, EscapeLabelValue_SpecialCharacters_Escaped) {
    // Quote, backslash and newline get a backslash escape, while tabs and the well-formed rows
    // pass untouched. The remaining rows pin, byte for byte, which bytes are replaced one for one
    // by the same three-byte sequence, with the escapes still applied around them.
    const EscapeCase cases[] = {{"plain", "plain"},
                                {"a\"b", "a\\\"b"},
                                {"a\\b", "a\\\\b"},
                                {"a\nb", "a\\nb"},
                                {"\xE5\xAE\xB6", "\xE5\xAE\xB6"},
                                {"tab\tstays", "tab\tstays"},
                                {"caf\xE9", "caf\xEF\xBF\xBD"},
                                {"\xE5\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                {"\xF0\x9F\x93\xA1 ok\xFF\"", "\xF0\x9F\x93\xA1 ok\xEF\xBF\xBD\\\""}};
    for (const EscapeCase& c : cases) EXPECT_EQ(EscapeLabelValue(c.value), c.escaped) << c.value;
}

// The fault caught: a scrape that reads a histogram while replies arrive must never show a bucket above
// the count, or a count above +Inf (torn reads); with TSan also any data race between the two sides.
TEST(ProbeMetricsTest, Render_WhileCounting_EachHistogramConsistent) {
    ProbeMetrics metrics(std::vector<MetricsTarget>{{"a", "a"}});
    std::atomic<bool> stop{false};
    std::thread counter([&] {
        for (std::int64_t i = 0; !stop.load(); ++i) {
            metrics.CountSent(0);
            // The i % 100'000 keeps every round trip under 100,000 µs, so values spread over many
            // finite buckets while renders run.
            metrics.CountOutcome(0, ProbeOutcome::RoundTripOf(i % 100'000));
        }
    });
    const std::regex bucket(R"(_bucket\{[^}]*\} (\d+))");
    const std::regex count(R"(_count\{[^}]*\} (\d+))");
    // With one target, its buckets render in ascending order and are cumulative, so each must be
    // at least the one before. After the loop, previous holds the +Inf bucket, which must equal
    // _count from the same render.
    for (int scrape = 0; scrape < 200; ++scrape) {
        const std::string text = metrics.Render();
        std::uint64_t previous = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), bucket); it != std::sregex_iterator(); ++it) {
            const std::uint64_t value = std::stoull((*it)[1]);
            EXPECT_GE(value, previous);
            previous = value;
        }
        std::smatch total;
        ASSERT_TRUE(std::regex_search(text, total, count));
        EXPECT_EQ(std::stoull(total[1]), previous);
    }
    // Set stop before join, or the counter never leaves its loop and join blocks forever.
    stop = true;
    counter.join();
}

}  // namespace
}  // namespace tarvelin
