// The latency plot: one line per chosen target over time, failures marked in a lane per target along the
// top, a range from the last minute to the whole run, zoom (wheel, +/-) and pan (drag, arrow keys), and the
// time, target and value under the pointer. Every line is drawn from one min/max summary per pixel column
// (LatencyTrack), never a point per sample, so a week of samples draws as fast as a minute.
// LatencyPlotWindow adds the range picker and the list of targets to choose. UI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "history/history_reader.h"
#include "monitor/latency_track.h"
#include "monitor/targets.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace tarvelin {

class LatencyPlot : public QWidget {
    Q_OBJECT
  public:
    explicit LatencyPlot(QWidget* parent = nullptr);

    // The targets in list order; tracks of targets that stay are kept. New targets are chosen while fewer
    // than kInitiallyChosen are.
    static constexpr int kInitiallyChosen = 20;
    void SetTargets(const std::vector<std::pair<TargetId, QString>>& targets);
    void Record(TargetId id, std::int64_t second, const ProbeOutcome& outcome);
    void SetChosen(TargetId id, bool chosen);
    bool IsChosen(TargetId id) const;
    QColor ColourOf(TargetId id) const;
    const std::vector<std::pair<TargetId, QString>>& Targets() const { return m_targets; }

    // Tracks read back from the history, each under its key (a target of this run, or a HistoryOnlyKey),
    // drawn together with the run's own samples of that key; note says what they were read from and shows on
    // the plot.
    void SetHistory(std::unordered_map<TargetId, LatencyTrack> tracks, QString note);
    const QString& SourceNote() const { return m_note; }
    // What the line of id holds over [from, to) in wall seconds, the run's samples and the history's together.
    ColumnSummary SummaryOf(TargetId id, double from, double to) const;

    // Follow the newest `seconds` (0: the whole run), moving on as samples arrive.
    void ShowLast(std::int64_t seconds);
    // A fixed span [from, to) in seconds; stops following.
    void ShowSpan(double from, double to);
    double From() const { return m_from; }
    double To() const { return m_to; }
    bool Following() const { return m_following; }
    void ZoomAround(double second, double factor);  // factor < 1 zooms in
    void PanBy(double seconds);

    // What hovering at a point of the widget shows: time, target and value; "" over nothing.
    QString HoverText(const QPoint& point) const;
    // Draws the plot into rect (also what the widget paints).
    void Render(QPainter& painter, const QRect& rect) const;

  signals:
    // The plot now follows the newest `seconds` (0: the whole run).
    void FollowingLast(qint64 seconds);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Line {
        TargetId id;
        QColor colour;
        std::vector<ColumnSummary> columns;
    };
    // The value axis that drawing and hovering share: every line's round trips on one scale whose top is a
    // round figure, below the lines' failure lanes.
    struct ValueScale {
        QRect area;  // where values are drawn
        double topMs = 1;
        double YOf(double ms) const;
        double MsAt(int y) const;
    };
    QRect PlotArea(const QRect& rect) const;
    std::vector<Line> Summaries(int columns) const;
    static ValueScale ScaleOf(const QRect& area, const std::vector<Line>& lines);
    void UpdateFollowedSpan();
    std::optional<std::pair<std::int64_t, std::int64_t>> RunSpan() const;
    double SecondAt(const QRect& area, int x) const;

    std::vector<std::pair<TargetId, QString>> m_targets;
    std::unordered_map<TargetId, LatencyTrack> m_tracks;
    std::unordered_map<TargetId, LatencyTrack> m_historyTracks;
    QString m_note;
    std::unordered_map<TargetId, QColor> m_colours;
    std::vector<TargetId> m_chosen;
    int m_nextColour = 0;
    double m_from = 0;
    double m_to = 60;
    bool m_following = true;
    std::int64_t m_followSeconds = 600;
    std::optional<std::pair<std::int64_t, std::int64_t>> m_runSpan;      // first and last second recorded
    std::optional<std::pair<std::int64_t, std::int64_t>> m_historySpan;  // ...and read from the history
    std::optional<QPoint> m_dragFrom;
    double m_dragStartFrom = 0;
};

class HistoryLoader;
struct HistoryLoadResult;

// Where the plot reads what came before this run.
struct PlotHistorySource {
    std::filesystem::path file;
    std::int64_t sessionStartMs = 0;      // this run's samples begin here; the history is read up to it
    std::function<std::int64_t()> clock;  // ms since 1970 UTC (the history's clock)
    // The lines targets of the history belong to, in their order: one of this run's targets, or each its own
    // HistoryOnlyKey.
    std::function<std::vector<TargetId>(const std::vector<const HistoryTargetInfo*>&)> keysOf;
};

class LatencyPlotWindow : public QWidget {
    Q_OBJECT
  public:
    // The range picker's item for "from ... to ..." (the others hold their length in seconds, 0 for all).
    static constexpr qint64 kChosenSpan = -1;

    explicit LatencyPlotWindow(QWidget* parent = nullptr);
    ~LatencyPlotWindow() override;

    LatencyPlot* Plot() const { return m_plot; }
    QComboBox* RangePicker() const { return m_range; }
    QListWidget* TargetList() const { return m_list; }
    QProgressBar* LoadProgress() const { return m_progress; }
    QPushButton* CancelLoad() const { return m_cancel; }
    HistoryLoader& Loader() const { return *m_loader; }
    // The run's targets; the history's other targets follow them in the list.
    void SetTargets(const std::vector<std::pair<TargetId, QString>>& targets);
    // From now on the ranges reach back into the history; reads the range shown now.
    void SetHistorySource(PlotHistorySource source);
    // Shows [fromMs, toMs) (ms since 1970 UTC), reading the history for it.
    void ShowTimeSpan(std::int64_t fromMs, std::int64_t toMs);
    // Asks the user for a span to show (the picker's "from ... to ..."); the real one is a dialog.
    using SpanAsker =
        std::function<std::optional<std::pair<std::int64_t, std::int64_t>>(std::int64_t fromMs, std::int64_t toMs)>;
    void SetSpanAsker(SpanAsker asker) { m_askSpan = std::move(asker); }

  signals:
    // A read of the history ended and its lines are shown (or it failed or was cancelled).
    void HistoryShown();

  private:
    void FillList();
    void OnRangeChosen(int item);
    void ReadHistory(std::int64_t fromMs);
    void OnHistoryRead(HistoryLoadResult& result);
    void ComposeTargets();

    LatencyPlot* m_plot = nullptr;
    QComboBox* m_range = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_problem = nullptr;
    HistoryLoader* m_loader = nullptr;
    std::optional<PlotHistorySource> m_source;
    SpanAsker m_askSpan;
    std::optional<std::int64_t> m_readFromMs;  // the history is shown from here up to the run's start
    std::int64_t m_previousRange = 600;
    std::vector<std::pair<TargetId, QString>> m_liveTargets;
    std::vector<std::pair<TargetId, QString>> m_historyOnly;
};

// "12:05:03" for a span under a day, "12-11 12:05" for longer ones: the time of a wall second as an axis shows it.
QString AxisTimeText(std::int64_t wallSecond, double spanSeconds);

}  // namespace tarvelin
