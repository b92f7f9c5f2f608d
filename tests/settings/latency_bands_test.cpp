// The band limits as the user types them and as config.ini keeps them: fractions of a millisecond for a LAN,
// whole milliseconds that older versions read, and which of the two keys wins after an older version saved.
#include "settings/latency_bands.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(ParseLatencyBands, TypedTexts_GiveLimitsInMicrosecondsOrNothing) {
    struct Case {
        std::string_view text;
        std::int64_t fastUs;  // 0: refused
        std::int64_t slowUs;
    };
    const Case cases[] = {
        {"50,150", 50000, 150000},
        {" 20 , 80 ", 20000, 80000},
        {"0.02,0.04", 20, 40},  // what a LAN needs
        {"0.2,1.5", 200, 1500},
        {".5,2", 500, 2000},
        {"0.001,0.002", 1, 2},
        {"1.25\xEF\xBC\x8C"
         "3",
         1250, 3000},  // full-width comma from a Chinese input method
        {"59999.999,60000", 59999999, 60000000},
        {"0.0005,1", 0, 0},  // finer than a microsecond
        {"5.,10", 0, 0},
        {".,10", 0, 0},
        {"1.2.3,10", 0, 0},
        {"-1,10", 0, 0},
        {"1e1,100", 0, 0},
        {"150,50", 0, 0},
        {"0.04,0.04", 0, 0},
        {"0,50", 0, 0},
        {"0.000,50", 0, 0},
        {"50", 0, 0},
        {"1,2,3", 0, 0},
        {"fast,slow", 0, 0},
        {"50,60000.001", 0, 0},
        {"50,99999999999999999999", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<LatencyBands> bands = ParseLatencyBands(c.text);
        EXPECT_EQ(bands.has_value(), c.fastUs != 0) << c.text;
        if (bands && c.fastUs != 0) {
            EXPECT_EQ(*bands, (LatencyBands{c.fastUs, c.slowUs})) << c.text;
        }
    }
}

TEST(LatencyBandsText, Limits_WriteAsTypedAndAsWholeMillisecondsAnOlderReaderTakes) {
    struct Case {
        LatencyBands bands;
        std::string_view text;
        std::string_view whole;
    };
    const Case cases[] = {
        {{50000, 150000}, "50,150", "50,150"},        {{20, 40}, "0.02,0.04", "1,2"},
        {{1500, 2125}, "1.5,2.125", "2,3"},  // rounds to the nearest; 2.125 rounds to 2, then above fast
        {{1, 60000000}, "0.001,60000", "1,60000"},    {{59999999, 60000000}, "59999.999,60000", "59999,60000"},
        {{100500, 100900}, "100.5,100.9", "101,102"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LatencyBandsText(c.bands), c.text);
        EXPECT_EQ(WholeLatencyBandsText(c.bands), c.whole);
        EXPECT_EQ(ParseLatencyBands(LatencyBandsText(c.bands)), c.bands) << c.text;
        // The whole text must pass a parser of whole numbers, which is what older versions have.
        const std::optional<LatencyBands> whole = ParseLatencyBands(WholeLatencyBandsText(c.bands));
        ASSERT_TRUE(whole.has_value()) << c.whole;
        EXPECT_EQ(whole->fastUs % 1000, 0);
        EXPECT_EQ(whole->slowUs % 1000, 0);
    }
}

TEST(StoredLatencyBands, TwoKeys_ExactOnlyWhileWholeStillMatchesIt) {
    struct Case {
        std::string_view whole;
        std::string_view exact;
        std::optional<LatencyBands> expected;
    };
    const Case cases[] = {
        {"", "", std::nullopt},
        {"20,80", "", LatencyBands{20000, 80000}},           // a file of an older version
        {"1,2", "0.02,0.04", LatencyBands{20, 40}},          // as this version saves fractions
        {"50,150", "50,150", LatencyBands{50000, 150000}},   // and whole limits
        {"30,90", "0.02,0.04", LatencyBands{30000, 90000}},  // an older version saved 30,90 since
        {"abc", "0.02,0.04", LatencyBands{20, 40}},          // a whole key spoilt by hand
        {"20,80", "garbage", LatencyBands{20000, 80000}},
        {" 1 , 2 ", "0.02,0.04", LatencyBands{20, 40}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoredLatencyBands(c.whole, c.exact), c.expected) << c.whole << " | " << c.exact;
    }
}

}  // namespace
}  // namespace tarvelin
