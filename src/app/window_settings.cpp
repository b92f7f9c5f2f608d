/*
 * Adapts the main window to the settings interface so the generic restore and save routines can
 * read and change it without knowing its parts. Each WindowSettings getter and setter forwards to
 * the window's grid view, model, sampling controller, option menu or target list. TakeUserSettings
 * takes a snapshot of the hand-made settings through that interface. BindSettingsFile keeps one
 * shared snapshot of what was last restored or saved, refreshes it after each restore and each
 * successful save, and compares it on close to decide whether anything is unsaved. A failed save
 * becomes a message giving the system's reason and advice chosen by error category, and the save
 * repeats while the user asks to retry.
 */
#include "app/window_settings.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <memory>

#include "app/display_options_menu.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/sampling_controller.h"
#include "app/view_menu.h"
#include "app/window_place.h"
#include "monitor/targets.h"
#include "settings/restore_settings.h"
#include "settings/save_settings.h"

namespace tarvelin {

// Takes references to the window's parts once. The hooks in BindSettingsFile build a fresh subject
// on every call, so these references last only for one restore, save or check.
WindowSettings::WindowSettings(MainWindow& window)
    : m_window(window),
      m_view(*window.View()),
      m_model(*window.Model()),
      m_sampling(window.Sampling()),
      m_options(window.Options()),
      m_targets(window.Targets()) {}

WindowRect WindowSettings::OuterRect() const {
    const QRect rect = m_window.OuterRect();
    return {rect.left(), rect.top(), rect.width(), rect.height()};
}

void WindowSettings::SetOuterRect(const WindowRect& rect) {
    // Within the window system's 16-bit coordinates, and so far from the 32-bit limits that QRect's edge
    // arithmetic cannot overflow; a place cut here is off every screen and gets centred by the restore.
    auto cut = [](std::int32_t value, std::int32_t low) { return std::clamp(value, low, kMaxWindowSide); };
    // The corner is clamped to ±kMaxWindowSide and each side to [0, kMaxWindowSide], so a corrupt
    // negative width from the file comes out as 0 rather than as a negative size.
    QRect outer(cut(rect.left, -kMaxWindowSide), cut(rect.top, -kMaxWindowSide), cut(rect.width, 0),
                cut(rect.height, 0));
    // A window saved on a larger screen, or at a smaller scale factor (1560 pixels wide come back 3120 wide
    // at QT_SCALE_FACTOR=2), would reach past the screen it lands on: no side is longer than that screen's.
    if (const QScreen* screen = ScreenUnder(outer)) outer = CutToArea(outer, screen->availableGeometry());
    m_window.SetOuterRect(outer);
}

// Each screen's geometry is turned into a WindowRect, so the test goes through RectsOverlap on
// left, top, width and height. It returns true on the first screen that overlaps and false when no
// screen does, including when the list is empty.
bool WindowSettings::IsOnSomeScreen(const WindowRect& rect) const {
    // Not through QRect: its right edge, left + width - 1, overflows for a left edge near the 32-bit limit.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        if (RectsOverlap(rect, {area.left(), area.top(), area.width(), area.height()})) return true;
    }
    return false;
}

void WindowSettings::CentreOnScreen() {
    m_window.CentreOnScreen();
}

// Minimized is tested first, so a window minimized from the maximized state reports minimized, not
// maximized.
std::int32_t WindowSettings::DisplayState() const {
    if (m_window.isMinimized()) return kDisplayStateMinimized;
    if (m_window.isMaximized()) return kDisplayStateMaximized;
    return kDisplayStateNormal;
}

void WindowSettings::SetMaximized(bool maximized) {
    // Both the minimized and maximized bits are cleared and every other state bit is kept. Asking
    // for not maximized therefore also brings a minimized window back to normal.
    const Qt::WindowStates state = m_window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    m_window.setWindowState(maximized ? state | Qt::WindowMaximized : state);
}

std::int32_t WindowSettings::SamplePeriodMs() const {
    return m_sampling.Period();
}

void WindowSettings::SetSamplePeriodMs(std::int32_t periodMs) {
    m_sampling.SetPeriod(periodMs);
}

void WindowSettings::RunOptionCommand(DisplayOption option) {
    m_options.Run(option);
}

bool WindowSettings::IsOptionTicked(DisplayOption option) const {
    return m_options.Ticked(option);
}

// Reads the whole grid font, changes one attribute and writes it back, so each font setter leaves
// the other attributes as they were.
template <typename Change>
void WindowSettings::ChangeFont(Change change) {
    QFont font = m_view.GridFont();
    change(font);
    m_view.SetGridFont(font);
}

std::string WindowSettings::FontFaceName() const {
    return ToUtf8(m_view.GridFont().family());
}

void WindowSettings::SetFontFaceName(const std::string& faceName) {
    ChangeFont([&](QFont& font) { font.setFamily(FromUtf8(faceName)); });
}

std::int32_t WindowSettings::FontPointSize() const {
    const QFont font = m_view.GridFont();
    // A font sized in pixels reports no point size; convert at the usual 96 dots per inch.
    return font.pointSize() > 0 ? font.pointSize() : font.pixelSize() * 72 / 96;
}

void WindowSettings::SetFontPointSize(std::int32_t points) {
    ChangeFont([&](QFont& font) { font.setPointSize(points); });
}

bool WindowSettings::FontBold() const {
    // Any weight at or above Bold counts as bold, but SetFontBold(true) writes exactly Bold, so a
    // heavier face comes back as plain Bold after a save and restore.
    return m_view.GridFont().weight() >= QFont::Bold;
}

void WindowSettings::SetFontBold(bool on) {
    ChangeFont([&](QFont& font) { font.setWeight(on ? QFont::Bold : QFont::Normal); });
}

bool WindowSettings::FontItalic() const {
    return m_view.GridFont().italic();
}

void WindowSettings::SetFontItalic(bool on) {
    ChangeFont([&](QFont& font) { font.setItalic(on); });
}

bool WindowSettings::FontUnderline() const {
    return m_view.GridFont().underline();
}

void WindowSettings::SetFontUnderline(bool on) {
    ChangeFont([&](QFont& font) { font.setUnderline(on); });
}

bool WindowSettings::FontStrikeOut() const {
    return m_view.GridFont().strikeOut();
}

void WindowSettings::SetFontStrikeOut(bool on) {
    ChangeFont([&](QFont& font) { font.setStrikeOut(on); });
}

std::int32_t WindowSettings::TextBackgroundColour() const {
    return m_view.TextBackgroundColour();
}

void WindowSettings::SetTextBackgroundColour(std::int32_t colour) {
    m_view.SetTextBackgroundColour(colour);
}

std::int32_t WindowSettings::BackgroundColour() const {
    return m_view.BackgroundColour();
}

void WindowSettings::SetBackgroundColour(std::int32_t colour) {
    m_view.SetBackgroundColour(colour);
}

int WindowSettings::TargetCount() const {
    return m_targets.TargetCount();
}

std::string WindowSettings::TargetTitle(int k) const {
    return m_targets.TargetTitle(k);
}

std::string WindowSettings::TargetAddress(int k) const {
    return m_targets.TargetAddress(k);
}

std::int32_t WindowSettings::TargetColumnWidth(int k) const {
    // Target k's width is read from grid column k. Any k below 1 or past the last column gives 0
    // instead of asking the view.
    if (k < 1 || k >= m_model.columnCount()) return 0;
    return m_view.columnWidth(k);
}

void WindowSettings::AppendRestoredTarget(const std::string& title, const std::string& address, std::int32_t width) {
    m_window.AddTarget(FromUtf8(title), FromUtf8(address), width);
}

// Targets are read as 1..TargetCount and the ticks in kDisplayOptions order, so two snapshots
// compare position by position. Place, display state and sample period are not taken, so changing
// only those never counts as an unsaved change.
UserSettings TakeUserSettings(const SettingsSubject& window) {
    UserSettings settings;
    for (int k = 1; k <= window.TargetCount(); ++k) {
        settings.targets.emplace_back(window.TargetTitle(k), window.TargetAddress(k));
    }
    for (const DisplayOptionInfo& info : kDisplayOptions) settings.ticks.push_back(window.IsOptionTicked(info.option));
    settings.face = window.FontFaceName();
    settings.points = window.FontPointSize();
    settings.bold = window.FontBold();
    settings.italic = window.FontItalic();
    settings.underline = window.FontUnderline();
    settings.strikeOut = window.FontStrikeOut();
    settings.textBackground = window.TextBackgroundColour();
    settings.background = window.BackgroundColour();
    return settings;
}

namespace {

QString WhatToDo(const std::error_code& error) {
    // Compares portable conditions rather than raw codes, so platform-specific errors map onto the
    // errc groups. The first group that matches wins, and anything unmatched gets the general
    // advice.
    const std::error_condition reason = error.default_error_condition();
    if (reason == std::errc::no_space_on_device || reason == std::errc::file_too_large) {
        return QCoreApplication::translate("WindowSettings", "请在该磁盘上腾出空间，然后重试。");
    }
    if (reason == std::errc::no_such_file_or_directory || reason == std::errc::not_a_directory) {
        return QCoreApplication::translate("WindowSettings",
                                           "该文件所在的文件夹不存在，或那里是一个文件；请建立该文件夹，然后重试。");
    }
    if (reason == std::errc::permission_denied || reason == std::errc::operation_not_permitted ||
        reason == std::errc::read_only_file_system) {
        return QCoreApplication::translate(
            "WindowSettings",
            "请让当前用户可以写入该文件和它所在的文件夹（例如去掉文件的只读属性，或更改所有者），然后重试。");
    }
    return QCoreApplication::translate("WindowSettings", "请检查该文件和它所在的文件夹，然后重试。");
}

}  // namespace

QString SaveFailureText(const std::filesystem::path& file, const std::error_code& error) {
    // A zero error code has no message of its own, so "?" is shown as the reason.
    const QString reason = error ? QString::fromLocal8Bit(error.message()) : QStringLiteral("?");
    return QCoreApplication::translate("WindowSettings", "无法把设置保存到 %1：%2。")
               .arg(FromUtf8(file.string()), reason) +
           QStringLiteral("\n\n") + WhatToDo(error) + QStringLiteral("\n\n") +
           QCoreApplication::translate("WindowSettings", "目标和设置仍保留在程序中，没有丢失。");
}

void BindSettingsFile(MainWindow& window, const std::filesystem::path& file) {
    // What was last restored or saved; a close asks only when the window differs from it.
    auto stored = std::make_shared<UserSettings>(TakeUserSettings(WindowSettings(window)));
    window.SetRestoreSettings([&window, file, stored] {
        WindowSettings subject(window);
        RestoreSettings(file, subject);
        // The view menu restores its own keys from the same file after the main settings. The
        // snapshot is taken only after both, so restored values do not count as changes.
        if (auto* view = window.findChild<ViewMenu*>()) view->RestoreSettings(file);
        *stored = TakeUserSettings(subject);
    });
    window.SetSaveSettings([&window, file, stored] {
        WindowSettings subject(window);
        for (;;) {
            std::error_code error;
            if (SaveSettings(file, subject, error)) {
                // The view menu's part is written only once the main save has succeeded, and its
                // result is not checked. The snapshot is refreshed even if that part fails.
                if (const auto* view = window.findChild<ViewMenu*>()) view->SaveSettings(file);
                *stored = TakeUserSettings(subject);
                return true;
            }
            // Nothing in the window has changed; the user may mend the cause and try again.
            if (!window.TellSaveFailed(SaveFailureText(file, error))) return false;
        }
    });
    // Uses the defaulted equality, so a change that is made and then undone counts as no change.
    window.SetUnsavedChangesCheck([&window, stored] { return TakeUserSettings(WindowSettings(window)) != *stored; });
}

}  // namespace tarvelin
