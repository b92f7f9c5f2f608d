// The prober's loop with a stand-in for the probe engine, where the order and timing of results can be
// chosen: rows come out in tick order whatever order results arrive in, a stop request finishes the rows
// in flight, a second one abandons them.
#include "cli/prober_run.h"

#include <cstdio>
#include <regex>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarvelin {
namespace {

// Output streams in memory.
class Captured {
  public:
    // open_memstream grows m_buffer as writes arrive and sets m_size, but both are only current
    // after a flush or close, which is why Text flushes first.
    Captured() : m_file(open_memstream(&m_buffer, &m_size)) {}
    ~Captured() {
        // The stream is closed before the buffer is freed, because fclose can still write through
        // the buffer pointer it was given.
        std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* File() { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

  private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

struct Submitted {
    std::vector<ProbeRequest> requests;
    std::shared_ptr<const ProbeSink> sink;
};

// Answers every request of a tick with the same round trip, given in microseconds, in one call to
// the tick's sink; 5000 shows in the row as 5ms.
void Answer(const Submitted& tick, std::int64_t us) {
    std::vector<ProbeResult> results;
    for (const ProbeRequest& request : tick.requests) {
        results.push_back({request.row, request.target, ProbeOutcome::RoundTripOf(us)});
    }
    (*tick.sink)(results);
}

TEST(ProberRunTest, Run_LaterTickAnsweredFirst_RowsInTickOrder) {
    Captured out, err;
    ProbeMetrics metrics(std::vector<MetricsTarget>{{"a", "a"}});
    ProberRunSettings settings;
    // Holds one tick's submission back, with its requests and sink, so that the test can answer
    // ticks later and in any order it picks.
    settings.targets = {{"a", "a"}};
    settings.count = 2;
    settings.metrics = &metrics;
    settings.out = out.File();
    settings.err = err.File();
    std::vector<Submitted> ticks;
    const int status = RunProber(
        settings, [&](std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
            // No timeout is set in these settings, so the request arrives with 1000 ms.
            EXPECT_EQ(timeoutMs, 1000);
            ticks.push_back({std::move(requests), std::move(sink)});
            if (ticks.size() == 2) {
                Answer(ticks[1], 7000);
                Answer(ticks[0], 5000);
            }
        });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::regex_match(out.Text(), std::regex("\\S+ \\S+\t5ms\n\\S+ \\S+\t7ms\n"))) << out.Text();
    // The figures come from the two round trips: min 5, max 7, avg (5+7)/2 = 6, jitter |7-5| = 2.
    EXPECT_EQ(err.Text(), "a: 2 sent, 2 received, 0.0% loss, min/avg/max 5.000/6.000/7.000 ms, jitter 2.000 ms\n");
    EXPECT_NE(metrics.Render().find("tarvelin_probe_requests_total{title=\"a\",host=\"a\"} 2\n"), std::string::npos);
}

TEST(ProberRunTest, Run_StopRequestedWhileRowInFlight_RowFinishedThenSummary) {
    Captured out, err;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    // One byte is written before the run starts, so one stop request is already waiting when the
    // first row goes out.
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    ProberRunSettings settings;
    // The address carries a scheme, a capitalised host, a port and a path, and only the lowercased
    // host must reach the engine.
    settings.targets = {{"Home", "https://Home.tld:8443/x"}};
    settings.out = out.File();
    settings.err = err.File();
    settings.stopFd = stop[0];
    std::vector<std::string> hosts;
    const int status =
        RunProber(settings, [&](std::vector<ProbeRequest> requests, int, std::shared_ptr<const ProbeSink> sink) {
            for (const ProbeRequest& request : requests) hosts.push_back(request.host);
            // Answered at once, so the row in flight finishes with 1500 us, which prints as 1ms
            // before the summary.
            Answer({std::move(requests), std::move(sink)}, 1500);
        });
    close(stop[0]), close(stop[1]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hosts, std::vector<std::string>{"home.tld"});  // extracted as the sampling cycle does
    EXPECT_TRUE(std::regex_match(out.Text(), std::regex("\\S+ \\S+\t1ms\n"))) << out.Text();
    EXPECT_TRUE(err.Text().starts_with("Home (home.tld): 1 sent, 1 received")) << err.Text();
}

// The fault caught: a stop that waited for results that never come would hang the program.
TEST(ProberRunTest, Run_SecondStopRequest_AbandonsRowsInFlight) {
    Captured out, err;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    // Two bytes are two stop requests pending together, and the second one abandons the row that
    // is waiting.
    ASSERT_EQ(write(stop[1], "xx", 2), 2);
    ProberRunSettings settings;
    settings.targets = {{"a", "a"}, {"b", "b"}};
    settings.format = OutputFormat::Csv;
    settings.out = out.File();
    settings.err = err.File();
    settings.stopFd = stop[0];
    const int status = RunProber(settings, [](std::vector<ProbeRequest>, int, std::shared_ptr<const ProbeSink>) {});
    close(stop[0]), close(stop[1]);
    EXPECT_EQ(status, 1);
    // Only the CSV header, ended with CRLF, is printed, because the abandoned row never gets a
    // line.
    EXPECT_EQ(out.Text(), "time,a,b\r\n");
    // Requests of the abandoned row count as neither sent nor received, so each summary shows 0.0%
    // loss and no round-trip figures.
    EXPECT_EQ(err.Text(), "a: 0 sent, 0 received, 0.0% loss\nb: 0 sent, 0 received, 0.0% loss\n");
}

// Target a answers every tick, b never: with --events, b's outage begins at its third failure and ends
// when the run stops; a has no event, and the lines are JSON objects flushed as they happen.
TEST(ProberRunTest, Run_WithEvents_OutageBeginsAndEndsAsJsonLines) {
    Captured out, err, events;
    ProberRunSettings settings;
    // B's title holds quotes, so its event lines must escape them as \".
    settings.targets = {{"A", "a.example"}, {"B \"quoted\"", "b.example"}};
    // Four ticks: B times out on all four, so its begin line counts 3 timeouts and its end line,
    // written when the run stops, counts 4.
    settings.count = 4;
    settings.out = out.File();
    settings.err = err.File();
    settings.events = events.File();
    settings.eventsName = "events.jsonl";
    const int status =
        RunProber(settings, [](std::vector<ProbeRequest> requests, int, std::shared_ptr<const ProbeSink> sink) {
            std::vector<ProbeResult> results;
            for (const ProbeRequest& request : requests) {
                results.push_back({request.row, request.target,
                                   request.target == 0 ? ProbeOutcome::RoundTripOf(3000)
                                                       : ProbeOutcome::Failed(ProbeStatus::Timeout)});
            }
            (*sink)(results);
        });
    EXPECT_EQ(status, 1);
    // A timestamp with a UTC offset, which may carry seconds.
    const std::string time = R"re("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d(:\d\d)?")re";
    EXPECT_TRUE(std::regex_match(
        events.Text(),
        std::regex("\\{\"event\":\"outage\",\"state\":\"begin\",\"id\":1,\"title\":\"B \\\\\"quoted\\\\\"\",\"host\":"
                   "\"b.example\",\"start\":" +
                   time +
                   ",\"failures\":\\{\"timeout\":3\\}\\}\n"
                   "\\{\"event\":\"outage\",\"state\":\"end\",\"id\":1,\"title\":\"B \\\\\"quoted\\\\\"\",\"host\":"
                   "\"b.example\",\"start\":" +
                   time + ",\"end\":" + time +
                   ",\"duration_s\":[0-9]+\\.[0-9]{3},\"failures\":\\{\"timeout\":4\\},\"ended\":\"stopped\"\\}\n")))
        << events.Text();
}

// An events file that cannot be written (a full disk) is told once, and the rows and summary still come.
TEST(ProberRunTest, Run_EventsWriteFails_ToldOnceAndRunGoesOn) {
    Captured out, err;
    // /dev/full opens for writing but every write fails with no space left, which gives the full
    // disk.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "/dev/full is missing";
    ProberRunSettings settings;
    settings.targets = {{"a", "a"}, {"b", "b"}};
    settings.count = 3;
    settings.out = out.File();
    settings.err = err.File();
    settings.events = full;
    settings.eventsName = "/dev/full";
    const int status =
        RunProber(settings, [](std::vector<ProbeRequest> requests, int, std::shared_ptr<const ProbeSink> sink) {
            std::vector<ProbeResult> results;
            for (const ProbeRequest& request : requests) {
                results.push_back({request.row, request.target, ProbeOutcome::Failed(ProbeStatus::Timeout)});
            }
            (*sink)(results);
        });
    std::fclose(full);
    EXPECT_EQ(status, 1);
    const std::string rows = out.Text();
    // One row per tick, three in all, even though every events write failed.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3) << rows;
    const std::string told = err.Text();
    // The warning names the file and the system error, and it must come once, directly before the
    // first summary line.
    EXPECT_TRUE(std::regex_search(told, std::regex("^tarvelin-probe: cannot write the events to /dev/full \\(No space "
                                                   "left on device\\); probing goes on without them: [^\n]*\n"
                                                   "a: 3 sent, 0 received")))
        << told;
}

}  // namespace
}  // namespace tarvelin
