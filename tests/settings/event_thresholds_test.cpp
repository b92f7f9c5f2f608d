// The event thresholds of config.ini: what parses, what falls back to the default, that the latency limit
// follows the colour bands until it is set, and that what is stored reads back the same from a real file.
#include "settings/event_thresholds.h"

#include <gtest/gtest.h>

#include "settings/profile_file.h"
#include "settings/settings_keys.h"
#include "temp_dir.h"

namespace tarvelin {
namespace {

TEST(EventThresholdsTest, StoredTexts_ParsedInRange_OthersFallBack) {
    struct Case {
        const char* failures;
        const char* replies;
        const char* limit;
        const char* window;
        EventThresholds expected;
    };
    const Case cases[] = {
        {"5", "4", "250", "30", {5, 4, 250, 30}},
        {" 1 ", "1", " 1", "1 ", {1, 1, 1, 1}},
        {"3600", "3600", "60000", "3600", {3600, 3600, 60000, 3600}},
        {"", "", "", "", {3, 2, std::nullopt, 10}},                   // missing keys
        {"0", "0", "0", "0", {3, 2, std::nullopt, 10}},               // below the range
        {"3601", "3601", "60001", "3601", {3, 2, std::nullopt, 10}},  // above it
        {"-3", "+2", "150ms", "10s", {3, 2, std::nullopt, 10}},       // signs and units
        {"99999999999", "2.5", "1e3", "x", {3, 2, std::nullopt, 10}},
        {"7", "x", "", "60", {7, 2, std::nullopt, 60}},  // each value on its own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventThresholdsOf(c.failures, c.replies, c.limit, c.window), c.expected)
            << '"' << c.failures << "\" \"" << c.replies << "\" \"" << c.limit << "\" \"" << c.window << '"';
    }
}

TEST(EventThresholdsTest, LatencyLimit_FollowsUpperBandUntilSet) {
    struct Case {
        const char* bands;
        const char* limit;
        std::int64_t expectedUs;
        const char* exactBands = nullptr;
    };
    const Case cases[] = {
        {nullptr, nullptr, 150'000},  // neither stored: the default upper band
        {"40,300", nullptr, 300'000},
        {"40,300", "", 300'000},  // stored empty: follows the band
        {"40,300", "90", 90'000},
        {"bad", "x", 150'000},
        {"1,2", nullptr, 40, "0.02,0.04"},     // a LAN's band with decimals, beside its whole milliseconds
        {"5,9", nullptr, 9'000, "0.02,0.04"},  // an older version saved other bands since: those win
    };
    for (const Case& c : cases) {
        ProfileDocument document;
        if (c.bands) {
            ASSERT_TRUE(document.Set(kSettingsSection, kLatencyBandsKey, c.bands));
        }
        if (c.limit) {
            ASSERT_TRUE(document.Set(kSettingsSection, kKeyHighLatencyLimit, c.limit));
        }
        if (c.exactBands) {
            ASSERT_TRUE(document.Set(kSettingsSection, kLatencyBandsExactKey, c.exactBands));
        }
        EXPECT_EQ(LatencyLimitUsIn(document, EventThresholdsIn(document)), c.expectedUs)
            << (c.bands ? c.bands : "-") << ' ' << (c.limit ? c.limit : "-");
    }
}

TEST(EventThresholdsTest, Put_WrittenToFile_ReadsBackTheSame) {
    testing::TempDir dir;
    for (const EventThresholds& thresholds : {EventThresholds{4, 3, 220, 20}, EventThresholds{}}) {
        std::optional<ProfileDocument> document = LoadProfile(dir.File());
        ASSERT_TRUE(document);
        ASSERT_TRUE(PutEventThresholds(*document, thresholds));
        ASSERT_TRUE(StoreProfile(dir.File(), *document));
        EXPECT_EQ(ReadProfileString(dir.File(), kSettingsSection, kKeyOutageFailures, ""),
                  std::to_string(thresholds.outageFailures));
        const std::optional<ProfileDocument> reread = LoadProfile(dir.File());
        ASSERT_TRUE(reread);
        EXPECT_EQ(EventThresholdsIn(*reread), thresholds);
    }
}

}  // namespace
}  // namespace tarvelin
