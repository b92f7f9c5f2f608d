// The main window as the settings restore and save see it, bound straight to its grid, sampling, option
// menu and targets; what counts as an unsaved change; and the hooks that bind config.ini to the window's
// created step, its save command and its close. UI thread only.
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "settings/settings_subject.h"

namespace tarvelin {

class DisplayOptionMenu;
class MainWindow;
class ResultsModel;
class ResultsView;
class SamplingController;
class TargetList;

class WindowSettings final : public SettingsSubject {
  public:
    explicit WindowSettings(MainWindow& window);

    WindowRect OuterRect() const override;
    void SetOuterRect(const WindowRect& rect) override;
    bool IsOnSomeScreen(const WindowRect& rect) const override;
    void CentreOnScreen() override;
    std::int32_t DisplayState() const override;
    void SetMaximized(bool maximized) override;
    std::int32_t SamplePeriodMs() const override;
    void SetSamplePeriodMs(std::int32_t periodMs) override;
    void RunOptionCommand(DisplayOption option) override;
    bool IsOptionTicked(DisplayOption option) const override;
    std::string FontFaceName() const override;
    void SetFontFaceName(const std::string& faceName) override;
    std::int32_t FontPointSize() const override;
    void SetFontPointSize(std::int32_t points) override;
    bool FontBold() const override;
    void SetFontBold(bool on) override;
    bool FontItalic() const override;
    void SetFontItalic(bool on) override;
    bool FontUnderline() const override;
    void SetFontUnderline(bool on) override;
    bool FontStrikeOut() const override;
    void SetFontStrikeOut(bool on) override;
    std::int32_t TextBackgroundColour() const override;
    void SetTextBackgroundColour(std::int32_t colour) override;
    std::int32_t BackgroundColour() const override;
    void SetBackgroundColour(std::int32_t colour) override;
    int TargetCount() const override;
    std::string TargetTitle(int k) const override;
    std::string TargetAddress(int k) const override;
    std::int32_t TargetColumnWidth(int k) const override;
    void AppendRestoredTarget(const std::string& title, const std::string& address, std::int32_t width) override;

  private:
    template <typename Change>
    void ChangeFont(Change change);

    MainWindow& m_window;
    ResultsView& m_view;
    const ResultsModel& m_model;
    SamplingController& m_sampling;
    DisplayOptionMenu& m_options;
    const TargetList& m_targets;
};

// The settings a user makes by hand and would miss after a close: the targets, the option ticks, the
// colours and the font. (Place, size and running or paused are not asked about.)
struct UserSettings {
    std::vector<std::pair<std::string, std::string>> targets;  // title, address
    std::vector<bool> ticks;
    std::string face;
    std::int32_t points = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::int32_t textBackground = 0;
    std::int32_t background = 0;

    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};
UserSettings TakeUserSettings(const SettingsSubject& window);

// What the user is told when a save of file failed for error: the file, the reason, that nothing is lost,
// and what to do about it.
QString SaveFailureText(const std::filesystem::path& file, const std::error_code& error);

// Makes the window's created step restore from file, its save command write to it (telling the user
// when that fails, and offering to try again), and its close ask first when there are unsaved changes.
void BindSettingsFile(MainWindow& window, const std::filesystem::path& file);

}  // namespace tarvelin
