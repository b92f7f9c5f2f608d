// What the plot and the statistics read back from the history, on a real file in a temporary folder
// written by the real writer on a driven clock ("last night"): two runs with the program closed between
// them, a deleted target under its own title, summaries where the ticks are gone, the worker's report
// reaching the UI thread, and the plot window and the table showing it.
#include "app/history_view.h"

#include <QComboBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/latency_plot.h"
#include "app/stats_view.h"
#include "history/history.h"
#include "history/minute_summary.h"

using namespace tarvelin;

namespace {

// 2026-01-01 02:00:00 UTC.
constexpr std::int64_t kNight = 1'767'225'600'000 + 2 * 3'600'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDayMs = 86'400'000;

struct Clock {
    std::atomic<std::int64_t> now{kNight};
    HistoryClock Get() {
        return [this] { return now.load(); };
    }
};

// One tick a second over [fromMs, toMs) for ids, target i answering in ms[i] milliseconds (-1: no answer).
void Sample(History& history, Clock& clock, RowSerial& serial, std::int64_t fromMs, std::int64_t toMs,
            const std::vector<TargetId>& ids, const std::vector<int>& ms) {
    std::vector<CellCode> cells;
    for (const int one : ms) cells.push_back(one < 0 ? kNoAnswerCode : CodeOfRoundTrip(one * std::int64_t{1000}));
    for (std::int64_t at = fromMs; at < toMs; at += 1000) {
        clock.now = at;
        history.BeginRow(serial, at, ids);
        history.SetCells(serial, cells);
        ++serial;
    }
    clock.now = toMs + 10'000;
    history.Flush();
}

std::filesystem::path FileIn(const QTemporaryDir& dir) {
    return HistoryFileIn(std::filesystem::path(dir.path().toStdString()));
}

// Last night: 01:50 to 02:10 with 甲 (5 ms) and 乙 (no answer; deleted at 02:05), the program closed, then
// 02:40 to 02:50 with 甲 at 20 ms.
void WriteLastNight(const QTemporaryDir& dir, Clock& clock, HistoryRetention retention = {}) {
    RowSerial serial = 1;
    HistoryOptions options;
    options.file = FileIn(dir);
    options.clock = clock.Get();
    options.retention = retention;
    {
        History first(options);
        first.AddTarget(1, "甲", "a.test", kNight - 10 * kMinute);
        first.AddTarget(2, "乙", "b.test", kNight - 10 * kMinute);
        Sample(first, clock, serial, kNight - 10 * kMinute, kNight + 5 * kMinute, {1, 2}, {5, -1});
        first.RemoveTarget(2, kNight + 5 * kMinute);
        Sample(first, clock, serial, kNight + 5 * kMinute, kNight + 10 * kMinute, {1}, {5});
    }
    History second(options);
    second.AddTarget(1, "甲", "a.test", kNight + 40 * kMinute);
    Sample(second, clock, serial, kNight + 40 * kMinute, kNight + 50 * kMinute, {1}, {20});
}

double Wall(std::int64_t ms) {
    return static_cast<double>(WallSecondOfMs(ms));
}

// Whether a track holds nothing, minute by minute (as a plot's columns would), over [fromMs, toMs).
bool Empty(const LatencyTrack& track, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<ColumnSummary> columns(static_cast<std::size_t>((toMs - fromMs) / kMinute));
    track.Summarize(Wall(fromMs), Wall(toMs), columns);
    return std::none_of(columns.begin(), columns.end(),
                        [](const ColumnSummary& column) { return column.anyRoundTrip || column.anyFailure; });
}

const HistoryLoadTarget* Titled(const HistoryLoadResult& result, const char* title) {
    for (const HistoryLoadTarget& target : result.targets) {
        if (target.info.title == title) return &target;
    }
    return nullptr;
}

}  // namespace

class HistoryViewTest : public QObject {
    Q_OBJECT

  private slots:
    // Catches the time the program was closed counted as failures or loss, and a deleted target lost.
    void load_twoRunsWithATimeBetween_bothShown_timeBetweenIsNothing() {
        QTemporaryDir dir;
        Clock clock;
        WriteLastNight(dir, clock);
        HistoryLoadRequest request{FileIn(dir), kNight, kNight + 60 * kMinute, true, false, true};
        const HistoryLoadResult result = LoadHistory(request, std::atomic<bool>(false));
        QCOMPARE(result.end, HistorySpanEnd::Complete);
        QVERIFY(!result.fromMinutes);
        const HistoryLoadTarget* first = Titled(result, "甲");
        QVERIFY(first != nullptr);
        QCOMPARE(first->summary.sent, std::int64_t{20 * 60});
        QCOMPARE(first->summary.lossPercent, 0.0);
        QCOMPARE(first->summary.minUs, std::optional<std::int64_t>(5'000));
        QCOMPARE(first->summary.maxUs, std::optional<std::int64_t>(20'000));
        ColumnSummary before;
        first->track.Summarize(Wall(kNight), Wall(kNight + 10 * kMinute), std::span<ColumnSummary>(&before, 1));
        QVERIFY(before.anyRoundTrip && !before.anyFailure);
        QVERIFY2(Empty(first->track, kNight + 11 * kMinute, kNight + 39 * kMinute),
                 "the time the program was closed holds nothing");
        // 乙 keeps its title and its failures, before its deletion only.
        const HistoryLoadTarget* deleted = Titled(result, "乙");
        QVERIFY(deleted != nullptr);
        QVERIFY(deleted->info.deletedMs.has_value());
        QCOMPARE(deleted->summary.sent, std::int64_t{5 * 60});
        QCOMPARE(deleted->summary.lossPercent, 100.0);
    }

    // Three days on with ticks kept a day: last night's minutes come back as summaries, and say so.
    void load_ticksPastTheirDays_minuteSummariesStandIn() {
        QTemporaryDir dir;
        Clock clock;
        HistoryRetention retention;
        retention.fullResolutionDays = 1;
        WriteLastNight(dir, clock, retention);
        {
            HistoryOptions options;
            options.file = FileIn(dir);
            options.clock = clock.Get();
            options.retention = retention;
            History later(options);
            RowSerial serial = 100'000;
            later.AddTarget(1, "甲", "a.test", kNight + 3 * kDayMs);
            Sample(later, clock, serial, kNight + 3 * kDayMs, kNight + 3 * kDayMs + kMinute, {1}, {7});
        }
        HistoryLoadRequest request{FileIn(dir), kNight - kDayMs, kNight + 4 * kDayMs, true, false, true};
        const HistoryLoadResult result = LoadHistory(request, std::atomic<bool>(false));
        QCOMPARE(result.end, HistorySpanEnd::Complete);
        QVERIFY(result.fromMinutes);
        QCOMPARE(result.ticksFromMs, kNight + 3 * kDayMs);
        const HistoryLoadTarget* first = Titled(result, "甲");
        QVERIFY(first != nullptr);
        // Every tick of last night is counted once, in its minute's summary; the time between, not at all.
        QCOMPARE(first->summary.sent, std::int64_t{30 * 60 + 60});
        QCOMPARE(first->summary.lossPercent, 0.0);
        QCOMPARE(first->summary.maxUs, std::optional<std::int64_t>(20'000));
        QVERIFY2(!first->summary.medianUs, "summaries keep no median");
        QVERIFY(Empty(first->track, kNight + 11 * kMinute, kNight + 39 * kMinute));
        ColumnSummary night;
        first->track.Summarize(Wall(kNight), Wall(kNight + 10 * kMinute), std::span<ColumnSummary>(&night, 1));
        QVERIFY(night.anyRoundTrip);
        QVERIFY(std::abs(night.maxMs - 5.0F) < 0.1F);
    }

    // The worker's result reaches the UI thread through the queued call, and only the newest read reports.
    void loader_twoReadsStarted_onlyTheNewestReports() {
        QTemporaryDir dir;
        Clock clock;
        WriteLastNight(dir, clock);
        HistoryLoader loader;
        QSignalSpy finished(&loader, &HistoryLoader::Finished);
        loader.Start({FileIn(dir), kNight - kDayMs, kNight + kDayMs, true, true, true});
        loader.Start({FileIn(dir), kNight, kNight + 60 * kMinute, true, false, false});
        QVERIFY(loader.Busy());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QTest::qWait(200);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!loader.Busy());
        const auto result = finished.at(0).at(0).value<std::shared_ptr<HistoryLoadResult>>();
        QCOMPARE(result->request.fromMs, kNight);
        QCOMPARE(result->end, HistorySpanEnd::Complete);
        QVERIFY(Titled(*result, "甲") != nullptr);
    }

    // The plot window, opened in the second run: the earlier run joins the line of the run's own 甲, the
    // deleted 乙 gets a line under its title, and the time between stays empty.
    void plotWindow_allHistory_earlierRunAndDeletedTargetShown() {
        QTemporaryDir dir;
        Clock clock;
        WriteLastNight(dir, clock);
        const std::int64_t sessionStart = kNight + 40 * kMinute;
        LatencyPlotWindow window;
        static constexpr TargetId kRunId = 7;
        window.SetTargets({{kRunId, QStringLiteral("甲")}});
        PlotHistorySource source;
        source.file = FileIn(dir);
        source.sessionStartMs = sessionStart;
        source.clock = [] { return kNight + 45 * kMinute; };
        source.keysOf = [](const std::vector<const HistoryTargetInfo*>& targets) {
            std::vector<TargetId> keys;
            for (const HistoryTargetInfo* target : targets) {
                keys.push_back(target->id == 1 ? kRunId : HistoryOnlyKey(target->id));
            }
            return keys;
        };
        QSignalSpy shown(&window, &LatencyPlotWindow::HistoryShown);
        window.SetHistorySource(source);  // the last ten minutes reach before the run: read at once
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 30000);
        QComboBox* picker = window.RangePicker();
        const int all = picker->findData(QVariant::fromValue<qint64>(0));
        picker->setCurrentIndex(all);
        emit picker->activated(all);
        QVERIFY(window.LoadProgress()->isVisibleTo(&window));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 30000);
        QVERIFY(!window.LoadProgress()->isVisibleTo(&window));
        LatencyPlot& plot = *window.Plot();
        QCOMPARE(plot.Targets().size(), std::size_t{2});
        QCOMPARE(plot.Targets()[1].second, QStringLiteral("乙"));
        QVERIFY(plot.IsChosen(plot.Targets()[1].first));
        QVERIFY(plot.From() <= Wall(kNight - 10 * kMinute));
        QVERIFY(plot.SummaryOf(kRunId, Wall(kNight), Wall(kNight + 10 * kMinute)).anyRoundTrip);
        for (std::int64_t minute = 11; minute < 39; ++minute) {
            const std::int64_t at = kNight + minute * kMinute;
            const ColumnSummary between = plot.SummaryOf(kRunId, Wall(at), Wall(at + kMinute));
            QVERIFY2(!between.anyRoundTrip && !between.anyFailure, "the time the program was closed holds nothing");
        }
        QVERIFY(plot.SummaryOf(plot.Targets()[1].first, Wall(kNight), Wall(kNight + 5 * kMinute)).anyFailure);
        QVERIFY(!plot.SourceNote().isEmpty());
    }

    // The run's outcomes that came while the earlier ones were read are counted after them, once.
    void stats_seededWhileSampling_earlierThenOwnOutcomes() {
        StatsModel stats;
        stats.SetTargets({{7, QStringLiteral("甲")}});
        stats.BeginSeeding();
        for (std::int64_t s = 0; s < 10; ++s) stats.Record(7, 5000 + s, ProbeOutcome::RoundTripOf(20'000));
        auto earlier = std::make_shared<TargetStats>();
        for (std::int64_t s = 0; s < 60; ++s) earlier->AddEarlier(4700 + s, ProbeOutcome::RoundTripOf(5'000));
        auto deleted = std::make_shared<TargetStats>();
        deleted->AddEarlier(4700, ProbeOutcome::Failed(ProbeStatus::Timeout));
        stats.Seed({{7, earlier}, {HistoryOnlyKey(2), deleted}}, {{HistoryOnlyKey(2), QStringLiteral("乙")}});
        stats.AdvanceTo(5010);
        QCOMPARE(stats.rowCount(), 2);
        QCOMPARE(stats.index(1, StatsModel::kTitle).data().toString(), QStringLiteral("乙"));
        const TargetSummary own = stats.Summary(7);
        QCOMPARE(own.sent, std::int64_t{70});
        QCOMPARE(own.lossPercent, 0.0);
        QCOMPARE(own.last->roundTripUs, std::int64_t{20'000});
        QCOMPARE(stats.Summary(HistoryOnlyKey(2)).lossPercent, 100.0);
        // Later outcomes are counted once.
        stats.Record(7, 5011, ProbeOutcome::RoundTripOf(20'000));
        stats.AdvanceTo(5011);
        QCOMPARE(stats.Summary(7).sent, std::int64_t{71});
    }

    // A row no outcome reaches (its target paused) still loses its outcomes as they grow old and is drawn
    // again when it does, also after the rows were reordered; and statistics a seed puts in its place are
    // moved to the present by the advance that follows, even to a second the row had already reached.
    void stats_rowWithoutOutcomes_agesAndIsRedrawn() {
        StatsModel stats;
        stats.SetWindow(StatsWindow::OneMinute);
        stats.SetTargets({{7, QStringLiteral("甲")}, {8, QStringLiteral("乙")}});
        QSignalSpy changed(&stats, &QAbstractItemModel::dataChanged);
        TargetStats twin;  // target 8 as the model should count it
        std::int64_t second = 5000;
        const auto rowOf8 = [&stats] {
            return stats.index(0, StatsModel::kTitle).data(StatsModel::kTargetRole).toULongLong() == 8 ? 0 : 1;
        };
        const auto tick = [&](bool eightAnswers) {
            stats.Record(7, second, ProbeOutcome::RoundTripOf(1'000));
            if (eightAnswers) {
                stats.Record(8, second, ProbeOutcome::RoundTripOf(2'000));
                twin.Add(second, ProbeOutcome::RoundTripOf(2'000));
            }
            const std::int64_t sentBefore = twin.Summary(StatsWindow::OneMinute).sent;
            changed.clear();
            stats.AdvanceTo(second);
            twin.AdvanceTo(second);
            const std::int64_t sent = twin.Summary(StatsWindow::OneMinute).sent;
            QCOMPARE(stats.Summary(8).sent, sent);
            if (sent != sentBefore || eightAnswers) {
                const int row = rowOf8();
                const auto told = [row](const QList<QVariant>& signal) {
                    return signal[0].toModelIndex().row() <= row && row <= signal[1].toModelIndex().row();
                };
                QVERIFY2(std::any_of(changed.begin(), changed.end(), told), "the row whose figures changed");
            }
            ++second;
        };
        for (int i = 0; i < 10; ++i) tick(true);
        for (int i = 0; i < 30; ++i) tick(false);
        stats.SetTargets({{8, QStringLiteral("乙")}, {7, QStringLiteral("甲")}, {9, QStringLiteral("丙")}});
        for (int i = 0; i < 40; ++i) tick(false);
        QCOMPARE(stats.Summary(8).sent, std::int64_t{0});

        // Each seed holds an outcome older than the window (9 has had none in this run); the advance to the
        // second already reached drops it.
        stats.BeginSeeding();
        tick(false);
        std::vector<std::pair<TargetId, std::shared_ptr<TargetStats>>> earlier;
        for (const TargetId id : {TargetId{8}, TargetId{9}}) {
            earlier.emplace_back(id, std::make_shared<TargetStats>());
            earlier.back().second->AddEarlier(second - 70, ProbeOutcome::RoundTripOf(3'000));
        }
        stats.Seed(earlier, {});
        stats.AdvanceTo(second - 1);
        QCOMPARE(stats.Summary(8).sent, std::int64_t{0});
        QCOMPARE(stats.Summary(9).sent, std::int64_t{0});
    }
};

QTEST_MAIN(HistoryViewTest)
#include "history_view_test.moc"
