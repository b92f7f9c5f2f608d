// A real Prometheus server scrapes a real tarvelin-probe, both on loopback inside the test's own network
// namespace, with the recording rules this repository ships: the targets' series exist, the silent
// target's loss is 100 %, the answering target's histogram count grows between scrapes.
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "prober_test_support.h"

namespace tarvelin::testing {
namespace {

constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kRules = TARVELIN_SOURCE_DIR "/dist/prometheus/tarvelin-probe.rules.yml";
// Every port is free in a namespace of our own, so Prometheus can have a fixed one.
constexpr const char* kPrometheusAddress = "127.0.0.1:19090";

std::optional<std::string> g_networkProblem;

class PrivateNetwork : public ::testing::Environment {
  public:
    void SetUp() override { g_networkProblem = EnterPrivateNetwork(); }
};
[[maybe_unused]] const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The single value of an instant query's result, or nothing (no series yet, NaN, or no answer).
std::optional<double> QueryValue(const std::string& query) {
    const ProgramResult result = RunProgram({"curl", "-sS", "-f", "--get", "--data-urlencode", "query=" + query,
                                             std::string("http://") + kPrometheusAddress + "/api/v1/query"},
                                            {}, std::chrono::seconds(20));
    std::smatch value;
    if (result.status != 0 ||
        !std::regex_search(result.out, value, std::regex(R"re("value":\[[0-9.e+]+,"([^"]+)"\])re"))) {
        return std::nullopt;
    }
    if (value[1] == "NaN") return std::nullopt;
    return std::stod(value[1]);
}

// Polls until the query's value satisfies the predicate; the last value seen.
template <typename Predicate>
std::optional<double> WaitForValue(const std::string& query, Predicate good) {
    std::optional<double> value;
    // Generous: a busy two-core machine may take many seconds to start Prometheus and scrape.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        value = QueryValue(query);
        if (value && good(*value)) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return value;
}

TEST(ProberPrometheusTest, Scrape_AnsweringAndSilentTargets_SeriesLossAndHistogramInPrometheus) {
    if (g_networkProblem) GTEST_SKIP() << *g_networkProblem;
    if (access(kPrometheus, X_OK) != 0) {
        GTEST_SKIP() << "Prometheus is not installed (apt-get install prometheus); lead: add prometheus to the "
                        "test packages in build.sh";
    }
    Child prober({kProberProgram, "--listen", "127.0.0.1:0", "-f", "-"});
    ASSERT_TRUE(prober.Started());
    prober.WriteInput("Answering||127.0.0.1\nSilent||" + std::string(kSilentAddress) + "\n");
    std::smatch port;
    const std::regex served("serving metrics on port (\\d+)\n");
    ASSERT_TRUE(prober.WaitUntil([&](const ProgramResult& r) { return std::regex_search(r.err, port, served); },
                                 std::chrono::seconds(30)))
        << prober.SoFar().err;

    TempDir dir;
    WriteBytes(dir.File("prometheus.yml"),
               "global:\n"
               "  scrape_interval: 1s\n"
               "  evaluation_interval: 1s\n"
               "rule_files:\n"
               "  - " +
                   std::string(kRules) +
                   "\n"
                   "scrape_configs:\n"
                   "  - job_name: tarvelin\n"
                   "    static_configs:\n"
                   "      - targets: ['127.0.0.1:" +
                   port[1].str() + "']\n");
    Child prometheus({kPrometheus, "--config.file=" + dir.File("prometheus.yml").string(),
                      "--storage.tsdb.path=" + (dir.Path() / "data").string(),
                      std::string("--web.listen-address=") + kPrometheusAddress, "--log.level=warn"});
    ASSERT_TRUE(prometheus.Started());

    // Two scrapes: the answering target's count has been stored at least twice.
    const std::string count = "tarvelin_probe_round_trip_seconds_count{title=\"Answering\",host=\"127.0.0.1\"}";
    EXPECT_GE(WaitForValue("count_over_time(" + count + "[10m])", [](double v) { return v >= 2; }).value_or(0), 2)
        << prometheus.SoFar().err;

    EXPECT_EQ(QueryValue("count(tarvelin_probe_requests_total{job=\"tarvelin\"})"), 2);
    EXPECT_EQ(QueryValue("count(tarvelin_probe_round_trip_seconds_bucket{title=\"Silent\",host=\"127.0.0.2\"})"), 21);
    EXPECT_EQ(QueryValue("count(tarvelin_probe_failures_total{title=\"Answering\"})"), 5);

    // The histogram count grows from scrape to scrape.
    EXPECT_GT(WaitForValue("max_over_time(" + count + "[10m]) - min_over_time(" + count + "[10m])",
                           [](double v) { return v > 0; })
                  .value_or(0),
              0);

    // Loss by the shipped recording rule, and by the plain counters.
    EXPECT_EQ(WaitForValue("tarvelin:probe_loss:ratio_rate1m{title=\"Silent\"}", [](double v) { return v == 1; }), 1);
    EXPECT_EQ(WaitForValue("1 - tarvelin_probe_replies_total{title=\"Silent\"} / "
                           "tarvelin_probe_requests_total{title=\"Silent\"}",
                           [](double v) { return v == 1; }),
              1);
    EXPECT_EQ(WaitForValue("tarvelin:probe_loss:ratio_rate1m{title=\"Answering\"}", [](double v) { return v == 0; }),
              0);
    const std::optional<double> p95 = WaitForValue("tarvelin:probe_round_trip_seconds:p95_rate1m{title=\"Answering\"}",
                                                   [](double v) { return v > 0; });
    ASSERT_TRUE(p95.has_value());
    EXPECT_LT(*p95, 1.0);  // a loopback reply inside the probe's 1 s timeout

    prometheus.Signal(SIGTERM);
    prometheus.Finish(std::chrono::seconds(30));  // killed at the deadline if it has not stopped
    prober.Signal(SIGTERM);
    EXPECT_EQ(prober.Finish(std::chrono::seconds(30)).status, 1);  // the silent target never answered
}

}  // namespace
}  // namespace tarvelin::testing
