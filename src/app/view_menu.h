// The menu "查看(&V)" beside "设置" and what it opens, all kept beside the grid: the statistics table in a
// dock, colouring cells by round trip and failure kind (with its two band limits), and copying the
// selected rows. It subscribes to the one stream of sampling results and to the grid's rows and columns,
// and changes the grid only through the model's cell style and the view's selection; it knows the window
// only as a QMainWindow. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/cell_style.h"
#include "history/history_reader.h"
#include "monitor/event_detector.h"
#include "monitor/sampler.h"
#include "monitor/targets.h"
#include "settings/event_thresholds.h"

class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;

namespace tarvelin {

class ExportCommand;
class HistoryLoader;
class HistoryRecorder;
struct HistoryLoadResult;
class LatencyPlotWindow;
class EventWatch;
class OutageLogWindow;
struct OutageLogEntry;
class ResultsModel;
class ResultsView;
class SamplingController;
class StatsModel;
class StatsView;
class WindowPlace;

// Keys of config.ini for what this menu keeps; new keys, so older files simply lack them. The bands'
// keys, kLatencyBandsKey and kLatencyBandsExactKey, are in settings_keys.h: the high-latency limit reads
// them too.
inline constexpr char kColourByLatencyKey[] = "Colour_By_Latency";
// Where the statistics and plot windows were last put: Stats_Left, Stats_Top, Stats_Width, Stats_Height and
// the same with Plot_, the outer rectangle as Left, Top, Width and Height keep the main window's.
inline constexpr char kStatsPlacePrefix[] = "Stats_";
inline constexpr char kPlotPlacePrefix[] = "Plot_";

class ViewMenu : public QObject {
    Q_OBJECT
  public:
    // Adds the menu to the window's menu bar, after the menus already there; the window's grid is model in
    // view, its results come from sampling, its targets are targets.
    // Outages and slow spells for the outage log come from events.
    ViewMenu(QMainWindow& window, ResultsModel& model, ResultsView& view, SamplingController& sampling,
             const TargetList& targets, EventWatch& events);
    ~ViewMenu() override;

    // How a failed save of the settings file is told; true when the user wants to try again.
    void SetSaveFailureTeller(std::function<bool(const QString&)> tell) { m_tellSaveFailed = std::move(tell); }

    QMenu* Menu() const { return m_menu; }
    QAction* StatsItem() const { return m_statsItem; }
    QAction* ColourItem() const { return m_colourItem; }
    QAction* BandsItem() const { return m_bandsItem; }
    QAction* CopyItem() const { return m_copyItem; }
    QAction* PlotItem() const { return m_plotItem; }
    QAction* ExportItem() const { return m_exportItem; }
    QAction* OutageLogItem() const { return m_outageLogItem; }
    QAction* ThresholdsItem() const { return m_thresholdsItem; }
    OutageLogWindow* OutageLog() const { return m_outageLog; }
    ExportCommand& Export() const { return *m_export; }
    LatencyPlotWindow* PlotWindow() const { return m_plotWindow; }
    QDockWidget* StatsDock() const { return m_statsDock; }
    StatsView* StatsPanel() const { return m_statsView; }
    StatsModel& Stats() const { return *m_stats; }
    const CellStyle& Style() const { return m_style; }

    void SetColouring(bool on);
    void SetBands(const LatencyBands& bands);
    // Asks for the two limits; a text that is no pair of limits is refused with a message, and nothing changes.
    void BandsCommand();

    // The outage and high-latency thresholds, applied to the window's EventWatch (the limit following the
    // slow band while none is set). The command asks for them, applies them and stores them in the settings
    // file at once (the one RestoreSettings read), telling the user when that fails.
    using ThresholdsAsker = std::function<std::optional<EventThresholds>(const EventThresholds& current)>;
    void SetThresholdsAsker(ThresholdsAsker asker) { m_askThresholds = std::move(asker); }
    const EventThresholds& Thresholds() const { return m_thresholds; }
    void SetThresholds(const EventThresholds& thresholds);
    void ThresholdsCommand();
    // Opens the outage log, reading the history's events again.
    void ShowOutageLog();
    // Shows an event's moment: the plot over a stretch around it, and its first row selected in the grid
    // while that row is still there. Returns the grid row selected, if any.
    std::optional<int> ShowEventMoment(const WatchEvent& event);

    // Selects the column of target id in the grid (every row) and scrolls it into view.
    void SelectTargetColumn(TargetId id);
    // The selected grid rows, newest first, one line each, cells as shown separated by tabs.
    QString SelectedRowsText() const;
    void CopySelectedRows();

    // The colouring option and its bands from config.ini (absent or unreadable keys: off, 50 and 150 ms),
    // and where the statistics and plot windows were last put; and writing them back. Save returns false
    // when the file could not be written.
    // From now on the plot and the statistics read what came before sessionStartMs from recorder's history:
    // the statistics' windows get the last day at once, longer ranges are read when picked.
    void LinkHistory(HistoryRecorder& recorder, std::int64_t sessionStartMs);
    HistoryLoader& StatsLoader() const { return *m_statsLoader; }
    HistoryLoader& SeedLoader() const { return *m_seedLoader; }
    // Figures of [fromMs, toMs) for the statistics table, read from the history.
    void ShowStatsSpan(std::int64_t fromMs, std::int64_t toMs);

    // The colouring option and its bands from config.ini (absent or unreadable keys: off, 50 and 150 ms),
    // and the event thresholds; and writing them back. Save returns false when the file could not be written.
    void RestoreSettings(const std::filesystem::path& file);
    bool SaveSettings(const std::filesystem::path& file) const;

  private:
    void BuildStatsDock();
    QSize StatsWantedSize() const;
    void OnResults(const std::vector<SampleResult>& batch);
    void OnRowsInserted();
    void SyncTargets();
    void ShowGridContextMenu(const QPoint& position);
    void ShowPlot();
    void RaisePlot();
    void ApplyThresholds();
    void OnEventsDetected(const std::vector<WatchEvent>& events);
    void RepaintGrid();
    void OnStatsRangeChosen(int item);
    void OnSeedRead(HistoryLoadResult& result);
    void OnStatsSpanRead(const HistoryLoadResult& result);
    // The keys history targets have in the plot and the table: their target of this run, or their own.
    std::vector<TargetId> KeysOf(const std::vector<const HistoryTargetInfo*>& targets) const;
    std::vector<TargetId> KeysOf(const HistoryLoadResult& result) const;

    QMainWindow& m_window;
    ResultsModel& m_model;
    ResultsView& m_view;
    const TargetList& m_targets;
    EventWatch& m_events;
    std::function<bool(const QString&)> m_tellSaveFailed;
    CellStyle m_style;
    StatsModel* m_stats = nullptr;
    StatsView* m_statsView = nullptr;
    QDockWidget* m_statsDock = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_statsItem = nullptr;
    QAction* m_colourItem = nullptr;
    QAction* m_bandsItem = nullptr;
    QAction* m_copyItem = nullptr;
    QAction* m_plotItem = nullptr;
    QAction* m_exportItem = nullptr;
    QAction* m_outageLogItem = nullptr;
    QAction* m_thresholdsItem = nullptr;
    OutageLogWindow* m_outageLog = nullptr;
    EventThresholds m_thresholds;
    ThresholdsAsker m_askThresholds;
    std::filesystem::path m_settingsFile;  // where the thresholds command stores them; none: this run only
    std::unique_ptr<ExportCommand> m_export;
    std::unique_ptr<WindowPlace> m_statsPlace;
    std::unique_ptr<WindowPlace> m_plotPlace;
    LatencyPlotWindow* m_plotWindow = nullptr;
    std::int64_t m_newestSecond = 0;
    std::optional<std::int64_t> m_firstResultSecond;  // of the first result the plot was given
    bool m_plotRangePicked = false;                   // the user has chosen the plot's range
    QPointer<HistoryRecorder> m_recorder;             // a child of the window, like this menu
    std::int64_t m_sessionStartMs = 0;
    HistoryLoader* m_seedLoader = nullptr;
    HistoryLoader* m_statsLoader = nullptr;
    bool m_refreshPending = false;
};

}  // namespace tarvelin
