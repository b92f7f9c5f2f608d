#include "app/window_features.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "app/desktop_notifier.h"
#include "app/event_watch.h"
#include "app/grid_history_link.h"
#include "app/history_recorder.h"
#include "app/history_retention.h"
#include "app/main_window.h"
#include "app/sampling_controller.h"
#include "app/stored_switch.h"
#include "app/tray_icon.h"
#include "app/view_menu.h"
#include "settings/settings_keys.h"

namespace tarvelin {

// The history: the recorder subscribed to the grid's rows and the one stream of results, the grid and the
// statistics linked to its file, the window's events filed in it, and its two commands in the settings menu.
HistoryRecorder* InstallHistory(MainWindow& window, const std::filesystem::path& folder) {
    HistoryOptions options;
    options.file = HistoryFileIn(folder);
    // The user's setting from the start: the history must not drop what a longer setting keeps.
    const std::filesystem::path settings = folder / kSettingsFileName;
    options.retention = RetentionOf(ReadHistoryKeep(settings));
    auto* recorder = new HistoryRecorder(*window.Model(), window.Targets(), std::move(options), &window);
    recorder->setObjectName(QStringLiteral("HistoryRecorder"));
    recorder->SetSettingsFile(settings);
    QObject::connect(&window.Sampling(), &SamplingController::ResultsApplied, recorder,
                     &HistoryRecorder::RecordResults);
    LinkGridToHistory(*window.Model(), *recorder);
    // Events are filed under the moments their rows are filed under, so the log finds them in the history.
    EventWatch& events = window.Events();
    events.SetRowClock([recorder = QPointer<HistoryRecorder>(recorder)](RowSerial serial, const DateTime& when) {
        return recorder ? recorder->FiledMs(serial, when) : UnixMsOfLocal(when);
    });
    QObject::connect(&events, &EventWatch::EventsDetected, recorder,
                     [recorder, &events](const std::vector<WatchEvent>& detected) {
                         recorder->Store().RecordEvents(detected, events.Rules().latencyLimitUs);
                     });
    // The plot and the statistics reach back into the history from this run's first tick on.
    if (auto* view = window.findChild<ViewMenu*>()) view->LinkHistory(*recorder, recorder->Clock()());
    // By the menu itself, not its caption, which reads differently in every language.
    QMenu* settingsMenu = window.SettingsMenu();
    settingsMenu->addSeparator();
    settingsMenu->addAction(recorder->MakeHistoryKeepAction(settingsMenu));
    settingsMenu->addAction(recorder->MakeClearHistoryAction(settingsMenu));
    return recorder;
}

// Desktop notifications, with their switch.
DesktopNotifier* InstallNotifications(MainWindow& window, const std::filesystem::path& settingsFile) {
    auto* notifier = new DesktopNotifier(window.Events(), window.Targets(), &window);
    notifier->setObjectName(QStringLiteral("DesktopNotifier"));
    auto* item =
        new StoredSwitch(DesktopNotifier::tr("桌面通知(&N)"), settingsFile, kKeyDesktopNotifications, true, &window);
    item->setObjectName(QStringLiteral("NotificationsSwitch"));
    notifier->SetEnabled(item->isChecked());
    QObject::connect(item, &QAction::toggled, notifier, &DesktopNotifier::SetEnabled);
    QObject::connect(notifier, &DesktopNotifier::Unavailable, item, [item](const QString& text) {
        item->setToolTip(text);
        item->setStatusTip(text);
    });
    QMenu* settings = window.SettingsMenu();
    settings->addSeparator();
    settings->addAction(item);
    return notifier;
}

// The tray icon, with the option of keeping sampling there when the window closes.
TrayIcon* InstallTrayIcon(MainWindow& window, const std::filesystem::path& settingsFile) {
    auto* tray = new TrayIcon(window, window.Sampling(), window.Events(), [&window] { return window.CloseForGood(); });
    window.SetCloseInstead([tray] { return tray->PutAwayInstead(); });
    tray->setObjectName(QStringLiteral("TrayIcon"));
    auto* item =
        new StoredSwitch(TrayIcon::tr("关闭窗口后在托盘中继续采样(&Y)"), settingsFile, kKeyCloseToTray, false, &window);
    item->setObjectName(QStringLiteral("CloseToTraySwitch"));
    tray->SetKeepOnClose(item->isChecked());
    QObject::connect(item, &QAction::toggled, tray, &TrayIcon::SetKeepOnClose);
    window.SettingsMenu()->addAction(item);
    return tray;
}

}  // namespace tarvelin
