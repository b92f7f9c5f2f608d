// The history-keeping values of config.ini: what parses, what falls back to the default, and when a change
// may delete history.
#include "settings/history_keep.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(HistoryKeepTest, StoredTexts_ParsedInRange_OthersFallBack) {
    struct Case {
        const char* days;
        const char* limit;
        HistoryKeep expected;
    };
    const Case cases[] = {
        {"90", "2048", {90, 2048}},
        {" 1 ", " 16", {1, 16}},
        {"3650", "1048576", {3650, 1048576}},
        {"", "", {30, 1024}},                // missing keys
        {"0", "15", {30, 1024}},             // below the range
        {"3651", "1048577", {30, 1024}},     // above it
        {"-5", "+16", {30, 1024}},           // signs
        {"7d", "1 GB", {30, 1024}},          // units
        {"99999999999", "1e3", {30, 1024}},  // too large for an int, not a whole number
        {"12", "x", {12, 1024}},             // each value on its own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryKeepOf(c.days, c.limit), c.expected) << '"' << c.days << "\" \"" << c.limit << '"';
    }
}

TEST(HistoryKeepTest, Shrinks_WhenEitherValueGetsSmaller) {
    const HistoryKeep keep{30, 1024};
    EXPECT_FALSE(keep.Shrinks({30, 1024}));
    EXPECT_FALSE(keep.Shrinks({60, 2048}));
    EXPECT_TRUE(keep.Shrinks({29, 4096}));
    EXPECT_TRUE(keep.Shrinks({365, 512}));
}

}  // namespace
}  // namespace tarvelin
