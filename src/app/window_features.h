// Attaches the window's features to the main window: each is built on the parts it needs (the model, the
// sampling, the watched events, the targets) and adds its items to the window's settings menu, which it
// finds by the menu itself and not by its caption. The features themselves know nothing of the main window;
// only this wiring does. UI thread only.
#pragma once

#include <filesystem>

namespace tarvelin {

class DesktopNotifier;
class HistoryRecorder;
class MainWindow;
class TrayIcon;

// Creates the recorder for window's grid, with history.sqlite3 in folder, keeping what config.ini in
// folder sets, files the window's events, and puts "clear history" and "history keeping" into the settings
// menu (in every language). Returns the recorder, owned by the window.
HistoryRecorder* InstallHistory(MainWindow& window, const std::filesystem::path& folder);

// Creates the notifier for window's events, with its switch "桌面通知(&N)" in the settings menu, stored in
// settingsFile (empty: for this run only). The notifier is a child of the window.
DesktopNotifier* InstallNotifications(MainWindow& window, const std::filesystem::path& settingsFile);

// Creates the tray icon for window, with the option "关闭窗口后在托盘中继续采样(&Y)" in the settings menu,
// stored in settingsFile (empty: for this run only). The icon is a child of the window.
TrayIcon* InstallTrayIcon(MainWindow& window, const std::filesystem::path& settingsFile);

}  // namespace tarvelin
