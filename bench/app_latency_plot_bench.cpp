// Redraw of the latency plot over a week at one sample a second for 20 targets (12 million samples), and
// over the last hour of it, into a 1200 x 600 image: our QPainter widget, which draws from per-column
// min/max summaries. Where Qt Charts is installed, the same summaries fed to a QChart of 20 line series are
// measured beside it (the library that was weighed for the plot); where it is not, those cases are left out.
// Also reports what the tracks hold per sample.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/latency_plot.h"
#include "bench_support.h"

#ifdef TARVELIN_HAVE_QTCHARTS
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#endif

namespace tarvelin {
namespace {

constexpr int kTargets = 20;
constexpr std::int64_t kWeek = 7 * 86400;
constexpr std::int64_t kStart = 1'700'000'000;
const QSize kImageSize(1200, 600);

struct Filled {
    std::unique_ptr<LatencyPlot> plot;
    double trackBytesPerRow = 0;
};

Filled& WeekPlot() {
    static Filled filled;
    if (filled.plot) return filled;
    filled.plot = std::make_unique<LatencyPlot>();
    std::vector<std::pair<TargetId, QString>> targets;
    for (int i = 1; i <= kTargets; ++i) targets.emplace_back(i, QStringLiteral("t%1").arg(i));
    filled.plot->SetTargets(targets);
    const std::size_t before = ResidentBytes();
    std::mt19937 random(1);
    for (std::int64_t s = 0; s < kWeek; ++s) {
        for (int i = 1; i <= kTargets; ++i) {
            const bool ok = random() % 50 != 0;
            filled.plot->Record(
                static_cast<TargetId>(i), kStart + s,
                ok ? ProbeOutcome::RoundTripOf(10'000 + i * 3000 + static_cast<std::int64_t>(random() % 20'000))
                   : ProbeOutcome::Failed(ProbeStatus::Timeout));
        }
    }
    filled.trackBytesPerRow = static_cast<double>(ResidentBytes() - before) / static_cast<double>(kWeek);
    filled.plot->resize(kImageSize);
    return filled;
}

void BM_PlotRedraw(benchmark::State& state) {
    Filled& filled = WeekPlot();
    LatencyPlot& plot = *filled.plot;
    plot.ShowSpan(static_cast<double>(kStart + kWeek - state.range(0)), static_cast<double>(kStart + kWeek));
    QImage image(kImageSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        plot.Render(painter, image.rect());
    }
    state.counters["track_rss_bytes_per_row"] = filled.trackBytesPerRow;
    int coloured = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixelColor(x, y).saturation() > 60) ++coloured;
        }
    }
    state.counters["coloured_pixels_sampled"] = coloured;
}
BENCHMARK(BM_PlotRedraw)->Arg(kWeek)->Arg(3600)->Unit(benchmark::kMillisecond);

// Tracks alone, a week of 20 targets, for the part of a redraw that is summarising.
std::vector<LatencyTrack>& WeekTracks() {
    static std::vector<LatencyTrack> tracks;
    if (!tracks.empty()) return tracks;
    tracks.resize(kTargets);
    std::mt19937 random(1);
    for (std::int64_t s = 0; s < kWeek; ++s) {
        for (auto& track : tracks) {
            track.Add(kStart + s, ProbeOutcome::RoundTripOf(10'000 + static_cast<std::int64_t>(random() % 20'000)));
        }
    }
    return tracks;
}

void BM_TrackSummaries(benchmark::State& state) {
    std::vector<LatencyTrack>& tracks = WeekTracks();
    std::vector<ColumnSummary> summary(static_cast<std::size_t>(kImageSize.width() - 64));
    const double from = static_cast<double>(kStart + kWeek - state.range(0));
    for (auto _ : state) {
        for (const LatencyTrack& track : tracks) track.Summarize(from, static_cast<double>(kStart + kWeek), summary);
        benchmark::DoNotOptimize(summary.data());
    }
}
BENCHMARK(BM_TrackSummaries)->Arg(kWeek)->Arg(3600)->Unit(benchmark::kMillisecond);

// One sampling tick into the plot at 1,000 and 10,000 targets, each with a day of history beside its run: what
// a result costs the UI thread must not grow with the number of targets.
void BM_PlotRecordTick(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    LatencyPlot plot;
    std::vector<std::pair<TargetId, QString>> targets;
    std::unordered_map<TargetId, LatencyTrack> history;
    for (int i = 1; i <= count; ++i) {
        targets.emplace_back(i, QStringLiteral("t%1").arg(i));
        LatencyTrack& track = history[static_cast<TargetId>(i)];
        for (std::int64_t s = -86400; s < 0; s += 600) track.Add(kStart + s, ProbeOutcome::RoundTripOf(20'000));
    }
    plot.SetTargets(targets);
    plot.SetHistory(std::move(history), QString());
    plot.ShowLast(600);
    std::mt19937 random(1);
    std::int64_t second = kStart;
    const auto tick = [&] {
        for (int i = 1; i <= count; ++i) {
            plot.Record(static_cast<TargetId>(i), second,
                        ProbeOutcome::RoundTripOf(10'000 + static_cast<std::int64_t>(random() % 20'000)));
        }
        ++second;
    };
    // A track's first sample makes its per-second ring; the steady state is what a tick costs from then on.
    for (int i = 0; i < 3; ++i) tick();
    for (auto _ : state) tick();
    state.counters["per_result"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlotRecordTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

#ifdef TARVELIN_HAVE_QTCHARTS
// The same per-column summaries, handed to Qt Charts as two points per column per series.
void BM_QtChartsRedraw(benchmark::State& state) {
    Filled& filled = WeekPlot();
    (void)filled;
    auto* chart = new QChart;
    chart->legend()->hide();
    std::vector<QLineSeries*> series;
    for (int i = 0; i < kTargets; ++i) {
        series.push_back(new QLineSeries);
        chart->addSeries(series.back());
    }
    chart->createDefaultAxes();
    QChartView view(chart);
    view.resize(kImageSize);
    view.show();  // offscreen: the chart lays itself out only for a shown view
    QImage image(kImageSize, QImage::Format_ARGB32_Premultiplied);
    // Summaries straight from a track per target, as our widget makes them.
    std::vector<LatencyTrack> tracks(kTargets);
    std::mt19937 random(1);
    for (std::int64_t s = 0; s < kWeek; ++s) {
        for (int i = 0; i < kTargets; ++i)
            tracks[static_cast<std::size_t>(i)].Add(
                kStart + s, ProbeOutcome::RoundTripOf(10'000 + static_cast<std::int64_t>(random() % 20'000)));
    }
    const double from = static_cast<double>(kStart + kWeek - state.range(0));
    const double to = static_cast<double>(kStart + kWeek);
    const int columns = kImageSize.width() - 64;
    std::vector<ColumnSummary> summary(static_cast<std::size_t>(columns));
    for (auto _ : state) {
        for (int i = 0; i < kTargets; ++i) {
            tracks[static_cast<std::size_t>(i)].Summarize(from, to, summary);
            QList<QPointF> points;
            points.reserve(columns * 2);
            for (int c = 0; c < columns; ++c) {
                const ColumnSummary& column = summary[static_cast<std::size_t>(c)];
                if (!column.anyRoundTrip) continue;
                points << QPointF(c, column.minMs) << QPointF(c, column.maxMs);
            }
            series[static_cast<std::size_t>(i)]->replace(points);
        }
        chart->axes(Qt::Horizontal).front()->setRange(0, columns);
        chart->axes(Qt::Vertical).front()->setRange(0, 100);
        // Qt Charts rebuilds its items in the event loop; without this the render draws the old lines.
        QCoreApplication::processEvents();
        image.fill(Qt::white);
        QPainter painter(&image);
        view.render(&painter);
    }
    // A check that lines were drawn at all: pixels that are neither white nor grey.
    int coloured = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.saturation() > 60) ++coloured;
        }
    }
    state.counters["coloured_pixels_sampled"] = coloured;
}
BENCHMARK(BM_QtChartsRedraw)->Arg(kWeek)->Arg(3600)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace tarvelin

TARVELIN_QT_BENCHMARK_MAIN()
