// The latency plot: one line per chosen target over time, failures marked in a lane per target along the
// top, a range from the last minute to the whole run, zoom (wheel, +/-) and pan (drag, arrow keys), and the
// time, target and value under the pointer. Every line is drawn from one min/max summary per pixel column
// (LatencyTrack), never a point per sample, so a week of samples draws as fast as a minute.
// LatencyPlotWindow adds the range picker and the list of targets to choose. UI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <unordered_map>
#include <vector>

#include "monitor/latency_track.h"
#include "monitor/targets.h"

class QComboBox;
class QListWidget;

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
    QRect PlotArea(const QRect& rect) const;
    std::vector<Line> Summaries(int columns) const;
    void UpdateFollowedSpan();
    std::optional<std::pair<std::int64_t, std::int64_t>> RunSpan() const;
    double SecondAt(const QRect& area, int x) const;

    std::vector<std::pair<TargetId, QString>> m_targets;
    std::unordered_map<TargetId, LatencyTrack> m_tracks;
    std::unordered_map<TargetId, QColor> m_colours;
    std::vector<TargetId> m_chosen;
    int m_nextColour = 0;
    double m_from = 0;
    double m_to = 60;
    bool m_following = true;
    std::int64_t m_followSeconds = 600;
    std::optional<std::pair<std::int64_t, std::int64_t>> m_runSpan;  // first and last second recorded
    std::optional<QPoint> m_dragFrom;
    double m_dragStartFrom = 0;
};

class LatencyPlotWindow : public QWidget {
    Q_OBJECT
  public:
    explicit LatencyPlotWindow(QWidget* parent = nullptr);

    LatencyPlot* Plot() const { return m_plot; }
    QComboBox* RangePicker() const { return m_range; }
    QListWidget* TargetList() const { return m_list; }
    void SetTargets(const std::vector<std::pair<TargetId, QString>>& targets);

  private:
    void FillList();

    LatencyPlot* m_plot = nullptr;
    QComboBox* m_range = nullptr;
    QListWidget* m_list = nullptr;
};

// "12:05:03" for a span under a day, "12-11 12:05" for longer ones: the time of a wall second as an axis shows it.
QString AxisTimeText(std::int64_t wallSecond, double spanSeconds);

}  // namespace tarvelin
