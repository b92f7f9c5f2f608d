/*
 * Tests how check targets are read from and written to the Internet_Check_Settings_And_URL
 * section: Item_Number gives the count, Item_N holds name||address, and Item_Width_N is optional.
 * A table of in-memory documents covers parsing. The other tests write a real file, read it back,
 * check how text is made storable, and check how missing, unreadable or unwritable files are
 * reported.
 */
#include "settings/stored_targets.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tarvelin {
namespace {

// The name becomes the test's suffix, so it must be a valid identifier.
struct ReadCase {
    const char* name;
    const char* file;
    std::vector<StoredTarget> expected;
};

class StoredTargetsOfTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StoredTargetsOfTest, Read_File_TargetsAsRestored) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(StoredTargetsOf(ProfileDocument::FromBytes(std::string_view(c.file))), c.expected);
}

// In "Two", Item_Number=2 reads items 1 and 2; item 1 keeps its width of 80 and item 2, which has
// none, gets the default 66. A gap, a non-numeric count or a foreign section ends the list early
// or leaves it empty, and a negative width becomes 0.
const ReadCase kReadCases[] = {
    {"NoSection", "", {}},
    {"NoItemNumber", "[Internet_Check_Settings_And_URL]\nItem_1=a||b\n", {}},
    {"Two",
     "[Internet_Check_Settings_And_URL]\nItem_Number=2\nItem_1=A||a\nItem_Width_1=80\nItem_2=B||b\n",
     {{"A", "a", 80}, {"B", "b", 66}}},
    {"GapEndsList", "[Internet_Check_Settings_And_URL]\nItem_Number=3\nItem_1=A||a\nItem_3=C||c\n", {{"A", "a", 66}}},
    {"BeyondNumberIgnored",
     "[Internet_Check_Settings_And_URL]\nItem_Number=1\nItem_1=A||a\nItem_2=B||b\n",
     {{"A", "a", 66}}},
    {"NoAddressKeptEmpty", "[Internet_Check_Settings_And_URL]\nItem_Number=1\nItem_1=A\n", {{"A", "", 66}}},
    {"NegativeWidthZero",
     "[Internet_Check_Settings_And_URL]\nItem_Number=1\nItem_1=A||a\nItem_Width_1=-5\n",
     {{"A", "a", 0}}},
    {"NumberNotNumeric", "[Internet_Check_Settings_And_URL]\nItem_Number=abc\nItem_1=A||a\n", {}},
    {"OtherSectionIgnored", "[Other]\nItem_Number=1\nItem_1=A||a\n", {}},
};

// Names each instance after its case so failures identify the row.
INSTANTIATE_TEST_SUITE_P(Cases, StoredTargetsOfTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoredTargetsTest, WriteTargets_ExistingFile_OtherLinesKeptAndTargetsReadBack) {
    testing::TempDir dir;
    // Start must survive the write, and the stale Item_Number=3 must be replaced.
    testing::WriteBytes(dir.File(), "[Internet_Check_Settings_And_URL]\r\nStart=0\r\nItem_Number=3\r\n");
    const std::vector<StoredTarget> targets = {{"Home", "home.tld", 80}, {"Line\nbreak", "a", 0}};
    ASSERT_TRUE(WriteTargets(dir.File(), targets));
    // The newline in the second name is stored as a space, and its width of 0 is written as 66.
    EXPECT_EQ(testing::ReadBytes(dir.File()),
              "[Internet_Check_Settings_And_URL]\r\nStart=0\r\nItem_Number=2\r\nItem_1=Home||home.tld\r\n"
              "Item_Width_1=80\r\nItem_2=Line break||a\r\nItem_Width_2=66\r\n");
    const TargetsReadResult read = ReadTargets(dir.File());
    EXPECT_EQ(read.status, TargetsReadStatus::kRead);
    EXPECT_EQ(read.targets, (std::vector<StoredTarget>{{"Home", "home.tld", 80}, {"Line break", "a", 66}}));
}

// CR and LF each become one space, hence the two spaces in "a  b". Every byte of a cut or overlong
// sequence becomes its own replacement character.
TEST(StoredTargetsTest, StorableSettingText_LineBreaksAndStrayBytes_Replaced) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\r\nb", "a  b"},
        {"\xE5\xAE\xB6", "\xE5\xAE\xB6"},          // a whole character stays
        {"\xE5\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut one does not
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong form is no character
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const auto& [value, stored] : cases) EXPECT_EQ(StorableSettingText(value), stored) << value;
}

TEST(StoredTargetsTest, ReadTargets_MissingOrFolder_StatusSaysWhich) {
    testing::TempDir dir;
    EXPECT_EQ(ReadTargets(dir.File()).status, TargetsReadStatus::kMissing);
    // A folder at the path is reported as unreadable rather than missing.
    EXPECT_EQ(ReadTargets(dir.Path()).status, TargetsReadStatus::kUnreadable);
}

TEST(StoredTargetsTest, WriteTargets_Unwritable_FalseAndNothingCreated) {
    testing::TempDir dir;
    EXPECT_FALSE(WriteTargets(dir.Path() / "missing" / "config.ini", {{"A", "a", 66}}));
    // WriteTargets never creates missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

}  // namespace
}  // namespace tarvelin
