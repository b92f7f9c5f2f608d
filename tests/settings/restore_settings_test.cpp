/*
 * Checks RestoreSettings against a FakeWindow, whose log records every change it is told to make.
 * Each case writes a settings file into a temporary folder, then reads back the window's fields
 * and log. Table-driven tests feed single keys after the section header and cover geometry
 * clamping and centring, the start flag, display state, option toggles, font and colour values,
 * and the target list. Another test fixes the order in which restored values are applied. The last
 * test feeds damaged or oversized files, which must be read without crashing or hanging.
 */
#include "settings/restore_settings.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fake_window.h"
#include "temp_dir.h"

namespace tarvelin {
namespace {

using testing::FakeTarget;
using testing::FakeWindow;
using testing::TempDir;
using testing::WriteBytes;

// Section header with CRLF endings; every case's key lines are appended after it, so the keys
// always fall inside this section.
constexpr std::string_view kHeader = "[Internet_Check_Settings_And_URL]\r\n";

// Writes the header plus the case's keys to the folder's settings file, then restores into a fresh
// FakeWindow, so each check sees only the changes this one file made to the window's default
// state.
FakeWindow RestoreFrom(const TempDir& dir, std::string_view keyLines) {
    WriteBytes(dir.File(), std::string(kHeader) + std::string(keyLines));
    FakeWindow window;
    RestoreSettings(dir.File(), window);
    return window;
}

// Keeps, in logged order, only the entries that begin with the seven-character "option " prefix,
// and strips that prefix, so "option Hot" becomes "Hot".
std::vector<std::string> OptionCommands(const FakeWindow& window) {
    std::vector<std::string> commands;
    for (const std::string& entry : window.log) {
        if (entry.starts_with("option ")) commands.push_back(entry.substr(7));
    }
    return commands;
}

// With no file, the window is left untouched and nothing is logged. An existing file with no keys
// behaves differently: it still issues the default option commands and a 1000 ms period (see the
// "no option keys" and "Start absent runs" rows).
TEST(RestoreSettings, NoFile_ChangesNothing) {
    TempDir dir;
    FakeWindow window;
    RestoreSettings(dir.File(), window);
    EXPECT_TRUE(window.log.empty());
    EXPECT_TRUE(window.SameSettings(FakeWindow()));
}

// One row of the key table: a label that SCOPED_TRACE attaches to failures, the key lines written
// after the header, and a check run on the restored window.
struct KeyCase {
    std::string_view name;
    std::string_view lines;
    std::function<void(const FakeWindow&)> check;
};

// Start gives the 1000 ms period when it is absent or a positive number; 5 still gives 1000, so
// the value is not the period. It pauses with period 0 when empty, zero, negative or not a number.
// State values 1 and 2 give the normal state, while 3 and 9 give maximized.
TEST(RestoreSettings, TableOfKeys_AppliesEachAsStored) {
    // An empty or too-long Text_Name falls back to a fixed face rather than keeping the current
    // one. The limit is not counted in UTF-8 bytes: 31 ASCII bytes pass and 32 do not, yet fifteen
    // Chinese characters plus a letter (46 UTF-8 bytes) pass while sixteen Chinese characters do
    // not. Text_Size applies from 1 up to at least 200 and otherwise keeps the default 9. The last
    // row expects its escaped bytes to read as 14.
    const KeyCase cases[] = {
        {"Start empty pauses", "Start=\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.periodMs, 0); }},
        {"Start absent runs", "", [](const FakeWindow& w) { EXPECT_EQ(w.periodMs, 1000); }},
        {"Start 0 pauses", "Start=0\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.periodMs, 0); }},
        {"Start -1 pauses", "Start=-1\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.periodMs, 0); }},
        {"Start abc pauses", "Start=abc\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.periodMs, 0); }},
        {"Start 5 runs", "Start=5\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.periodMs, 1000); }},
        {"State 2 normal", "State=2\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.state, kDisplayStateNormal); }},
        {"State 1 normal", "State=1\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.state, kDisplayStateNormal); }},
        {"State 3 maximized", "State=3\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.state, kDisplayStateMaximized); }},
        {"State 9 maximized", "State=9\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.state, kDisplayStateMaximized); }},
        {"geometry applied", "Left=10\r\nTop=20\r\nWidth=300\r\nHeight=200\r\n",
         [](const FakeWindow& w) {
             // A rect built from four in-range keys is applied exactly as stored.
             EXPECT_EQ(w.rect, (WindowRect{10, 20, 300, 200}));
         }},
        {"partial geometry keeps the rest", "Width=300\r\n",
         [](const FakeWindow& w) {
             // Only Width is stored, so the other three sides keep the default rect
             // 675,305,570,470 and the rect is not re-centred.
             EXPECT_EQ(w.rect, (WindowRect{675, 305, 300, 470}));
         }},
        {"off every screen centres", "Left=5000\r\nTop=-3000\r\nWidth=400\r\nHeight=300\r\n",
         [](const FakeWindow& w) {
             // A rect off every screen keeps its stored size and is centred on (960, 540), the
             // centre of the default rect: 960 - 400/2 = 760 and 540 - 300/2 = 390.
             EXPECT_EQ(w.rect, (WindowRect{760, 390, 400, 300}));
         }},
        {"negative height clamped before centring", "Top=-2000\r\nHeight=-2000\r\n",
         [](const FakeWindow& w) {
             // Height -2000 is raised to kMinWindowSide first, and the centring uses that clamped
             // side, so the top is 540 minus half of it. The left stays 675 because the default
             // width 570 is already centred on 960.
             EXPECT_EQ(w.rect, (WindowRect{675, 490, 570, kMinWindowSide}));
         }},
        {"lowest left centres", "Left=-2147483648\r\n",
         [](const FakeWindow& w) {
             // A left of INT_MIN puts the rect out of view, so it is centred; with the default
             // size that gives back the default rect.
             EXPECT_EQ(w.rect, (WindowRect{675, 305, 570, 470}));
         }},
        {"left whose right edge overflows centres", "Left=2147483079\r\n",
         [](const FakeWindow& w) {
             // 2147483079 + 570 = 2147483649, two past INT_MAX, so the right edge must not wrap
             // around to a small on-screen value; the rect is centred instead.
             EXPECT_EQ(w.rect, (WindowRect{675, 305, 570, 470}));
         }},
        {"highest left but one centres", "Left=2147483646\r\n",
         [](const FakeWindow& w) {
             // Adding the default width also passes INT_MAX here; this pins the top end of the
             // range.
             EXPECT_EQ(w.rect, (WindowRect{675, 305, 570, 470}));
         }},
        {"every edge at the lowest integer",
         "Left=-2147483648\r\nTop=-2147483648\r\nWidth=-2147483648\r\n"
         "Height=-2147483648\r\n",
         [](const FakeWindow& w) {
             // Width and height are first clamped to kMinWindowSide and the rect is centred on
             // (960, 540), so left and top come out as 910 and 490 instead of wrapping from the
             // stored minimum integers.
             EXPECT_EQ(w.rect, (WindowRect{910, 490, kMinWindowSide, kMinWindowSide}));
         }},
        {"larger than any window system allows", "Left=0\r\nTop=0\r\nWidth=2147483647\r\nHeight=40000\r\n",
         [](const FakeWindow& w) {
             // Width INT_MAX and height 40000 are both cut to kMaxWindowSide while left and top 0
             // stay, so the size clamp applies without re-centring.
             EXPECT_EQ(w.rect, (WindowRect{0, 0, kMaxWindowSide, kMaxWindowSide}));
         }},
        {"partly on screen kept", "Left=-100\r\nTop=-50\r\n",
         [](const FakeWindow& w) {
             // A rect reaching 100 and 50 past the top-left corner is only partly out of view, so
             // it keeps its negative corner.
             EXPECT_EQ(w.rect, (WindowRect{-100, -50, 570, 470}));
         }},
        {"no option keys", "",
         [](const FakeWindow& w) {
             // With no option keys in the file, only Hand, Inactivation and Activation produce
             // commands, in that order.
             EXPECT_EQ(OptionCommands(w), (std::vector<std::string>{"Hand", "Inactivation", "Activation"}));
         }},
        {"option value 2 matches no trigger",
         "Line_selection=2\r\nLine=2\r\nHand=2\r\nInactivation=0\r\nActivation=0\r\n",
         [](const FakeWindow& w) {
             // Value 2 is neither 0 nor 1, so no command is sent and the ticks keep the window's
             // defaults: Line_selection on, Line off.
             EXPECT_TRUE(OptionCommands(w).empty());
             EXPECT_TRUE(w.Ticked(DisplayOption::kLineSelection));
             EXPECT_FALSE(w.Ticked(DisplayOption::kLine));
         }},
        {"every trigger",
         "Line_selection=0\r\nHead=0\r\nLine=1\r\ndrag=0\r\nClick=0\r\nHot=1\r\nEditFrist=1\r\n"
         "Scroll=0\r\nSingle=0\r\nShowItem=0\r\nHand=0\r\nInactivation=0\r\nActivation=0\r\n",
         [](const FakeWindow& w) {
             // Each value here is the opposite of what SaveSettings writes for a default window,
             // and each such key sends one command in this fixed order. Hand, Inactivation and
             // Activation at 0 send none.
             EXPECT_EQ(OptionCommands(w),
                       (std::vector<std::string>{"Line_selection", "Head", "Line", "drag", "Click", "Hot", "EditFrist",
                                                 "Scroll", "Single", "ShowItem"}));
         }},
        {"option key case ignored, value exact", "HOT=1\r\nline= 1 \r\nEditFrist=01\r\n",
         [](const FakeWindow& w) {
             // Keys match in any letter case, and the blanks around " 1 " do not stop Line from
             // firing, yet "01" is not taken as 1. Commands follow the fixed order, so Line comes
             // before Hot even though HOT is first in the file.
             EXPECT_EQ(OptionCommands(w),
                       (std::vector<std::string>{"Line", "Hot", "Hand", "Inactivation", "Activation"}));
         }},
        {"bold yes is not bold", "Text_Bold=yes\r\nText_Italic=1\r\nText_Underline=true\r\nText_StrikeThrough=1\r\n",
         [](const FakeWindow& w) {
             // "yes" and "true" are not read as on, while 1 is.
             EXPECT_FALSE(w.bold);
             EXPECT_TRUE(w.italic);
             EXPECT_FALSE(w.underline);
             EXPECT_TRUE(w.strikeOut);
         }},
        {"face kept", "Text_Name=Arial\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "Arial"); }},
        {"face absent keeps current", "", [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "微软雅黑"); }},
        {"face empty falls back", "Text_Name=\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "宋体"); }},
        {"face of 31 bytes kept", "Text_Name=abcdefghijklmnopqrstuvwxyz12345\r\n",
         [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "abcdefghijklmnopqrstuvwxyz12345"); }},
        {"face of 32 bytes falls back", "Text_Name=abcdefghijklmnopqrstuvwxyz123456\r\n",
         [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "宋体"); }},
        {"face of 16 Chinese characters falls back", "Text_Name=一二三四五六七八九十一二三四五六\r\n",
         [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "宋体"); }},
        {"face of 15 Chinese characters and one letter kept", "Text_Name=一二三四五六七八九十一二三四五a\r\n",
         [](const FakeWindow& w) { EXPECT_EQ(w.faceName, "一二三四五六七八九十一二三四五a"); }},
        {"size applied", "Text_Size=12\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.pointSize, 12); }},
        {"size at bound applied", "Text_Size=200\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.pointSize, 200); }},
        {"size 0 kept", "Text_Size=0\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.pointSize, 9); }},
        {"size negative kept", "Text_Size=-12\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.pointSize, 9); }},
        {"size absurd kept", "Text_Size=99999\r\n", [](const FakeWindow& w) { EXPECT_EQ(w.pointSize, 9); }},
        {"colours absent are white", "",
         [](const FakeWindow& w) {
             // Both colours default to 16777215, which is 0xFFFFFF, when their keys are absent.
             EXPECT_EQ(w.textBackground, 16777215);
             EXPECT_EQ(w.background, 16777215);
         }},
        {"colours applied", "Text_BColor=255\r\nBColor=65280\r\n",
         [](const FakeWindow& w) {
             // Colour values are applied as the stored integers.
             EXPECT_EQ(w.textBackground, 255);
             EXPECT_EQ(w.background, 65280);
         }},
        {"full-width digits", "Text_Size=\xEF\xBC\x91\xEF\xBC\x94\r\n",
         [](const FakeWindow& w) { EXPECT_EQ(w.pointSize, 14); }},
    };
    // One folder serves every row; RestoreFrom rewrites its file for each case.
    TempDir dir;
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(RestoreFrom(dir, c.lines));
    }
}

TEST(RestoreSettings, TableOfTargets_KeepsListsAndColumnsInStep) {
    struct Case {
        std::string_view name;
        std::string_view lines;
        std::vector<FakeTarget> expected;
    };
    // Item_Number gates the list: absent, zero, negative or non-numeric loads nothing, and blanks
    // around it are accepted. Loading stops at the first missing or empty Item_N, so a number of
    // 2147483647 loads only the two stored entries, and keys past the number are ignored. The
    // title ends at the first "||" and the address at the next one, so "a||b||c" gives a and b. An
    // entry without bars is all title. A missing width reads as 66; a negative or non-numeric one
    // reads as 0.
    const Case cases[] = {
        {"no number", "Item_1=a||b\r\n", {}},
        {"number 0", "Item_Number=0\r\nItem_1=a||b\r\n", {}},
        {"number negative", "Item_Number=-3\r\nItem_1=a||b\r\n", {}},
        {"number abc", "Item_Number=abc\r\nItem_1=a||b\r\n", {}},
        {"two with widths",
         "Item_Number=2\r\nItem_1=百度||www.baidu.com\r\nItem_Width_1=80\r\nItem_2=b||c\r\n",
         {{"百度", "www.baidu.com", 80}, {"b", "c", 66}}},
        {"stale keys beyond number",
         "Item_Number=1\r\nItem_1=a||b\r\nItem_2=x||y\r\nItem_Width_2=9\r\n",
         {{"a", "b", 66}}},
        {"width abc is 0", "Item_Number=1\r\nItem_1=a||b\r\nItem_Width_1=abc\r\n", {{"a", "b", 0}}},
        {"width negative is 0", "Item_Number=1\r\nItem_1=a||b\r\nItem_Width_1=-5\r\n", {{"a", "b", 0}}},
        {"empty address kept", "Item_Number=1\r\nItem_1=a||\r\n", {{"a", "", 66}}},
        {"no bars kept as title", "Item_Number=1\r\nItem_1=lonely\r\n", {{"lonely", "", 66}}},
        {"title with bars splits", "Item_Number=1\r\nItem_1=a||b||c\r\n", {{"a", "b", 66}}},
        {"empty title", "Item_Number=1\r\nItem_1=||b\r\n", {{"", "b", 66}}},
        {"gap ends list", "Item_Number=3\r\nItem_1=a||b\r\nItem_3=c||d\r\n", {{"a", "b", 66}}},
        {"empty entry ends list", "Item_Number=2\r\nItem_1=\r\nItem_2=c||d\r\n", {}},
        {"enormous number",
         "Item_Number=2147483647\r\nItem_1=a||b\r\nItem_2=c||d\r\n",
         {{"a", "b", 66}, {"c", "d", 66}}},
        {"number with blanks", "Item_Number=  1 \r\nItem_1=a||b\r\n", {{"a", "b", 66}}},
    };
    TempDir dir;
    // The case name is streamed into the failure message, doing the job SCOPED_TRACE does in the
    // key table.
    for (const Case& c : cases) EXPECT_EQ(RestoreFrom(dir, c.lines).targets, c.expected) << c.name;
}

// The file lists keys mostly in reverse, yet the log shows a fixed application order. Each
// geometry key is its own rect update (left, top, width, height), followed by state, period,
// option commands, font, colours and finally targets. State 0 gives normal, and the 0-valued
// Inactivation and Activation add nothing.
TEST(RestoreSettings, FullFile_AppliesInTheWindowsOrder) {
    TempDir dir;
    const FakeWindow window = RestoreFrom(
        dir,
        "Item_Number=1\r\nItem_1=t||a\r\nBColor=1\r\nText_BColor=2\r\nText_StrikeThrough=0\r\nText_Underline=0\r\n"
        "Text_Italic=0\r\nText_Bold=1\r\nText_Size=10\r\nText_Name=Arial\r\nHand=1\r\nHot=1\r\nStart=1\r\n"
        "State=0\r\nHeight=400\r\nWidth=500\r\nTop=30\r\nLeft=40\r\nInactivation=0\r\nActivation=0\r\n");
    // The first rect line shows Left applied alone: 40 with the default top, width and height of
    // 305, 570 and 470. Each later line changes one more field.
    const std::vector<std::string> expected = {"rect 40,305,570,470",
                                               "rect 40,30,570,470",
                                               "rect 40,30,500,470",
                                               "rect 40,30,500,400",
                                               "normal",
                                               "period 1000",
                                               "option Hot",
                                               "option Hand",
                                               "face Arial",
                                               "size 10",
                                               "bold on",
                                               "italic off",
                                               "underline off",
                                               "strikeout off",
                                               "text background 2",
                                               "background 1",
                                               "target t|a|66"};
    EXPECT_EQ(window.log, expected);
}

// Each file must restore without crashing or hanging. The target-count check shows that the huge
// Item_Number values produce no entries beyond those actually stored.
TEST(RestoreSettings, GarbageFiles_StartWithoutCrashOrHang) {
    std::string binary;
    std::uint32_t seed = 7;
    for (int i = 0; i < 1 << 20; ++i) {
        // A linear congruential step from a fixed seed, so the 1 MiB (1 << 20 bytes) of noise,
        // taken from the top byte of each state, is the same on every run.
        seed = seed * 1664525u + 1013904223u;
        binary += static_cast<char>(seed >> 24);
    }
    // Noise with and without a header, an oversized Item_Number beside an entry of 100000 bars,
    // extreme geometry, long runs of newlines and brackets, and NUL bytes around the header.
    const std::string cases[] = {
        binary,
        std::string(kHeader) + binary + "\r\nItem_Number=2147483647\r\n",
        std::string(kHeader) + "Item_Number=99999999999\r\nItem_1=" + std::string(100000, '|') + "\r\n",
        std::string(kHeader) + "Left=-2147483648\r\nTop=2147483647\r\nWidth=2147483647\r\nHeight=-1\r\n",
        std::string(200000, '\n') + std::string(200000, '['),
        std::string(3, '\0') + "[Internet_Check_Settings_And_URL]\0\r\nStart=0\0\r\n",
    };
    TempDir dir;
    for (const std::string& content : cases) {
        WriteBytes(dir.File(), content);
        FakeWindow window;
        RestoreSettings(dir.File(), window);
        EXPECT_LE(window.targets.size(), 1u);
    }
    // Too big to read: the file counts as present with every key at its default.
    std::filesystem::resize_file(dir.File(), std::size_t{64} << 20);
    FakeWindow window;
    RestoreSettings(dir.File(), window);
    EXPECT_EQ(window.periodMs, 1000);
    EXPECT_EQ(OptionCommands(window), (std::vector<std::string>{"Hand", "Inactivation", "Activation"}));
}

}  // namespace
}  // namespace tarvelin
