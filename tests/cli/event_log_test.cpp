// The prober's event lines for each kind of event, and the detector's rules as a settings file gives them.
#include "cli/event_log.h"

#include <regex>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {
namespace {

// Index 0 of targets and hosts describe the same target, which event ids and names refer to.
TEST(EventLogTest, EventLine_EachKind_OneJsonObjectWithItsFields) {
    const std::vector<ProberTarget> targets = {{"Home", "home.example"}};
    const std::vector<std::string> hosts = {"home.example"};
    WatchEvent slow;
    slow.id = 2;
    slow.kind = EventKind::HighLatency;
    // startMs is in milliseconds and averageUs in microseconds, so 182,400 µs appears as
    // average_ms 182.400 and the 150,000 µs limit passed below as limit_ms 150.000.
    slow.startMs = 1'700'000'000'000;
    slow.averageUs = 182'400;
    WatchEvent slowEnded = slow;
    // Setting an end turns the line into an "end" state line: 12,500 ms later gives duration_s
    // 12.500.
    slowEnded.endMs = slow.startMs + 12'500;
    slowEnded.end = EventEnd::Normal;
    WatchEvent link;
    link.id = 3;
    link.kind = EventKind::AllFailing;
    link.targets = 4;
    link.startMs = slow.startMs;
    // Failures are counted per ProbeStatus. regex_match needs the whole line to match, so only the
    // two non-zero counts, timeout and send-failed, may appear.
    link.failures[static_cast<std::size_t>(ProbeStatus::Timeout)] = 11;
    link.failures[static_cast<std::size_t>(ProbeStatus::SendFailed)] = 1;
    link.endMs = slow.startMs + 4'000;
    link.end = EventEnd::Answered;
    // A local time with a numeric offset, whose optional seconds part is also accepted.
    const std::string time = R"re("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d(:\d\d)?")re";
    struct Case {
        WatchEvent event;
        std::string pattern;
    };
    const Case cases[] = {
        {slow, R"re(\{"event":"high_latency","state":"begin","id":2,"title":"Home","host":"home\.example","start":)re" +
                   time + R"re(,"limit_ms":150\.000,"average_ms":182\.400\}
)re"},
        {slowEnded,
         R"re(\{"event":"high_latency","state":"end","id":2,"title":"Home","host":"home\.example","start":)re" + time +
             ",\"end\":" + time +
             R"re(,"duration_s":12\.500,"limit_ms":150\.000,"average_ms":182\.400,"ended":"normal"\}
)re"},
        {link, R"re(\{"event":"all_failing","state":"end","id":3,"targets":4,"start":)re" + time + ",\"end\":" + time +
                   R"re(,"duration_s":4\.000,"failures":\{"timeout":11,"send-failed":1\},"ended":"answered"\}
)re"},
    };
    for (const Case& c : cases) {
        // Every pattern ends in a newline, so each event gives exactly one line ending in "\n".
        const std::string line = EventLine(c.event, targets, hosts, 150'000);
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
    }
}

TEST(EventLogTest, RulesFromSettings_FileValuesOrDefaults) {
    testing::TempDir dir;
    // No settings file gives the built-in rules.
    const EventRules defaults = EventRulesFromSettings(std::nullopt);
    EXPECT_EQ(defaults.outageFailures, 3);
    EXPECT_EQ(defaults.outageReplies, 2);
    EXPECT_EQ(defaults.latencyLimitUs, 150'000);
    EXPECT_EQ(defaults.latencyWindowTicks, 10);

    // Bands of 40,250 with no explicit limit key make the limit follow the last band: 250 ms
    // becomes 250,000 µs.
    ASSERT_TRUE(WriteProfileString(dir.File(), kSettingsSection, kLatencyBandsKey, "40,250"));
    ASSERT_TRUE(WriteProfileString(dir.File(), kSettingsSection, kKeyOutageFailures, "5"));
    ASSERT_TRUE(WriteProfileString(dir.File(), kSettingsSection, kKeyHighLatencyWindow, "30"));
    const EventRules followingBand = EventRulesFromSettings(dir.File().string());
    EXPECT_EQ(followingBand.outageFailures, 5);
    EXPECT_EQ(followingBand.latencyLimitUs, 250'000);
    EXPECT_EQ(followingBand.latencyWindowTicks, 30);

    // An explicit limit of 90 ms overrides the band, giving 90,000 µs.
    ASSERT_TRUE(WriteProfileString(dir.File(), kSettingsSection, kKeyHighLatencyLimit, "90"));
    EXPECT_EQ(EventRulesFromSettings(dir.File().string()).latencyLimitUs, 90'000);
}

}  // namespace
}  // namespace tarvelin
