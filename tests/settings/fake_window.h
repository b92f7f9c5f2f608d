// A stand-in for the main window: plain fields behind the settings interface, and a log of every
// change made to it in call order. An option command just flips the option's tick.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "settings/settings_subject.h"

namespace tarvelin::testing {

// One restored target as the fake keeps it. The width starts at 66 when a test builds one without
// giving it.
struct FakeTarget {
    std::string title;
    std::string address;
    std::int32_t width = 66;
    friend bool operator==(const FakeTarget&, const FakeTarget&) = default;
};

// Every setter stores the value in a public field and appends one text entry to log. Tests can
// then read or preset the fields directly and check the order of calls.
class FakeWindow : public SettingsSubject {
  public:
    // Seeds each option's tick from its initialTicked entry in kDisplayOptions, so an untouched
    // fake starts the way that table describes.
    FakeWindow() {
        for (const DisplayOptionInfo& info : kDisplayOptions) ticked[Index(info.option)] = info.initialTicked;
    }

    WindowRect OuterRect() const override { return rect; }
    void SetOuterRect(const WindowRect& value) override {
        rect = value;
        Log("rect " + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.width) +
            "," + std::to_string(rect.height));
    }
    // Only the single screen field counts as a screen. A rectangle is on it when RectsOverlap says
    // the two meet.
    bool IsOnSomeScreen(const WindowRect& r) const override { return RectsOverlap(r, screen); }
    // First shrinks the window to fit the screen, then centres it. For the default 570 × 470
    // window on 1920 × 1080 this gives left (1920 − 570) / 2 = 675 and top (1080 − 470) / 2 = 305,
    // which is exactly the default rect.
    void CentreOnScreen() override {
        rect.width = std::min(rect.width, screen.width);
        rect.height = std::min(rect.height, screen.height);
        rect.left = (screen.width - rect.width) / 2;
        rect.top = (screen.height - rect.height) / 2;
        Log("centre");
    }

    std::int32_t DisplayState() const override { return state; }
    // Only two states are ever set here: maximised or normal.
    void SetMaximized(bool on) override {
        state = on ? kDisplayStateMaximized : kDisplayStateNormal;
        Log(on ? "maximized" : "normal");
    }

    std::int32_t SamplePeriodMs() const override { return periodMs; }
    void SetSamplePeriodMs(std::int32_t value) override {
        periodMs = value;
        Log("period " + std::to_string(value));
    }

    // Flips the tick rather than setting it, so running the same command twice restores it. The
    // log entry uses the option's key from InfoOf.
    void RunOptionCommand(DisplayOption option) override {
        ticked[Index(option)] = !ticked[Index(option)];
        Log("option " + std::string(InfoOf(option).key));
    }
    bool IsOptionTicked(DisplayOption option) const override { return ticked[Index(option)]; }

    std::string FontFaceName() const override { return faceName; }
    void SetFontFaceName(const std::string& value) override {
        faceName = value;
        Log("face " + value);
    }
    std::int32_t FontPointSize() const override { return pointSize; }
    void SetFontPointSize(std::int32_t value) override {
        pointSize = value;
        Log("size " + std::to_string(value));
    }
    bool FontBold() const override { return bold; }
    void SetFontBold(bool on) override { SetFlag(bold, on, "bold"); }
    bool FontItalic() const override { return italic; }
    void SetFontItalic(bool on) override { SetFlag(italic, on, "italic"); }
    bool FontUnderline() const override { return underline; }
    void SetFontUnderline(bool on) override { SetFlag(underline, on, "underline"); }
    bool FontStrikeOut() const override { return strikeOut; }
    void SetFontStrikeOut(bool on) override { SetFlag(strikeOut, on, "strikeout"); }

    std::int32_t TextBackgroundColour() const override { return textBackground; }
    void SetTextBackgroundColour(std::int32_t value) override {
        textBackground = value;
        Log("text background " + std::to_string(value));
    }
    std::int32_t BackgroundColour() const override { return background; }
    void SetBackgroundColour(std::int32_t value) override {
        background = value;
        Log("background " + std::to_string(value));
    }

    int TargetCount() const override { return static_cast<int>(targets.size()); }
    // Targets are numbered from 1, so k is shifted down by one. at() throws std::out_of_range for
    // a k of 0 or above TargetCount.
    std::string TargetTitle(int k) const override { return targets.at(static_cast<std::size_t>(k - 1)).title; }
    std::string TargetAddress(int k) const override { return targets.at(static_cast<std::size_t>(k - 1)).address; }
    std::int32_t TargetColumnWidth(int k) const override { return targets.at(static_cast<std::size_t>(k - 1)).width; }
    // Appends in call order, so a restore that runs in stored order rebuilds the list in that
    // order.
    void AppendRestoredTarget(const std::string& title, const std::string& address, std::int32_t width) override {
        targets.push_back({title, address, width});
        Log("target " + title + "|" + address + "|" + std::to_string(width));
    }

    // Test-side reader of a tick; it does the same as IsOptionTicked.
    bool Ticked(DisplayOption option) const { return ticked[Index(option)]; }
    // Everything the settings describe, for comparing two windows after a round trip.
    bool SameSettings(const FakeWindow& other) const {
        // Leaves out screen and log: two windows can match after a round trip even when their call
        // histories differ.
        return rect == other.rect && state == other.state && periodMs == other.periodMs && ticked == other.ticked &&
               faceName == other.faceName && pointSize == other.pointSize && bold == other.bold &&
               italic == other.italic && underline == other.underline && strikeOut == other.strikeOut &&
               textBackground == other.textBackground && background == other.background && targets == other.targets;
    }

    // The one screen that IsOnSomeScreen and CentreOnScreen use. Tests can shrink or move it to
    // push the window off it.
    WindowRect screen{0, 0, 1920, 1080};
    // Already centred on the default screen, as traced at CentreOnScreen.
    WindowRect rect{675, 305, 570, 470};
    std::int32_t state = kDisplayStateNormal;
    std::int32_t periodMs = 1000;
    // One tick per entry of kDisplayOptions, indexed by the option's enum value.
    std::array<bool, kDisplayOptions.size()> ticked{};
    std::string faceName = "微软雅黑";
    std::int32_t pointSize = 9;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::int32_t textBackground = 16777215;
    std::int32_t background = 16777215;
    std::vector<FakeTarget> targets;
    // Entries such as "period 1000", "bold on" or "target t|a|66", in the order of the calls.
    std::vector<std::string> log;

  private:
    // Relies on each DisplayOption value being its position in kDisplayOptions.
    static std::size_t Index(DisplayOption option) { return static_cast<std::size_t>(option); }
    // Shared by the four font flags, so each logs its name with " on" or " off".
    void SetFlag(bool& flag, bool on, const std::string& name) {
        flag = on;
        Log(name + (on ? " on" : " off"));
    }
    void Log(std::string entry) { log.push_back(std::move(entry)); }
};

}  // namespace tarvelin::testing
