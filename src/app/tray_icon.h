// The program in the system tray: an icon whose colour tells how the last tick went (all answering, some
// failing, all failing, or not sampling), a tooltip with the counts, and a menu to show the window, pause or
// resume sampling, open the outage log and quit. With the option "keep sampling in the tray" on, closing the
// window puts it away here instead of ending the program, and "quit" ends it through the window's own close
// (the question about unsaved changes, then the history closed by main). Without a system tray to show the
// icon in, the option changes nothing: a hidden window could not be reached again. UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tarvelin {

class EventWatch;
class SamplingController;

enum class TrayState { NotSampling, AllAnswering, SomeFailing, AllFailing };

// The state a tick of watched targets, answering of them, gives while sampling runs.
TrayState TrayStateOf(bool sampling, int watched, int answering);

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    // The icon of window, a child of it, telling the ticks events watches and the state of sampling;
    // closeForGood ends the program as the window's own close does (the save question, then the exit).
    TrayIcon(QWidget& window, SamplingController& sampling, EventWatch& events, std::function<bool()> closeForGood);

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

    // For the window's close: with the option on and a tray to show the icon in, hides the window, keeps
    // sampling and says so (true); otherwise false, and the window closes as ever.
    bool PutAwayInstead();
    // Brings the window back to the front.
    void ShowWindow();
    // Ends the program as the window's close does, the save question included.
    void Quit();

  signals:
    // The menu's "outage log" item was chosen.
    void OutageLogRequested();

  private:
    void OnTick(int watched, int answering);
    void OnPeriodChanged(int periodMs);
    void Show(TrayState state, const QString& toolTip);

    QWidget& m_window;
    SamplingController& m_sampling;
    std::function<bool()> m_closeForGood;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_showItem = nullptr;
    QAction* m_pauseItem = nullptr;
    QAction* m_logItem = nullptr;
    QAction* m_quitItem = nullptr;
    TrayState m_state = TrayState::NotSampling;
    bool m_keepOnClose = false;
};

}  // namespace tarvelin
