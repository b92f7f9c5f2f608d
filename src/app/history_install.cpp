// Puts the history into the window: the recorder subscribed to the grid's rows and the one stream of results,
// the grid and the statistics linked to its file, the window's events filed in it, and its two commands in the
// settings menu.
#include <QMenu>
#include <QPointer>

#include "app/event_watch.h"
#include "app/grid_history_link.h"
#include "app/history_recorder.h"
#include "app/history_retention.h"
#include "app/main_window.h"
#include "app/sampling_controller.h"
#include "app/view_menu.h"
#include "settings/settings_keys.h"

namespace tarvelin {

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

}  // namespace tarvelin
