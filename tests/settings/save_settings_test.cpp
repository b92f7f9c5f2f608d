/*
 * Tests SaveSettings by writing into temporary folders and checking the bytes on disk, often
 * reading them back through RestoreSettings. The tests pin the exact key order and CRLF layout of
 * a new file, and a round trip of every setting. They cover merging into an existing file while
 * keeping foreign sections and unknown keys, and the cleaning of line breaks and invalid bytes.
 * They check that refused saves leave the old file intact with nothing half-written beside it,
 * that missing folders are created owner-only, and that a child killed mid-save always leaves one
 * complete version.
 */
#include "settings/save_settings.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/refused_saves.h"
#include "fake_window.h"
#include "settings/profile_file.h"
#include "settings/restore_settings.h"
#include "temp_dir.h"

namespace tarvelin {
namespace {

using testing::FakeTarget;
using testing::FakeWindow;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Starts from a default FakeWindow, so only the targets differ from the defaults.
FakeWindow WindowWithTargets(std::vector<FakeTarget> targets) {
    FakeWindow window;
    window.targets = std::move(targets);
    return window;
}

// A new file gets the header and every key in fixed order with CRLF endings, with the items placed
// before Item_Number. periodMs 0 is written as Start=0, a target without an address as "空||", and
// a width of 0 is saved as 66.
TEST(SaveSettings, NoFile_CreatesKeysInOrderWithItemNumberLast) {
    TempDir dir;
    FakeWindow window = WindowWithTargets({{"百度", "www.baidu.com", 80}, {"空", "", 0}});
    window.periodMs = 0;
    window.bold = true;
    ASSERT_TRUE(SaveSettings(dir.File(), window));
    EXPECT_EQ(ReadBytes(dir.File()),
              "[Internet_Check_Settings_And_URL]\r\n"
              "Left=675\r\nTop=305\r\nWidth=570\r\nHeight=470\r\nState=0\r\nStart=0\r\n"
              "Line_selection=1\r\nHead=1\r\nLine=0\r\ndrag=1\r\nClick=1\r\nHot=0\r\nHand=0\r\n"
              "Inactivation=0\r\nActivation=0\r\nEditFrist=0\r\nScroll=1\r\nSingle=1\r\nShowItem=1\r\n"
              "Text_Name=微软雅黑\r\nText_Size=9\r\nText_Bold=1\r\nText_Italic=0\r\nText_Underline=0\r\n"
              "Text_StrikeThrough=0\r\nText_BColor=16777215\r\nBColor=16777215\r\n"
              "Item_1=百度||www.baidu.com\r\nItem_Width_1=80\r\nItem_2=空||\r\nItem_Width_2=66\r\n"
              "Item_Number=2\r\n");
}

TEST(SaveSettings, ThenRestore_GivesBackEveryValue) {
    TempDir dir;
    FakeWindow saved = WindowWithTargets({{"a", "1.2.3.4", 70}, {"b||c", "d", 100}, {"no address", "", 66}});
    // A slightly negative left must survive the restore, since a rect only partly out of view is
    // kept.
    saved.rect = {-8, 12, 1024, 700};
    saved.state = kDisplayStateMaximized;
    saved.periodMs = 0;
    // Flips every second tick, starting with the first, so both on and off values travel through
    // the file.
    for (std::size_t i = 0; i < saved.ticked.size(); i += 2) saved.ticked[i] = !saved.ticked[i];
    saved.faceName = "Noto Sans CJK SC";
    saved.pointSize = 14;
    saved.italic = saved.underline = saved.strikeOut = true;
    saved.textBackground = 0x00FF00;
    saved.background = 0x123456;
    ASSERT_TRUE(SaveSettings(dir.File(), saved));

    FakeWindow restored;
    RestoreSettings(dir.File(), restored);
    // The title with "||" is saved unchanged and so comes back cut at it.
    saved.targets[1] = {"b", "c", 100};
    EXPECT_TRUE(restored.SameSettings(saved));
    EXPECT_EQ(restored.targets, saved.targets);
}

// An existing file keeps its LF endings, its comment line and its other sections. The section is
// found despite its different letter case, and item_number is rewritten in place under its own
// spelling. The stale Item_5 and the unknown Mine key stay, and new keys follow the section's last
// key, before the blank line and [Tail].
TEST(SaveSettings, ExistingFile_KeepsForeignLinesAndStaleItems) {
    TempDir dir;
    WriteBytes(dir.File(),
               "; notes\n[Other]\nx=1\n[internet_check_settings_and_url]\nitem_number=5\nItem_5=old||x\n"
               "Mine=keep\n\n[Tail]\ny=2\n");
    const FakeWindow window = WindowWithTargets({{"t", "a", 66}});
    ASSERT_TRUE(SaveSettings(dir.File(), window));
    const std::string after = ReadBytes(dir.File());
    EXPECT_TRUE(
        after.starts_with("; notes\n[Other]\nx=1\n[internet_check_settings_and_url]\nitem_number=1\n"
                          "Item_5=old||x\nMine=keep\nLeft=675\n"));
    EXPECT_TRUE(after.ends_with("Item_1=t||a\nItem_Width_1=66\n\n[Tail]\ny=2\n"));

    FakeWindow restored;
    RestoreSettings(dir.File(), restored);
    // The restore reads item_number=1 and so loads one target, ignoring the stale Item_5.
    EXPECT_EQ(restored.targets, window.targets);
    EXPECT_EQ(ReadProfileString(dir.File(), "Other", "x", ""), "1");
}

TEST(SaveSettings, LineBreakOrStrayByteInTitle_StaysOneUtf8Line) {
    TempDir dir;
    ASSERT_TRUE(SaveSettings(dir.File(), WindowWithTargets({{"two\nlines", "a\r\nb", 66}, {"标\xFF题", "x", 66}})));
    FakeWindow restored;
    RestoreSettings(dir.File(), restored);
    // The newline in the title became one space and the CRLF in the address two spaces. The stray
    // 0xFF came back as the UTF-8 replacement character, so each entry stays on one valid line.
    EXPECT_EQ(restored.targets, (std::vector<FakeTarget>{{"two lines", "a  b", 66}, {"标\xEF\xBF\xBD题", "x", 66}}));
}

TEST(SaveSettings, RefusedWrite_LeavesOldFileWhole) {
    TempDir dir;
    ASSERT_TRUE(SaveSettings(dir.File(), WindowWithTargets({{"old", "o", 66}})));
    const std::string before = ReadBytes(dir.File());
    // With the file made read-only, the save must report failure and leave every byte as it was.
    std::filesystem::permissions(dir.File(), std::filesystem::perms::owner_read);
    EXPECT_FALSE(SaveSettings(dir.File(), WindowWithTargets({{"new", "n", 66}, {"new2", "n", 66}})));
    EXPECT_EQ(ReadBytes(dir.File()), before);
    // A folder cannot be made where a file already stands.
    EXPECT_FALSE(SaveSettings(dir.File() / "config.ini", FakeWindow()));
}

TEST(SaveSettings, MissingFolders_AreCreatedForTheUserAlone) {
    TempDir dir;
    const std::filesystem::path file = dir.Path() / "home" / ".config" / "tarvelin" / "config.ini";
    ASSERT_TRUE(SaveSettings(file, WindowWithTargets({{"t", "a", 66}})));
    EXPECT_NE(ReadBytes(file).find("Item_1=t||a"), std::string::npos);
    const std::filesystem::perms mode = std::filesystem::status(file.parent_path()).permissions();
    // The created parent folder must carry exactly owner read, write and execute, with no group or
    // other bits.
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// Mounts for the full-disk case stay inside this process; taken before any thread exists.
const bool g_privateMounts = testing::EnterPrivateMountNamespace();

TEST(SaveSettings, RefusedWrite_ReportsTheSystemsReasonAndKeepsTheFile) {
    // Skips with the helper's reason when the refused-save setups cannot be built here.
    if (const std::string why = testing::RefusedSavesUnavailable(); !why.empty()) GTEST_SKIP() << why;
    RecordProperty("private_mounts", g_privateMounts ? "yes" : "no");
    const std::string old = "[Internet_Check_Settings_And_URL]\r\nItem_Number=1\r\nItem_1=old||o\r\n";
    for (const testing::RefusedSaveCase& c : testing::RefusedSaveCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testing::RefusedSaveSetup setup(c.kind, dir.Path(), old);
        ASSERT_TRUE(setup.ok);
        const bool existed = std::filesystem::exists(setup.file);
        std::error_code error;
        // Starts true, so the failure check below cannot pass unless the save actually ran.
        bool saved = true;
        {
            // The AsNobody object is scoped to this block, so whatever it changes ends before the
            // file and folder checks.
            testing::AsNobody nobody(c.asNobody);
            ASSERT_TRUE(nobody.ok);
            saved = SaveSettings(setup.file, WindowWithTargets({{"new", "n", 66}}), error);
        }
        EXPECT_FALSE(saved);
        // The error must be the expected system code; its message is printed on a mismatch.
        EXPECT_EQ(error, std::make_error_code(c.expected)) << error.message();
        if (existed) {
            EXPECT_EQ(ReadBytes(setup.file), old);
        }
        // Nothing half-written is left beside it.
        std::size_t entries = 0;
        if (std::filesystem::is_directory(setup.file.parent_path())) {
            for (const auto& entry : std::filesystem::directory_iterator(setup.file.parent_path())) {
                // Counts leftovers whose names begin with "config.ini.tmp" in the target folder;
                // there must be none.
                entries += entry.path().filename().string().starts_with("config.ini.tmp") ? 1 : 0;
            }
        }
        EXPECT_EQ(entries, 0u);
    }
}

// Two windows whose saves differ in every target and in the geometry; the file must always be exactly
// one of the two complete saves.
FakeWindow NumberedWindow(char tag, int count) {
    FakeWindow window;
    // The char tag becomes the left coordinate ('A' is 65, 'B' is 66), so the two windows'
    // geometry differs.
    window.rect.left = tag;
    for (int k = 1; k <= count; ++k) {
        window.targets.push_back({std::string(40, tag) + std::to_string(k), "host" + std::to_string(k), 60 + k});
    }
    return window;
}

TEST(SaveSettings, ProcessKilledDuringSaves_LeavesOneWholeVersion) {
    TempDir dir;
    const FakeWindow first = NumberedWindow('A', 300);
    const FakeWindow second = NumberedWindow('B', 200);
    // Save both once so that the stale keys each leaves are in place; from then on the file alternates
    // between exactly two contents.
    ASSERT_TRUE(SaveSettings(dir.File(), first));
    ASSERT_TRUE(SaveSettings(dir.File(), second));
    const std::string secondBytes = ReadBytes(dir.File());
    ASSERT_TRUE(SaveSettings(dir.File(), first));
    const std::string firstBytes = ReadBytes(dir.File());

    // The fixed seed makes the kill delays repeat from run to run.
    std::mt19937 random(20261211);
    int sawFirst = 0;
    int sawSecond = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves the two windows alternately forever and never leaves this loop, so
            // only the kill ends it.
            for (int i = 0;; ++i) SaveSettings(dir.File(), i % 2 == 0 ? second : first);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(random));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // SIGKILL cannot be caught, so the child must have died from the signal mid-save rather
        // than by exiting.
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string bytes = ReadBytes(dir.File());
        // The file must equal one complete save byte for byte, never a mix or a truncation.
        ASSERT_TRUE(bytes == firstBytes || bytes == secondBytes)
            << "round " << round << ", " << bytes.size() << " bytes";
        (bytes == firstBytes ? sawFirst : sawSecond)++;
        FakeWindow restored;
        RestoreSettings(dir.File(), restored);
        // The restore must load all 300 or all 200 targets, ignoring the stale Item_201 to
        // Item_300 left in the second version.
        EXPECT_EQ(restored.targets.size(), bytes == firstBytes ? 300u : 200u);
    }
    // The count of each version seen goes into the test report.
    RecordProperty("first", sawFirst);
    RecordProperty("second", sawSecond);
}

}  // namespace
}  // namespace tarvelin
