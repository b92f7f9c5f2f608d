/*
 * Exercises the conversions behind stored settings. TextToInteger is expected to skip leading
 * blanks, take one optional sign and a run of digits, clamp anything past the 32-bit range, and
 * give 0 when no digit follows; the table also checks the full-width forms it accepts.
 * IntegerToText must write plain decimal that reads back unchanged. SplitTargetEntry and
 * JoinTargetEntry handle the "||" form of a target entry, and LegacyByteLength counts characters
 * as one or two bytes.
 */
#include "settings/conversions.h"

#include <limits>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

// The two clamp targets: any decimal beyond either end of the 32-bit range reads as the nearest
// bound.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Each row pairs a stored text with the integer it must read as; a row that fails names its text.
TEST(TextToInteger, VariousTexts_ReadLikeTheStoredForms) {
    struct Case {
        std::string_view text;
        std::int32_t expected;
    };
    // Reading stops at the first character that is not a digit, so "12abc" gives 12 and "1"
    // followed by a non-digit gives 1. A blank or a second sign between the sign and the digits
    // gives 0, as "- 5" and "--5" show, and a malformed byte sequence gives 0 as well.
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {" 0", 0},
        {"12abc", 12},
        {"  \t-42", -42},
        {"+7", 7},
        {"- 5", 0},
        {"--5", 0},
        {"0066", 66},
        {"16777215", 16777215},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"99999999999999999999999", kMax},
        {"-2147483648", kMin},
        {"-2147483649", kMin},
        {"-99999999999999999999999", kMin},
        {"\xE3\x80\x80"
         "12",
         12},                              // ideographic space
        {"\xEF\xBC\x91\xEF\xBC\x92", 12},  // full-width 1 2
        {"\xEF\xBC\x8D\xEF\xBC\x93"
         "4",
         -34},  // full-width minus, full-width 3, ASCII 4
        {"\xEF\xBC\x8B"
         "9",
         9},  // full-width plus
        {"\xE3\x80\x80\xEF\xBC\x8D\xEF\xBC\x90\xEF\xBC\x99", -9},
        {"1\xEF\xBC\x9A", 1},  // U+FF1A is not a digit
        {"\xE4\xB8\x80", 0},   // a Chinese numeral is not a digit
        {"\xEF\xBC", 0},       // truncated sequence
        {"\xFF"
         "5",
         0},
    };
    // The text is printed inside quotes so that leading blanks and tabs show in a failure message.
    for (const Case& c : cases) EXPECT_EQ(TextToInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IntegerToText, Bounds_GivePlainDecimal) {
    EXPECT_EQ(IntegerToText(0), "0");
    EXPECT_EQ(IntegerToText(-5), "-5");
    EXPECT_EQ(IntegerToText(kMax), "2147483647");
    EXPECT_EQ(IntegerToText(kMin), "-2147483648");
    // Round trip over both bounds and a few inner values: each printed text must read back as the
    // same integer, with no clamping.
    for (const std::int32_t value : {kMin, -1, 0, 1, 66, 16777215, kMax}) {
        EXPECT_EQ(TextToInteger(IntegerToText(value)), value);
    }
}

// The entry splits at its leftmost "||" and keeps at most two parts. "a||b||c" gives {"a", "b"},
// and "a|||b" gives {"a", "|b"} because the first pair of bars is the one used. An empty second
// part is dropped, so "title||" gives one part, but an empty first part is kept: "||" gives {""}.
TEST(SplitTargetEntry, EachRule_GivesItsParts) {
    struct Case {
        std::string_view entry;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", {}},
        {"title", {"title"}},
        {"title||", {"title"}},
        {"||", {""}},
        {"title||addr", {"title", "addr"}},
        {"||addr", {"", "addr"}},
        {"a||b||c", {"a", "b"}},
        {"a||||c", {"a", ""}},
        {"a|||b", {"a", "|b"}},
        {"a|b||c|d", {"a|b", "c|d"}},
        {"百度||www.baidu.com", {"百度", "www.baidu.com"}},
    };
    // Printing the entry with a failure names the failing rule.
    for (const Case& c : cases) EXPECT_EQ(SplitTargetEntry(c.entry), c.parts) << c.entry;
}

TEST(JoinTargetEntry, TitleAndAddress_JoinWithBars) {
    EXPECT_EQ(JoinTargetEntry("t", "a"), "t||a");
    EXPECT_EQ(JoinTargetEntry("t", ""), "t||");
    // A join with an empty address does not split back into two parts: the trailing empty part is
    // dropped, as in the split table.
    EXPECT_EQ(SplitTargetEntry(JoinTargetEntry("t", "")), std::vector<std::string>{"t"});
}

// ASCII counts one per character and any other character two: "微软雅黑 UI" is 4 × 2 + 3 = 11.
TEST(LegacyByteLength, MixedText_CountsOneOrTwoPerCharacter) {
    EXPECT_EQ(LegacyByteLength(""), 0u);
    EXPECT_EQ(LegacyByteLength("Arial"), 5u);
    EXPECT_EQ(LegacyByteLength("宋体"), 4u);
    EXPECT_EQ(LegacyByteLength("微软雅黑 UI"), 11u);
}

}  // namespace
}  // namespace tarvelin
