// The program in the system tray: an icon whose colour tells how the last tick went (all answering, some
// failing, all failing, or not sampling), a tooltip with the counts, and a menu to show the window, pause or
// resume sampling, open the outage log and quit. With the option "keep sampling in the tray" on, closing the
// window puts it away here instead of ending the program, and "quit" ends it through the window's own close
// (the question about unsaved changes, then the history closed by main). Without a system tray to show the
// icon in, the option changes nothing: a hidden window could not be reached again. UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tarvelin {

class MainWindow;

enum class TrayState { NotSampling, AllAnswering, SomeFailing, AllFailing };

// The state a tick of watched targets, answering of them, gives while sampling runs.
TrayState TrayStateOf(bool sampling, int watched, int answering);

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    explicit TrayIcon(MainWindow& window);

    TrayState State() const { return m_state; }
    QSystemTrayIcon& Icon() const { return *m_icon; }
    QMenu* Menu() const { return m_menu; }
    QAction* ShowItem() const { return m_showItem; }
    QAction* PauseItem() const { return m_pauseItem; }
    QAction* OutageLogItem() const { return m_logItem; }
    QAction* QuitItem() const { return m_quitItem; }

    // Whether closing the window keeps sampling with the window put away here.
    void SetKeepOnClose(bool on) { m_keepOnClose = on; }
    bool KeepOnClose() const { return m_keepOnClose; }

    // Brings the window back to the front.
    void ShowWindow();
    // Ends the program as the window's close does, the save question included.
    void Quit();

  signals:
    // The menu's "outage log" item was chosen.
    void OutageLogRequested();

  private:
    bool PutAwayInstead();
    void OnTick(int watched, int answering);
    void OnPeriodChanged(int periodMs);
    void Show(TrayState state, const QString& toolTip);

    MainWindow& m_window;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_showItem = nullptr;
    QAction* m_pauseItem = nullptr;
    QAction* m_logItem = nullptr;
    QAction* m_quitItem = nullptr;
    TrayState m_state = TrayState::NotSampling;
    bool m_keepOnClose = false;
};

// Creates the tray icon for window, with the option "关闭窗口后在托盘中继续采样(&Y)" in the settings menu,
// stored in settingsFile (empty: for this run only). The icon is a child of the window.
TrayIcon* InstallTrayIcon(MainWindow& window, const std::filesystem::path& settingsFile);

}  // namespace tarvelin
