/*
 * Draws each chosen target's latency over a stretch of wall-clock seconds: per pixel column, a
 * translucent band from fastest to slowest round trip, a line through the band's middle, and short
 * failure marks in a lane per target along the top. Samples come from two maps keyed by TargetId,
 * the live tracks fed by Record and the history tracks set by SetHistory, merged column by column
 * in Summaries. The view either follows the newest samples, recomputed on every Record and
 * SetHistory, or stays on a fixed span that ShowSpan sets and the wheel, dragging and keys move.
 * LatencyPlotWindow adds a range picker, a checkable target list and a HistoryLoader; picking a
 * range reads the history before this run and hands the tracks to the plot, with targets the run
 * does not know listed under history-only keys. Render and HoverText build the same summaries and
 * scale, so the hover reports what is drawn.
 */
#include "app/latency_plot.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/history_view.h"
#include "timefmt/date_time.h"

namespace tarvelin {

namespace {

// Margins around the plot area in pixels; the value labels are drawn in the left one (kLeftMargin
// - 4 wide), the time labels in the bottom one.
constexpr int kLeftMargin = 56;
constexpr int kBottomMargin = 22;
constexpr int kTopMargin = 6;
constexpr int kRightMargin = 8;
// Lane i starts at area.top() + i * 5 and its marks are 3 pixels tall, leaving a gap to the next
// lane; ScaleOf moves the value area down by one lane per drawn line so bands never cover the
// marks.
constexpr int kFailureLane = 5;  // pixels of failure marks per target along the top
constexpr int kFloorGap = 3;     // a line at 0 ms stays clear of the frame
// Shortest view in seconds: ShowSpan widens a narrower span around its middle, and
// UpdateFollowedSpan keeps m_to at least this far past m_from.
constexpr double kShortestSpan = 10;

// Twenty colours that stay apart on white.
const QColor kColours[] = {
    {0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}, {0xff, 0x7f, 0x0e}, {0x94, 0x67, 0xbd},
    {0x8c, 0x56, 0x4b}, {0xe3, 0x77, 0xc2}, {0x7f, 0x7f, 0x7f}, {0xbc, 0xbd, 0x22}, {0x17, 0xbe, 0xcf},
    {0x39, 0x3b, 0x79}, {0x63, 0x79, 0x39}, {0x8c, 0x6d, 0x31}, {0x84, 0x3c, 0x39}, {0x7b, 0x41, 0x73},
    {0x52, 0x54, 0xa3}, {0xb5, 0xcf, 0x6b}, {0xe7, 0xba, 0x52}, {0xad, 0x49, 0x4a}, {0xa5, 0x51, 0x94},
};

// A round upper bound for the value axis: 1, 2 or 5 times a power of ten.
double NiceCeiling(double value) {
    // Example: 37 gives power 10, and the steps try 10, 20 and 50, returning 50; 1.05 gives power
    // 1 and returns 2. The 0.001 floor keeps log10 away from zero and negative values.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(value, 0.001))));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= value) return step * power;
    }
    return 10 * power;
}

// Blends a premultiplied colour over rows [top, bottom] of column x of a premultiplied image whose pixels
// start at bits, stride pixels a row.
void InkSpan(QRgb* bits, qsizetype stride, QSize size, int x, int top, int bottom, QRgb colour) {
    // The rows are clamped to the image; if top then lies below bottom, the loop draws nothing.
    top = std::max(top, 0);
    bottom = std::min(bottom, size.height() - 1);
    if (x < 0 || x >= size.width()) return;
    // Premultiplied "over": each channel becomes colour + under * (255 - alpha) / 255.
    const std::uint32_t inverse = 255 - qAlpha(colour);
    // Two channels at a time: red and blue in one word, alpha and green in the other.
    const std::uint32_t overRb = colour & 0x00ff00ffu;
    const std::uint32_t overAg = (colour >> 8) & 0x00ff00ffu;
    for (QRgb* pixel = bits + top * stride + x; top <= bottom; ++top, pixel += stride) {
        const std::uint32_t under = *pixel;
        std::uint32_t rb = (under & 0x00ff00ffu) * inverse;
        std::uint32_t ag = ((under >> 8) & 0x00ff00ffu) * inverse;
        // (x + (x >> 8) + 0x80) >> 8 is a rounded division by 255 in each slot. Example: under
        // 200, alpha 80, inverse 175: 35000 + 136 + 128 = 35264, shifted right gives 137, against
        // an exact 137.25.
        rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
        ag = ((ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
        *pixel = (rb + overRb) | ((ag + overAg) << 8);
    }
}

// Union of the first and last seconds of all tracks; tracks without samples are skipped, and the
// result is nullopt when none has any.
std::optional<std::pair<std::int64_t, std::int64_t>> SpanOf(const std::unordered_map<TargetId, LatencyTrack>& tracks) {
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    for (const auto& [id, track] : tracks) {
        const auto first = track.FirstSecond();
        const auto last = track.LastSecond();
        if (!first || !last) continue;
        span =
            span ? std::pair{std::min(span->first, *first), std::max(span->second, *last)} : std::pair{*first, *last};
    }
    return span;
}

// into's minMs and maxMs mean nothing until it has a round trip, so the first column that has one
// supplies its values instead of being compared with them; failures are simply or-ed.
void MergeColumn(ColumnSummary& into, const ColumnSummary& from) {
    if (from.anyRoundTrip) {
        into.minMs = into.anyRoundTrip ? std::min(into.minMs, from.minMs) : from.minMs;
        into.maxMs = into.anyRoundTrip ? std::max(into.maxMs, from.maxMs) : from.maxMs;
        into.anyRoundTrip = true;
    }
    into.anyFailure = into.anyFailure || from.anyFailure;
}

}  // namespace

// Under a day the label is hours, minutes and seconds (for example 14:05:09), otherwise month-day
// and hours:minutes (for example 03-17 14:05).
QString AxisTimeText(std::int64_t wallSecond, double spanSeconds) {
    const DateTime when = DateTime::FromWallSeconds(wallSecond);
    if (spanSeconds < 86400) {
        return QStringLiteral("%1:%2:%3")
            .arg(when.Hour(), 2, 10, QLatin1Char('0'))
            .arg(when.Minute(), 2, 10, QLatin1Char('0'))
            .arg(when.Second(), 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1-%2 %3:%4")
        .arg(when.Month(), 2, 10, QLatin1Char('0'))
        .arg(when.Day(), 2, 10, QLatin1Char('0'))
        .arg(when.Hour(), 2, 10, QLatin1Char('0'))
        .arg(when.Minute(), 2, 10, QLatin1Char('0'));
}

LatencyPlot::LatencyPlot(QWidget* parent) : QWidget(parent) {
    // Mouse tracking delivers mouseMoveEvent with no button held, which the hover text needs;
    // StrongFocus lets the keys reach keyPressEvent.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 160);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

// m_tracks is rebuilt in the order of targets: a known target's track is moved over, a new one
// starts empty, and a target left out loses its samples.
void LatencyPlot::SetTargets(const std::vector<std::pair<TargetId, QString>>& targets) {
    m_targets = targets;
    std::unordered_map<TargetId, LatencyTrack> kept;
    std::vector<TargetId> chosen;
    int newlyChosen = 0;
    for (const auto& [id, title] : targets) {
        auto found = m_tracks.find(id);
        kept.emplace(id, found != m_tracks.end() ? std::move(found->second) : LatencyTrack());
        // A colour is assigned the first time an id is seen and kept even after the id is removed,
        // cycling through the twenty; a new id cannot already be in m_chosen, so it is never added
        // twice.
        if (!m_colours.contains(id)) {
            m_colours.emplace(id, kColours[m_nextColour++ % std::size(kColours)]);
            // Only new targets are chosen automatically, while the earlier choice count plus those
            // chosen in this call stays under kInitiallyChosen.
            if (static_cast<int>(m_chosen.size()) + newlyChosen < kInitiallyChosen) {
                chosen.push_back(id);
                ++newlyChosen;
            }
        }
        // Targets that were chosen before stay chosen; m_chosen follows the order of targets.
        if (IsChosen(id)) chosen.push_back(id);
    }
    m_tracks = std::move(kept);
    m_runSpan = SpanOf(m_tracks);  // a removed target's samples leave the span
    m_chosen = std::move(chosen);
    update();
}

void LatencyPlot::Record(TargetId id, std::int64_t second, const ProbeOutcome& outcome) {
    const auto found = m_tracks.find(id);
    // Samples for ids that SetTargets has not given a track are dropped.
    if (found == m_tracks.end()) return;
    LatencyTrack& track = found->second;
    track.Add(second, outcome);
    // From the track, not the second: a track drops a sample from long before its first, and so does the span.
    const auto first = track.FirstSecond();
    const auto last = track.LastSecond();
    // The span only grows here; SetTargets recomputes it when targets go away.
    if (first && last) {
        m_runSpan = m_runSpan ? std::pair{std::min(m_runSpan->first, *first), std::max(m_runSpan->second, *last)}
                              : std::pair{*first, *last};
    }
    // While following, each sample moves the view forward and repaints.
    if (m_following) UpdateFollowedSpan();
}

void LatencyPlot::SetChosen(TargetId id, bool chosen) {
    const auto at = std::find(m_chosen.begin(), m_chosen.end(), id);
    // Only a target with a track can be chosen, and only once.
    if (chosen && at == m_chosen.end() && m_tracks.contains(id)) m_chosen.push_back(id);
    if (!chosen && at != m_chosen.end()) m_chosen.erase(at);
    update();
}

void LatencyPlot::SetHistory(std::unordered_map<TargetId, LatencyTrack> tracks, QString note) {
    m_historyTracks = std::move(tracks);
    m_historySpan = SpanOf(m_historyTracks);
    m_note = std::move(note);
    // The history widens RunSpan, so a followed view must be recomputed, not just repainted.
    if (m_following) {
        UpdateFollowedSpan();
    } else {
        update();
    }
}

// One column over [from, to] for id, merging its live and history samples; a ColumnSummary without
// round trips or failures means no samples.
ColumnSummary LatencyPlot::SummaryOf(TargetId id, double from, double to) const {
    ColumnSummary merged;
    for (const auto* tracks : {&m_tracks, &m_historyTracks}) {
        const auto track = tracks->find(id);
        if (track == tracks->end()) continue;
        ColumnSummary one;
        track->second.Summarize(from, to, std::span<ColumnSummary>(&one, 1));
        MergeColumn(merged, one);
    }
    return merged;
}

bool LatencyPlot::IsChosen(TargetId id) const {
    return std::find(m_chosen.begin(), m_chosen.end(), id) != m_chosen.end();
}

QColor LatencyPlot::ColourOf(TargetId id) const {
    const auto found = m_colours.find(id);
    return found == m_colours.end() ? QColor(Qt::black) : found->second;
}

// Kept as the tracks change rather than gathered from them on every sample: at a thousand targets that
// was a million look-ups a second.
std::optional<std::pair<std::int64_t, std::int64_t>> LatencyPlot::RunSpan() const {
    // With only one span present, that one is returned; with neither, nullopt.
    if (!m_runSpan || !m_historySpan) return m_runSpan ? m_runSpan : m_historySpan;
    return std::pair{std::min(m_runSpan->first, m_historySpan->first),
                     std::max(m_runSpan->second, m_historySpan->second)};
}

// seconds 0 means all samples. FollowingLast lets the window select the matching picker entry.
void LatencyPlot::ShowLast(std::int64_t seconds) {
    m_following = true;
    m_followSeconds = seconds;
    UpdateFollowedSpan();
    emit FollowingLast(seconds);
}

void LatencyPlot::UpdateFollowedSpan() {
    const auto run = RunSpan();
    // One past the last sample's second, so that second lies inside the view; with no samples the
    // current end stays. Example: last second 1000 and 600 followed gives 401 to 1001.
    const double end = run ? static_cast<double>(run->second + 1) : m_to;
    if (m_followSeconds > 0) {
        m_from = end - static_cast<double>(m_followSeconds);
    } else {
        // All: from the first sample, or the minute before the end when nothing is recorded.
        m_from = run ? static_cast<double>(run->first) : end - 60;
    }
    m_to = std::max(end, m_from + kShortestSpan);
    update();
}

void LatencyPlot::ShowSpan(double from, double to) {
    m_following = false;
    // Example: 100 to 104 is widened around 102 to 97 to 107.
    if (to - from < kShortestSpan) {
        const double middle = (from + to) / 2;
        from = middle - kShortestSpan / 2;
        to = middle + kShortestSpan / 2;
    }
    m_from = from;
    m_to = to;
    update();
}

void LatencyPlot::ZoomAround(double second, double factor) {
    // The given second stays at the same screen position; a factor below 1 zooms in. Example: view
    // 0 to 100, second 50, factor 0.5 gives 25 to 75.
    ShowSpan(second - (second - m_from) * factor, second + (m_to - second) * factor);
}

void LatencyPlot::PanBy(double seconds) {
    ShowSpan(m_from + seconds, m_to + seconds);
}

QRect LatencyPlot::PlotArea(const QRect& rect) const {
    return rect.adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin);
}

double LatencyPlot::SecondAt(const QRect& area, int x) const {
    // Linear from the area's left edge; max(1, width) keeps a zero-width area from dividing by
    // zero.
    return m_from + (m_to - m_from) * (x - area.left()) / std::max(1, area.width());
}

double LatencyPlot::ValueScale::YOf(double ms) const {
    // 0 ms lies at area.bottom() and topMs at area.top(); MsAt below is the inverse, with the same
    // zero guard.
    return area.bottom() - (ms / topMs) * (area.height() - 1);
}

double LatencyPlot::ValueScale::MsAt(int y) const {
    return (area.bottom() - y) * topMs / std::max(1, area.height() - 1);
}

LatencyPlot::ValueScale LatencyPlot::ScaleOf(const QRect& area, const std::vector<Line>& lines) {
    // Starting at 1 ms gives an empty plot a scale; 5% headroom is then rounded. Example: slowest
    // 37 ms becomes 38.85 and then 50.
    double top = 1;
    for (const Line& line : lines) {
        for (const ColumnSummary& column : line.columns) {
            if (column.anyRoundTrip) top = std::max(top, static_cast<double>(column.maxMs));
        }
    }
    // A lane is reserved for every line, failures or not, matching the lane counter in Render.
    const int lanes = static_cast<int>(lines.size()) * kFailureLane;
    return {area.adjusted(0, lanes, 0, -kFloorGap), NiceCeiling(top * 1.05)};
}

std::vector<LatencyPlot::Line> LatencyPlot::Summaries(int columns) const {
    std::vector<Line> lines;
    // A negative column count is treated as zero, so every line then has no columns.
    const auto width = static_cast<std::size_t>(std::max(columns, 0));
    // Reused for each target's history; cleared before each use so nothing of the previous target
    // carries over.
    std::vector<ColumnSummary> earlier(width);
    for (const TargetId id : m_chosen) {
        const auto track = m_tracks.find(id);
        // Chosen ids without a live track are skipped; history-only targets still get lines
        // because the window's target list gives them an empty live track.
        if (track == m_tracks.end()) continue;
        Line line{id, ColourOf(id), std::vector<ColumnSummary>(width)};
        track->second.Summarize(m_from, m_to, line.columns);
        // The history's samples of the same target, before this run, join its line; the time between the
        // two has no samples and stays a gap.
        if (const auto history = m_historyTracks.find(id); history != m_historyTracks.end() && width > 0) {
            std::fill(earlier.begin(), earlier.end(), ColumnSummary{});
            history->second.Summarize(m_from, m_to, earlier);
            for (std::size_t c = 0; c < width; ++c) MergeColumn(line.columns[c], earlier[c]);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void LatencyPlot::Render(QPainter& painter, const QRect& rect) const {
    const QRect area = PlotArea(rect);
    // The widget can be smaller than its margins; then nothing is drawn.
    if (area.width() <= 0 || area.height() <= 0) return;
    const std::vector<Line> lines = Summaries(area.width());
    const ValueScale scale = ScaleOf(area, lines);
    const auto yOf = [&](float ms) { return scale.YOf(static_cast<double>(ms)); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor grid(0xe0, 0xe0, 0xe0);
    painter.setPen(grid);
    const QFontMetrics metrics = painter.fontMetrics();
    // Five grid lines at 0, 1/4, 1/2, 3/4 and all of topMs, each labelled in the left margin.
    for (int i = 0; i <= 4; ++i) {
        const double ms = scale.topMs * i / 4;
        const int y = static_cast<int>(std::lround(yOf(static_cast<float>(ms))));
        painter.setPen(grid);
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(rect.left(), y - metrics.height() / 2, kLeftMargin - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(ms, 'g', 4) + QStringLiteral(" ms"));
    }
    const double span = m_to - m_from;
    for (int i = 0; i <= 4; ++i) {
        const int x = area.left() + area.width() * i / 4;
        painter.setPen(grid);
        painter.drawLine(x, area.top(), x, area.bottom());
        painter.setPen(palette().color(QPalette::Text));
        const QString label = AxisTimeText(static_cast<std::int64_t>(std::floor(m_from + span * i / 4)), span);
        const int width = metrics.horizontalAdvance(label);
        // Keeps the first and last time labels inside the widget instead of centred off its edges.
        const int left = std::clamp(x - width / 2, rect.left(), rect.right() - width);
        painter.drawText(QPoint(left, area.bottom() + metrics.ascent() + 4), label);
    }

    // A column with data joins the last one when the gap between them is under three seconds of samples.
    const double secondsPerColumn = span / area.width();
    // Example: 600 s over 600 columns gives 1 s a column and a gap of 3 columns; 3600 s over 600
    // columns gives 6 s a column and a gap of 1.
    const int joinGap = std::max(1, static_cast<int>(std::ceil(3.0 / secondsPerColumn)));
    // At 0.1 s a column a failure mark is 10 pixels wide; at a second or more a column it is 1.
    const int markWidth = std::max(1, static_cast<int>(1.0 / secondsPerColumn));
    // All bands go into one image that is drawn once after all the lines, so the bands sit over
    // the middle lines.
    QImage bands(area.size(), QImage::Format_ARGB32_Premultiplied);
    bands.fill(Qt::transparent);
    auto* bandBits = reinterpret_cast<QRgb*>(bands.bits());
    const qsizetype bandStride = bands.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    int lane = 0;
    for (const Line& line : lines) {
        // A cosmetic one-pixel pen takes the raster engine's fast line path; a scaled pen goes through the
        // general stroker, several times slower on thousands of segments.
        QPen pen(line.colour);
        pen.setCosmetic(true);
        painter.setPen(pen);
        // Where a column holds several samples, the spread from its fastest to its slowest is inked straight
        // into a layer, one pixel span per column (neither thousands of strokes nor a polygon of thousands of
        // steep edges, both of which cost tens of milliseconds), and a line runs through each column's middle.
        QPolygonF middle;
        std::vector<QLine> failures;
        // Far enough back that the first column with data always starts a new stretch of line.
        int lastColumn = -joinGap - 1;
        // Alpha 80 of 255, premultiplied as InkSpan requires.
        const QRgb bandColour = qPremultiply(qRgba(line.colour.red(), line.colour.green(), line.colour.blue(), 80));
        const auto flush = [&] {
            // A lone point would draw nothing as a polyline; half a pixel to its right turns it
            // into a dot.
            if (middle.size() == 1) middle << middle.front() + QPointF(0.5, 0);
            if (!middle.isEmpty()) painter.drawPolyline(middle);
            middle.clear();
        };
        painter.setPen(pen);
        for (int c = 0; c < area.width(); ++c) {
            const ColumnSummary& column = line.columns[static_cast<std::size_t>(c)];
            const int x = area.left() + c;
            if (column.anyFailure) {
                // As wide as a second is, when zoomed in that far, so a single failure can be seen.
                const int y = area.top() + lane * kFailureLane;
                // Marks wider than one column are cut at the area's right edge.
                for (int dx = 0; dx < markWidth && x + dx <= area.right(); ++dx) {
                    failures.emplace_back(x + dx, y, x + dx, y + kFailureLane - 2);
                }
            }
            if (!column.anyRoundTrip) continue;
            if (c - lastColumn > joinGap) flush();
            // The slowest round trip has the smaller y and so is the band's top.
            const double top = yOf(column.maxMs);
            const double bottom = yOf(column.minMs);
            // The image's origin is area.topLeft(), so rows are taken relative to area.top() and x
            // is the column itself.
            InkSpan(bandBits, bandStride, bands.size(), c, static_cast<int>(top) - area.top(),
                    static_cast<int>(bottom) - area.top(), bandColour);
            middle << QPointF(x, (top + bottom) / 2);
            lastColumn = c;
        }
        flush();
        if (!failures.empty()) {
            QPen mark(line.colour);
            mark.setCosmetic(true);
            painter.setPen(mark);
            painter.drawLines(failures.data(), static_cast<int>(failures.size()));
        }
        ++lane;
    }
    painter.drawImage(area.topLeft(), bands);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    if (!m_note.isEmpty()) {
        // What the lines were read from, in the corner where no failure lane reaches.
        const QRect note = area.adjusted(4, 2, -4, -2);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(note, Qt::AlignRight | Qt::AlignBottom, m_note);
    }
    painter.restore();
}

QString LatencyPlot::HoverText(const QPoint& point) const {
    const QRect area = PlotArea(rect());
    // Outside the plot area there is no tooltip; an empty string hides it.
    if (!area.contains(point)) return {};
    const int column = point.x() - area.left();
    const std::vector<Line> lines = Summaries(area.width());
    if (lines.empty()) return {};
    // The pointer's value, on the scale Render draws.
    const ValueScale scale = ScaleOf(area, lines);
    const double pointerMs = scale.MsAt(point.y());
    // When zoomed in below a second a column, most columns lie between samples: the line through them is
    // drawn from the nearest sample, so the hover looks there too.
    const double secondsPerColumn = (m_to - m_from) / area.width();
    // The search steps outward one column at a time, left before right at each step, so the
    // closest column with samples or failures wins.
    const int reach = std::max(1, static_cast<int>(std::ceil(3.0 / secondsPerColumn)));
    const Line* nearest = nullptr;
    const ColumnSummary* nearestColumn = nullptr;
    double distance = 0;
    for (const Line& line : lines) {
        const ColumnSummary* found = nullptr;
        for (int step = 0; step <= reach && found == nullptr; ++step) {
            for (const int c : {column - step, column + step}) {
                if (c < 0 || c >= area.width()) continue;
                const ColumnSummary& summary = line.columns[static_cast<std::size_t>(c)];
                if (summary.anyRoundTrip || summary.anyFailure) {
                    found = &summary;
                    break;
                }
            }
        }
        if (found == nullptr) continue;
        // Zero when the pointer lies within the band, otherwise its distance to the nearer edge; a
        // column with only failures counts as topMs away, behind nearly any band. On equal
        // distances the earlier chosen line stays.
        const double d =
            found->anyRoundTrip ? std::max({0.0, found->minMs - pointerMs, pointerMs - found->maxMs}) : scale.topMs;
        if (nearest == nullptr || d < distance) {
            nearest = &line;
            nearestColumn = found;
            distance = d;
        }
    }
    if (nearest == nullptr) return {};
    const double second = SecondAt(area, point.x());
    const double span = m_to - m_from;
    QString title;
    // The title comes from the plot's target list; an id that is not there leaves it empty.
    for (const auto& [id, name] : m_targets) {
        if (id == nearest->id) title = name;
    }
    const ColumnSummary& c = *nearestColumn;
    QString value;
    if (c.anyRoundTrip) {
        value = c.minMs == c.maxMs ? tr("%1 毫秒").arg(c.minMs, 0, 'f', 2)
                                   : tr("%1–%2 毫秒").arg(c.minMs, 0, 'f', 2).arg(c.maxMs, 0, 'f', 2);
    }
    if (c.anyFailure) value += (value.isEmpty() ? QString() : tr("，")) + tr("有失败");
    return QStringLiteral("%1\n%2: %3")
        .arg(AxisTimeText(static_cast<std::int64_t>(std::floor(second)), std::min(span, 86399.0)), title, value);
}

void LatencyPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Render(painter, rect());
}

void LatencyPlot::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units; away from the user zooms in by 0.8 a notch, so two notches
    // show 0.64 of the span.
    const double steps = event->angleDelta().y() / 120.0;
    // A horizontal-only wheel is left unaccepted for the parent.
    if (steps == 0) return;
    const double at = SecondAt(PlotArea(rect()), static_cast<int>(event->position().x()));
    ZoomAround(at, std::pow(0.8, steps));
    event->accept();
}

void LatencyPlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragFrom = event->position().toPoint();
    // Dragging is measured from the press point and the view's start at the press, so rounding
    // does not accumulate across moves.
    m_dragStartFrom = m_from;
}

void LatencyPlot::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // m_dragFrom is set only by a left press and cleared on release.
    if (m_dragFrom && (event->buttons() & Qt::LeftButton)) {
        const double secondsPerPixel = (m_to - m_from) / std::max(1, PlotArea(rect()).width());
        const double span = m_to - m_from;
        // Dragging right shows earlier seconds.
        const double from = m_dragStartFrom - (point.x() - m_dragFrom->x()) * secondsPerPixel;
        ShowSpan(from, from + span);
        return;
    }
    const QString text = HoverText(point);
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
}

void LatencyPlot::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
}

void LatencyPlot::keyPressEvent(QKeyEvent* event) {
    const double span = m_to - m_from;
    const double middle = (m_from + m_to) / 2;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomAround(middle, 0.5);
            break;
        case Qt::Key_Minus:
            ZoomAround(middle, 2.0);
            break;
        case Qt::Key_Left:
            PanBy(-span / 4);
            break;
        case Qt::Key_Right:
            PanBy(span / 4);
            break;
        case Qt::Key_Home:
            // 0 follows all samples from the first.
            ShowLast(0);
            break;
        case Qt::Key_End:
            // Follows the last span's worth of seconds, rounded up; the picker changes only if
            // that length is one of its entries.
            ShowLast(static_cast<std::int64_t>(std::ceil(span)));
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}

LatencyPlotWindow::LatencyPlotWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("延迟曲线"));
    m_plot = new LatencyPlot(this);
    m_range = new QComboBox(this);
    // Seconds to follow, 0 for all; kChosenSpan opens the "from ... to ..." question instead.
    const std::pair<std::int64_t, QString> ranges[] = {
        {60, tr("最近 1 分钟")},     {600, tr("最近 10 分钟")}, {3600, tr("最近 1 小时")},   {21600, tr("最近 6 小时")},
        {86400, tr("最近 24 小时")}, {604800, tr("最近 7 天")}, {2592000, tr("最近 30 天")}, {0, tr("全部")},
        {kChosenSpan, tr("从…到…")},
    };
    for (const auto& [seconds, caption] : ranges) m_range->addItem(caption, QVariant::fromValue<qint64>(seconds));
    // Item 1 is the ten minutes that ShowLast(600) follows.
    m_range->setCurrentIndex(1);
    m_plot->ShowLast(600);
    // activated fires only on the user's choice, so the setCurrentIndex calls that keep the picker
    // in step do not start a read.
    connect(m_range, &QComboBox::activated, this, &LatencyPlotWindow::OnRangeChosen);
    // OnRangeChosen asks through m_askSpan and treats an empty answer as a cancel.
    m_askSpan = [this](std::int64_t fromMs, std::int64_t toMs) { return AskTimeSpan(this, fromMs, toMs); };

    connect(m_plot, &LatencyPlot::FollowingLast, this, [this](qint64 seconds) {
        const int item = m_range->findData(QVariant::fromValue<qint64>(seconds));
        if (item >= 0) m_range->setCurrentIndex(item);
    });

    m_list = new QListWidget(this);
    m_list->setMaximumWidth(160);
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // The item's UserRole holds the TargetId that FillList stored.
        m_plot->SetChosen(item->data(Qt::UserRole).value<quint64>(), item->checkState() == Qt::Checked);
    });

    m_loader = new HistoryLoader(this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("HistoryProgress"));
    m_progress->setRange(0, 100);
    m_progress->setFormat(tr("读取历史记录 %p%"));
    m_progress->setMaximumWidth(200);
    m_progress->hide();
    m_cancel = new QPushButton(tr("取消读取"), this);
    m_cancel->setObjectName(QStringLiteral("CancelHistoryRead"));
    m_cancel->hide();
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_problem->hide();
    // Progress arrives as a percent, matching the bar's 0 to 100 range.
    connect(m_loader, &HistoryLoader::Progress, m_progress, &QProgressBar::setValue);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_loader->Cancel(); });
    connect(m_loader, &HistoryLoader::Finished, this,
            [this](const std::shared_ptr<HistoryLoadResult>& result) { OnHistoryRead(*result); });

    auto* top = new QHBoxLayout;
    auto* label = new QLabel(tr("范围(&R):"), this);
    label->setBuddy(m_range);
    top->addWidget(label);
    top->addWidget(m_range);
    top->addWidget(m_progress);
    top->addWidget(m_cancel);
    top->addWidget(new QLabel(tr("滚轮缩放，拖动平移；顶部短线为失败"), this));
    top->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(m_list);
    body->addWidget(m_plot, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_problem);
    layout->addLayout(body, 1);
    resize(900, 480);
    // The plot takes the keyboard whenever the window does, so its keys work at once.
    setFocusProxy(m_plot);
}

LatencyPlotWindow::~LatencyPlotWindow() = default;

void LatencyPlotWindow::SetTargets(const std::vector<std::pair<TargetId, QString>>& targets) {
    // Live targets come first in the plot and the list, history-only ones after them.
    m_liveTargets = targets;
    ComposeTargets();
}

void LatencyPlotWindow::ComposeTargets() {
    std::vector<std::pair<TargetId, QString>> all = m_liveTargets;
    all.insert(all.end(), m_historyOnly.begin(), m_historyOnly.end());
    m_plot->SetTargets(all);
    FillList();
}

void LatencyPlotWindow::SetHistorySource(PlotHistorySource source) {
    m_source = std::move(source);
    // Re-applies the current range so its history is read as soon as there is a source.
    OnRangeChosen(m_range->currentIndex());
}

void LatencyPlotWindow::OnRangeChosen(int item) {
    const qint64 seconds = m_range->itemData(item).value<qint64>();
    if (seconds == kChosenSpan) {
        // The question proposes the hour up to now.
        const std::int64_t now = m_source && m_source->clock ? m_source->clock() : QDateTime::currentMSecsSinceEpoch();
        const auto span = m_askSpan ? m_askSpan(now - 3'600'000, now) : std::nullopt;
        if (!span) {
            // Nothing chosen: the picker goes back to what is shown.
            const int shown = m_range->findData(QVariant::fromValue<qint64>(m_previousRange));
            if (shown >= 0) m_range->setCurrentIndex(shown);
            return;
        }
        ShowTimeSpan(span->first, span->second);
        return;
    }
    m_previousRange = seconds;
    m_plot->ShowLast(seconds);
    if (!m_source) return;
    const std::int64_t now = m_source->clock ? m_source->clock() : QDateTime::currentMSecsSinceEpoch();
    // All reads from 1970 onward; otherwise from seconds before now.
    ReadHistory(seconds == 0 ? std::int64_t{0} : now - seconds * 1000);
}

void LatencyPlotWindow::ShowTimeSpan(std::int64_t fromMs, std::int64_t toMs) {
    m_previousRange = kChosenSpan;
    const int item = m_range->findData(QVariant::fromValue<qint64>(kChosenSpan));
    if (item >= 0) m_range->setCurrentIndex(item);
    // The plot's axis is in wall seconds while the read takes UTC milliseconds, so each end is
    // converted; the plot then stops following.
    m_plot->ShowSpan(static_cast<double>(WallSecondOfMs(fromMs)), static_cast<double>(WallSecondOfMs(toMs)));
    if (m_source) ReadHistory(fromMs);
}

void LatencyPlotWindow::ReadHistory(std::int64_t fromMs) {
    // What is read already stays; a longer range reads again from its start (the run's samples are live).
    if (fromMs >= m_source->sessionStartMs || (m_readFromMs && *m_readFromMs <= fromMs)) return;
    HistoryLoadRequest request;
    request.file = m_source->file;
    request.fromMs = fromMs;
    // The history is read only up to the start of this run.
    request.toMs = m_source->sessionStartMs;
    request.tracks = true;
    m_progress->setValue(0);
    m_progress->show();
    m_cancel->show();
    // Start cancels a read still running, whose result will then not arrive.
    m_loader->Start(std::move(request));
}

void LatencyPlotWindow::OnHistoryRead(HistoryLoadResult& result) {
    // Called for every end; only a complete read replaces the plot's history, otherwise the
    // earlier one stays and the problem text is shown.
    m_progress->hide();
    m_cancel->hide();
    const QString problem = HistoryLoadProblemText(result);
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    if (result.end == HistorySpanEnd::Complete) {
        // A target of this run keeps its line; the history's others get lines of their own, under the title
        // they had.
        std::vector<const HistoryTargetInfo*> infos;
        for (const HistoryLoadTarget& target : result.targets) infos.push_back(&target.info);
        std::vector<TargetId> keys;
        // keysOf maps history targets to this run's TargetIds in order; without it, or where it
        // returns fewer keys, the rest get history-only keys.
        if (m_source->keysOf) keys = m_source->keysOf(infos);
        std::unordered_map<TargetId, LatencyTrack> tracks;
        std::vector<std::pair<TargetId, QString>> historyOnly;
        for (std::size_t i = 0; i < result.targets.size(); ++i) {
            HistoryLoadTarget& target = result.targets[i];
            const TargetId key = i < keys.size() ? keys[i] : HistoryOnlyKey(target.info.id);
            // Any key with the history-only bit, whether from keysOf or the fallback, gets its own
            // line under its history title.
            if ((key & kHistoryOnlyKey) != 0) historyOnly.emplace_back(key, QString::fromStdString(target.info.title));
            tracks.emplace(key, std::move(target.track));  // the read is this window's alone
        }
        m_readFromMs = result.request.fromMs;
        // The list is filled again only when its lines change: a thousand items take a while to make.
        if (historyOnly != m_historyOnly) {
            m_historyOnly = std::move(historyOnly);
            ComposeTargets();
        }
        QString note = result.targets.empty() ? QString() : tr("每秒样本");
        if (result.fromMinutes) {
            // The boundary before which per-minute summaries stood in, shown as a month-day and
            // hour:minute label in the system's time zone.
            note = tr("%1 之前为每分钟摘要（最小至最大）").arg(AxisTimeText(WallSecondOfMs(result.ticksFromMs), 86400));
        }
        m_plot->SetHistory(std::move(tracks), note);
    }
    // Emitted for every finished read, complete or not.
    emit HistoryShown();
}

void LatencyPlotWindow::FillList() {
    // Without the blocker each setCheckState would fire itemChanged and call SetChosen while the
    // list is rebuilt.
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const auto& [id, title] : m_plot->Targets()) {
        auto* item = new QListWidgetItem(title, m_list);
        QPixmap swatch(10, 10);
        // The swatch uses the plot's colour for the id, matching its line.
        swatch.fill(m_plot->ColourOf(id));
        item->setIcon(QIcon(swatch));
        item->setData(Qt::UserRole, QVariant::fromValue<quint64>(id));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_plot->IsChosen(id) ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace tarvelin
