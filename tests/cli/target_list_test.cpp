/*
 * Checks the parsing of target lists. Each line holds a bare address, or a title and an address
 * separated by ||, with comments, blank lines, CRLF and a byte order mark skipped. It also checks
 * the refusals for bad UTF-8, an overlong line and too many targets, each given as a one-line
 * reason naming the file and line. Further tests cover reading "-" from a given stream, reading
 * the settings file the window saves, and turning plain addresses into targets.
 */
#include "cli/target_list.h"

#include <sstream>

#include <gtest/gtest.h>

#include "../settings/temp_dir.h"

namespace tarvelin {
namespace {

// One case of the table: an empty reason means the parse must succeed with exactly the expected
// targets, otherwise the error must contain the reason.
struct LinesCase {
    const char* name;
    std::string text;
    std::vector<ProberTarget> expected;  // compared when reason is empty
    const char* reason;
};

class ParseTargetLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ParseTargetLinesTest, Parse_Case_GivesTargetsOrReason) {
    const LinesCase& c = GetParam();
    const TargetListResult result = ParseTargetLines(c.text, "targets.txt");
    if (std::string(c.reason).empty()) {
        ASSERT_TRUE(std::holds_alternative<std::vector<ProberTarget>>(result))
            << std::get<TargetListError>(result).reason;
        EXPECT_EQ(std::get<std::vector<ProberTarget>>(result), c.expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<TargetListError>(result));
        const std::string& reason = std::get<TargetListError>(result).reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // A refusal must fit on one line, so that it can be printed as a single message.
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
}

// "T||a||junk" keeps title T and address a, dropping the text after the second separator. "a#b" is
// kept whole, since only a line whose first non-blank character is # is a comment.
const LinesCase kLinesCases[] = {
    {"OnePerLine", "127.0.0.1\nexample.org\n", {{"127.0.0.1", "127.0.0.1"}, {"example.org", "example.org"}}, ""},
    {"NoFinalLineEnd", "a\nb", {{"a", "a"}, {"b", "b"}}, ""},
    {"CrLfAndBlanksTrimmed", "  a \r\n\tb\t\r\n", {{"a", "a"}, {"b", "b"}}, ""},
    {"CommentsAndBlankLinesSkipped", "# list\n\n   # indented\n \t \na\n", {{"a", "a"}}, ""},
    {"HashInsideKept", "a#b\n", {{"a#b", "a#b"}}, ""},
    {"TitleAndAddress", "Home || https://Host.tld/x \n", {{"Home", "https://Host.tld/x"}}, ""},
    {"SecondSeparatorDrops", "T||a||junk\n", {{"T", "a"}}, ""},
    {"EmptyTitle", "||a\n", {{"", "a"}}, ""},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "a\n",
     {{"a", "a"}},
     ""},
    {"ChineseTitle", "\xE5\xAE\xB6||a\n", {{"\xE5\xAE\xB6", "a"}}, ""},
    {"Empty", "", {}, "holds no targets"},
    {"OnlyComments", "#a\n#b\n", {}, "holds no targets"},
    {"NoAddress", "a\nT||\n", {}, "targets.txt, line 2"},
    {"BlankAddress", "T||  \n", {}, "line 1"},
    {"InvalidUtf8", "a\n\xC3\x28\n", {}, "line 2: the line is not UTF-8"},
    {"GbkBytes", "\xBC\xD2\n", {}, "line 1: the line is not UTF-8"},
    {"NulByte", std::string("a\0b\n", 4), {}, "line 1: the line is not UTF-8"},
    {"LineTooLong", std::string(kMaxTargetLineBytes + 1, 'a'), {}, "line 1: the line is too long"},
};

// Each instance is named after its case's name, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTargetLinesTest, ::testing::ValuesIn(kLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TargetListTest, Parse_MoreThanTheLimit_Refused) {
    std::string text;
    // Writes kMaxTargets + 1 lines, one past the limit, because the loop runs from 0 through
    // kMaxTargets inclusive.
    for (std::size_t i = 0; i <= kMaxTargets; ++i) text += "a\n";
    const TargetListResult result = ParseTargetLines(text, "big");
    ASSERT_TRUE(std::holds_alternative<TargetListError>(result));
    EXPECT_NE(std::get<TargetListError>(result).reason.find("more than"), std::string::npos);
}

TEST(TargetListTest, ReadTargetFile_Dash_ReadsStandardInput) {
    std::istringstream input("a\n# c\nT||b\n");
    // "-" reads the given stream instead of opening a file, and the comment line in it is skipped.
    const TargetListResult result = ReadTargetFile("-", input);
    ASSERT_TRUE(std::holds_alternative<std::vector<ProberTarget>>(result));
    EXPECT_EQ(std::get<std::vector<ProberTarget>>(result), (std::vector<ProberTarget>{{"a", "a"}, {"T", "b"}}));
}

TEST(TargetListTest, ReadSettingsTargets_WindowsFile_TargetsAsTheWindowRestoresThem) {
    testing::TempDir dir;
    // A file as the window saves it, with a gap in the list: the targets end at the first empty entry.
    testing::WriteBytes(dir.File(),
                        "[Internet_Check_Settings_And_URL]\r\nStart=1\r\nItem_1=Home||home.tld\r\n"
                        "Item_Width_1=80\r\nItem_2=Work||https://work.tld:8443/\r\nItem_3=\r\n"
                        "Item_4=Late||late.tld\r\nItem_Number=4\r\n");
    // The list ends at the empty Item_3, so Item_4 is not read even though Item_Number says 4, and
    // Item_Width_1 is not taken as a target.
    const TargetListResult result = ReadSettingsTargets(dir.File().string());
    ASSERT_TRUE(std::holds_alternative<std::vector<ProberTarget>>(result)) << std::get<TargetListError>(result).reason;
    EXPECT_EQ(std::get<std::vector<ProberTarget>>(result),
              (std::vector<ProberTarget>{{"Home", "home.tld"}, {"Work", "https://work.tld:8443/"}}));
}

TEST(TargetListTest, TargetsOfAddresses_Each_ItsOwnTitle) {
    // Each bare address also becomes its own title.
    EXPECT_EQ(TargetsOfAddresses({"a", "b"}), (std::vector<ProberTarget>{{"a", "a"}, {"b", "b"}}));
}

}  // namespace
}  // namespace tarvelin
