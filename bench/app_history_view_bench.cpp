// Opening the plot and the statistics on a long stretch of history, offscreen, while the window keeps
// sampling: a week of 20 targets at one tick a second (604,800 rows) on "the last 7 days", and a month of
// 1,000 targets kept as minute summaries on "the last 30 days". For each: the time to the plot's first paint
// and to its complete paint (history drawn), the statistics' summary of the same range, and the UI thread's
// longest pause meanwhile (the largest gap between the turns of a 1 ms timer).
//   app_history_view_bench [week|month|both] (default both)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/history_view.h"
#include "app/latency_plot.h"
#include "app/stats_view.h"
#include "bench_support.h"
#include "history/history.h"
#include "history/history_store.h"
#include "history/minute_summary.h"
#include "timefmt/date_time.h"

namespace {

using namespace tarvelin;

constexpr std::int64_t kEnd = 1'767'225'600'000;  // 2026-01-01 00:00 UTC: the history ends, the run begins

std::int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The UI thread's pauses: a 1 ms timer notes the largest gap between its turns, in wall time (which on a
// busy machine includes waiting for a core) and in the UI thread's own CPU time (the work that held it).
class StallMeter : public QObject {
  public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const std::int64_t cpu = ThreadCpuNs();
            if (m_last >= 0) {
                m_longest = std::max(m_longest, now - m_last);
                m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            }
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void Start() {
        m_longest = 0;
        m_longestCpu = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double LongestMs() const { return static_cast<double>(m_longest) / 1e6; }
    double LongestCpuMs() const { return static_cast<double>(m_longestCpu) / 1e6; }
    std::int64_t LastCpuNs() const { return m_lastCpu; }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
    std::int64_t m_lastCpu = 0;
    std::int64_t m_longestCpu = 0;
};

// Paints of a widget, timed from a start.
class PaintClock : public QObject {
  public:
    std::optional<double> firstMs;
    std::optional<double> afterMs;  // the first paint once `after` is set
    bool after = false;
    QElapsedTimer clock;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && clock.isValid()) {
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (!firstMs) firstMs = ms;
            if (after && !afterMs) afterMs = ms;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::filesystem::path BuildWeek(const std::filesystem::path& folder, int targets) {
    HistoryStore store(HistoryFileIn(folder));
    store.Open();
    std::vector<HistoryTargetId> ids;
    store.Begin();
    for (int t = 1; t <= targets; ++t) {
        HistoryTargetId id = 0;
        store.FindOrAddTarget("target " + std::to_string(t), "host.test", kEnd - 8 * 86'400'000LL, ids, id);
        ids.push_back(id);
    }
    std::int64_t layout = 0;
    store.LayoutOf(ids, layout);
    std::vector<CellCode> cells(ids.size());
    const std::int64_t ticks = 7 * 86'400;
    for (std::int64_t tick = 0; tick < ticks; ++tick) {
        for (std::size_t t = 0; t < cells.size(); ++t) {
            cells[t] = tick % 97 == 0 ? kNoAnswerCode : CodeOfRoundTrip((tick % 90 + t % 40) * 1000 + 317);
        }
        store.InsertSample(kEnd - (ticks - tick) * 1000, layout, cells);
        if (tick % 20'000 == 19'999) {
            store.Commit();
            store.Begin();
        }
    }
    store.Commit();
    return store.File();
}

std::filesystem::path BuildMonth(const std::filesystem::path& folder, int targets) {
    HistoryStore store(HistoryFileIn(folder));
    store.Open();
    std::vector<HistoryTargetId> ids;
    store.Begin();
    for (int t = 1; t <= targets; ++t) {
        HistoryTargetId id = 0;
        store.FindOrAddTarget("target " + std::to_string(t), "host.test", kEnd - 31 * 86'400'000LL, ids, id);
        ids.push_back(id);
    }
    const std::int64_t minutes = 30 * 1440;
    std::vector<MinuteSummary> summaries(ids.size());
    for (std::int64_t m = 0; m < minutes; ++m) {
        for (std::size_t t = 0; t < ids.size(); ++t) {
            const std::int64_t base = (m % 90 + static_cast<std::int64_t>(t % 40)) * 1000 + 317;
            summaries[t] = {ids[t], 60, m % 97 == 0 ? 58 : 60, base, base + 2000, base + 9000, base + 7000};
        }
        store.PutMinute(MinuteOf(kEnd) - minutes + m, summaries);
        if (m % 500 == 499) {
            store.Commit();
            store.Begin();
        }
    }
    store.Commit();
    return store.File();
}

void Measure(const char* name, const std::filesystem::path& file, int targets, qint64 rangeSeconds) {
    std::vector<std::pair<TargetId, QString>> live;
    for (int t = 1; t <= targets; ++t) live.emplace_back(t, QStringLiteral("target %1").arg(t));
    LatencyPlotWindow window;
    window.SetTargets(live);
    window.show();
    PaintClock paints;
    window.Plot()->installEventFilter(&paints);
    QApplication::processEvents();

    // The run goes on: one sample a second per target, on the UI thread, as the view menu records them.
    int samples = 0;
    std::int64_t longestTickNs = 0;  // the sampling tick's own share of the pauses
    QTimer sampling;
    QObject::connect(&sampling, &QTimer::timeout, [&] {
        const std::int64_t start = ThreadCpuNs();
        const std::int64_t second = WallSecondOfMs(kEnd) + samples;
        for (int t = 1; t <= targets; ++t) window.Plot()->Record(t, second, ProbeOutcome::RoundTripOf(12'000));
        ++samples;
        longestTickNs = std::max(longestTickNs, ThreadCpuNs() - start);
    });
    sampling.start(1000);

    PlotHistorySource source;
    source.file = file;
    source.sessionStartMs = kEnd;
    source.clock = [] { return kEnd; };
    source.keysOf = [](const std::vector<const HistoryTargetInfo*>& targets) {
        std::vector<TargetId> keys;
        for (const HistoryTargetInfo* target : targets) keys.push_back(static_cast<TargetId>(target->id));
        return keys;
    };
    bool shown = false;
    QObject::connect(&window, &LatencyPlotWindow::HistoryShown, [&] { shown = true; });
    window.SetHistorySource(source);  // the ten minutes it opens on
    // The window has been sampling a while (a track's first sample makes its storage).
    while (!shown || samples < 2) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    shown = false;

    StallMeter stalls;
    stalls.Start();
    paints.clock.start();
    paints.firstMs.reset();
    QComboBox* picker = window.RangePicker();
    const int item = picker->findData(QVariant::fromValue<qint64>(rangeSeconds));
    picker->setCurrentIndex(item);
    emit picker->activated(item);
    window.Plot()->update();
    const int samplesBefore = samples;
    longestTickNs = 0;
    std::int64_t handOverNs = 0;
    // From the meter's last turn before the read's result arrived to the plot showing it.
    QObject::connect(&window, &LatencyPlotWindow::HistoryShown,
                     [&] { handOverNs = ThreadCpuNs() - stalls.LastCpuNs(); });
    while (!shown) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double readMs = static_cast<double>(paints.clock.nsecsElapsed()) / 1e6;
    paints.after = true;
    while (!paints.afterMs) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf(
        "%-6s plot, %d targets, last %lld days: first paint %.1f ms, read %.0f ms, complete paint %.0f ms, "
        "longest UI pause %.1f ms wall / %.1f ms UI-thread CPU, %d sampling ticks meanwhile, note \"%s\"\n",
        name, targets, static_cast<long long>(rangeSeconds / 86'400), paints.firstMs.value_or(-1), readMs,
        *paints.afterMs, stalls.LongestMs(), stalls.LongestCpuMs(), samples - samplesBefore,
        window.Plot()->SourceNote().toUtf8().constData());
    std::printf(
        "%-6s plot: of which the longest sampling tick (%d targets recorded) %.1f ms, the read's hand-over "
        "%.1f ms, UI-thread CPU\n",
        name, targets, static_cast<double>(longestTickNs) / 1e6, static_cast<double>(handOverNs) / 1e6);
    std::fflush(stdout);

    // The statistics of the same range, read as a summary and put into the table.
    StatsModel stats;
    stats.SetTargets(live);
    StatsView view(stats);
    view.show();
    QApplication::processEvents();
    HistoryLoader loader;
    bool done = false;
    QElapsedTimer clock;
    double readStats = 0;
    QObject::connect(&loader, &HistoryLoader::Finished, [&](std::shared_ptr<HistoryLoadResult> result) {
        readStats = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        std::unordered_map<TargetId, TargetSummary> summaries;
        for (const HistoryLoadTarget& target : result->targets) summaries.emplace(target.info.id, target.summary);
        stats.SetSnapshot(std::move(summaries), {});
        done = true;
    });
    stalls.Start();
    clock.start();
    loader.Start({file, kEnd - rangeSeconds * 1000, kEnd, false, false, true});
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    std::printf(
        "%-6s statistics, last %lld days: complete %.0f ms (read %.0f ms), longest UI pause %.1f ms wall / "
        "%.1f ms UI-thread CPU\n",
        name, static_cast<long long>(rangeSeconds / 86'400), static_cast<double>(clock.nsecsElapsed()) / 1e6, readStats,
        stalls.LongestMs(), stalls.LongestCpuMs());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "both";
    if (which == "week" || which == "both") {
        const std::optional<std::filesystem::path> folder = FreshTempFolder("tarvelin-view-week-");
        if (!folder) return 1;
        const auto start = std::chrono::steady_clock::now();
        const std::filesystem::path file = BuildWeek(*folder, 20);
        std::printf("week: history built in %.0f s, %.0f MB\n", SecondsSince(start),
                    Mb(static_cast<double>(std::filesystem::file_size(file))));
        Measure("week", file, 20, 7 * 86'400);
        std::filesystem::remove_all(*folder);
    }
    if (which == "month" || which == "both") {
        const std::optional<std::filesystem::path> folder = FreshTempFolder("tarvelin-view-month-");
        if (!folder) return 1;
        const auto start = std::chrono::steady_clock::now();
        const std::filesystem::path file = BuildMonth(*folder, 1000);
        std::printf("month: history built in %.0f s, %.0f MB\n", SecondsSince(start),
                    Mb(static_cast<double>(std::filesystem::file_size(file))));
        Measure("month", file, 1000, 30 * 86'400);
        std::filesystem::remove_all(*folder);
    }
    return 0;
}
