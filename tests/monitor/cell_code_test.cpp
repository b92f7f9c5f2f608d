/*
 * Checks the mapping between probe outcomes and 16-bit cell codes in both directions. Every code
 * that decodes must encode back to the same code, and a fixed table of outcomes must keep the
 * codes already stored.
 */
#include "monitor/cell_code.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// The history file stores these codes: a code that decoded to something else after a restart would
// silently change old samples.
TEST(CellCode, EveryDecodableCode_EncodesBackToItself) {
    // Counts the codes that decode, so a decoder that rejected nearly everything cannot pass the
    // round trip without being noticed.
    int decodable = 0;
    for (int value = 0; value <= 0xFFFF; ++value) {
        const auto code = static_cast<CellCode>(value);
        const std::optional<ProbeOutcome> outcome = DecodeCell(code);
        if (!outcome) continue;
        ++decodable;
        EXPECT_EQ(EncodeCell(outcome), code) << value;
    }
    EXPECT_GT(decodable, 13000);
}

TEST(CellCode, KnownValues_KeepTheirStoredCodes) {
    struct Case {
        std::optional<ProbeOutcome> outcome;
        CellCode code;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {ProbeOutcome::RoundTripOf(0), 1},
        {ProbeOutcome::RoundTripOf(990), 100},
        {ProbeOutcome::RoundTripOf(1000), 101},
        {ProbeOutcome::RoundTripOf(37'000), 101 + 900 + 270},
        {ProbeOutcome::Failed(ProbeStatus::Timeout), 0xFFFF},
        {ProbeOutcome::Failed(ProbeStatus::Unreachable), 0xFFFD},
        {ProbeOutcome::Failed(ProbeStatus::NameNotFound), 0xFFFC},
        {ProbeOutcome::Failed(ProbeStatus::SendFailed), 0xFFFB},
        {ProbeOutcome::Failed(ProbeStatus::NotPermitted), 0xFFFA},
    };
    // Checks encoding only; the first case also fixes that no outcome at all is stored as 0.
    for (const Case& c : cases) EXPECT_EQ(EncodeCell(c.outcome), c.code) << c.code;
    // Neither reserved code may decode to an outcome.
    EXPECT_FALSE(DecodeCell(kOtherTextCode));
    EXPECT_FALSE(DecodeCell(kEmptyCode));
}

}  // namespace
}  // namespace tarvelin
