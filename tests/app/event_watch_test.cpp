#include "app/event_watch.h"

#include <QSignalSpy>
#include <QtTest>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../support/sampling_doubles.h"
#include "app/history_recorder.h"
#include "app/results_model.h"
#include "app/sampling_controller.h"

namespace tarvelin {

using fakes::FakeEngine;

namespace {

constexpr int kWaitMs = 10000;  // only ever reached when something is broken

// The window's wiring: targets, model, controller and the watch, the engine scripted, the clock one
// second on per tick.
struct Rig {
    explicit Rig(FakeEngine::Script script) {
        engine.SetScript(std::move(script));
        controller.SetSubmit(engine.AsSubmit());
        controller.SetLocalClock([this] { return *DateTime::LocalOf(kStart + ticks++); });
        QObject::connect(&controller, &SamplingController::ResultsApplied,
                         [this](const std::vector<SampleResult>& batch) { applied += static_cast<int>(batch.size()); });
        QObject::connect(&watch, &EventWatch::EventsDetected, [this](const std::vector<WatchEvent>& batch) {
            events.insert(events.end(), batch.begin(), batch.end());
        });
    }
    void Add(const std::string& host) {
        model.AppendColumn(QString::fromStdString(host), targets.AppendTarget(host, host));
    }
    // A tick, and then its results as the program has them a second later: those not held back applied.
    void Tick() {
        const int before = applied;
        controller.SampleTick();
        const int due = static_cast<int>(targets.Ids().size()) - engine.HeldCount();
        QTRY_VERIFY_WITH_TIMEOUT(applied - before >= due, kWaitMs);
    }
    std::int64_t TickMs(int tick) const { return UnixMsOfLocal(*DateTime::LocalOf(kStart + tick)); }

    static constexpr std::int64_t kStart = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
    int ticks = 0;
    int applied = 0;
    TargetList targets;
    ResultsModel model;
    FakeEngine engine;
    SamplingController controller{targets, model};
    EventWatch watch{controller, model, EventRules{}};
    QSignalSpy watched{&watch, &EventWatch::TickWatched};
    std::vector<WatchEvent> events;
};

}  // namespace

class EventWatchTest : public QObject {
    Q_OBJECT

  private slots:
    // One target fails ticks 0-3 and answers from tick 4: one outage from tick 0 to tick 4, the other
    // target untouched. Every tick is handed over once, whole.
    void Ticks_OneTargetDown_OneOutageWithItsTimes() {
        Rig rig([](const std::string& host, int call) { return FakeEngine::Reply{host == "b" && call < 4 ? -1 : 5}; });
        rig.Add("a");
        rig.Add("b");
        for (int tick = 0; tick < 8; ++tick) rig.Tick();
        QTRY_COMPARE_WITH_TIMEOUT(rig.watched.count(), 8, kWaitMs);
        QCOMPARE(rig.events.size(), std::size_t{2});  // its begin, then its end
        const WatchEvent& ended = rig.events[1];
        QCOMPARE(ended.kind, EventKind::Outage);
        QCOMPARE(ended.target, rig.targets.Ids()[1]);
        QCOMPARE(ended.startMs, rig.TickMs(0));
        QCOMPARE(ended.endMs, std::optional<std::int64_t>(rig.TickMs(4)));
        QCOMPARE(ended.Failures(ProbeStatus::Timeout), std::int64_t{4});
        QCOMPARE(rig.watched.last().at(0).toInt(), 2);
        QCOMPARE(rig.watched.last().at(1).toInt(), 2);
    }

    // Every target failing together is the link: one event, no outage per target.
    void Ticks_AllTargetsDown_OneLinkEvent() {
        Rig rig([](const std::string&, int call) { return FakeEngine::Reply{call < 5 ? -1 : 5}; });
        for (const char* host : {"a", "b", "c"}) rig.Add(host);
        for (int tick = 0; tick < 9; ++tick) rig.Tick();
        QTRY_COMPARE_WITH_TIMEOUT(rig.watched.count(), 9, kWaitMs);
        std::set<EventKind> kinds;
        for (const WatchEvent& event : rig.events) kinds.insert(event.kind);
        QCOMPARE(kinds, std::set<EventKind>{EventKind::AllFailing});
        QCOMPARE(rig.events.back().endMs, std::optional<std::int64_t>(rig.TickMs(5)));
    }

    // A result that never comes holds the watch up no longer than five rows: its tick is handed over
    // short of it, and the ticks still come in order.
    void Ticks_ResultNeverComes_TickClosedByNewerRows() {
        Rig rig([](const std::string& host, int call) { return FakeEngine::Reply{5, host == "b" && call == 0}; });
        rig.Add("a");
        rig.Add("b");
        QList<qint64> times;
        QObject::connect(&rig.watch, &EventWatch::TickWatched, [&](int, int, qint64 timeMs) { times << timeMs; });
        for (int tick = 0; tick < 5; ++tick) rig.Tick();
        QCOMPARE(rig.watched.count(), 0);  // tick 0 waits for b, the others for tick 0
        rig.Tick();
        QCOMPARE(rig.watched.count(), 6);
        QCOMPARE(rig.watched.first().at(0).toInt(), 1);  // tick 0 went with a alone
        QCOMPARE(times.size(), 6);
        for (int tick = 0; tick < 6; ++tick) QCOMPARE(times[tick], rig.TickMs(tick));
        rig.engine.Open();  // b's late answer for tick 0 is not counted again
        rig.Tick();
        QCOMPARE(rig.watched.count(), 7);
    }

    // Watching ends (the program stops) or starts afresh under new rules while a tick is still in flight:
    // the outage going on ends "stopped" at the last whole tick, with the failures it counted. The tick in
    // flight does not go short of its missing result, which would end the outage as if its target had been
    // removed; under new rules it goes to them once whole.
    void EndOfWatching_TickInFlight_OutageEndsStoppedWithItsFailures_data() {
        QTest::addColumn<bool>("newRules");
        QTest::newRow("program stops") << false;
        QTest::newRow("new rules") << true;
    }
    void EndOfWatching_TickInFlight_OutageEndsStoppedWithItsFailures() {
        QFETCH(bool, newRules);
        Rig rig([](const std::string& host, int call) {
            return FakeEngine::Reply{host == "b" ? -1 : 5, host == "b" && call == 4};
        });
        rig.Add("a");
        rig.Add("b");
        for (int tick = 0; tick < 5; ++tick) rig.Tick();
        QCOMPARE(rig.watched.count(), 4);             // tick 4 waits for b
        QCOMPARE(rig.events.size(), std::size_t{1});  // the outage began
        if (newRules) {
            rig.watch.SetRules(EventRules{});
        } else {
            rig.watch.Finish();
        }
        QCOMPARE(rig.events.size(), std::size_t{2});
        const WatchEvent& ended = rig.events[1];
        QCOMPARE(ended.kind, EventKind::Outage);
        QCOMPARE(ended.end, EventEnd::Stopped);
        QCOMPARE(ended.endMs, std::optional<std::int64_t>(rig.TickMs(3)));
        QCOMPARE(ended.Failures(ProbeStatus::Timeout), std::int64_t{4});
        if (!newRules) return;
        rig.engine.Open();  // tick 4 whole: the first the new rules see
        QTRY_COMPARE_WITH_TIMEOUT(rig.watched.count(), 5, kWaitMs);
        QCOMPARE(rig.watched.last().at(0).toInt(), 2);
    }

    // Events are filed under the moment the history files their row under, which the history decides as
    // the row arrives, after the watch has seen the row (in the hour the clocks go back, an hour after
    // what the row's time reads). The watch asks its row clock only as it hands a tick over.
    void RowClock_FiledByALaterReaderOfTheRow_EventTakesThatMoment() {
        Rig rig([](const std::string& host, int call) { return FakeEngine::Reply{host == "b" && call < 4 ? -1 : 5}; });
        rig.Add("a");
        rig.Add("b");
        constexpr std::int64_t kHourMs = 3'600'000;
        std::map<RowSerial, std::int64_t> filed;
        QObject::connect(&rig.model, &QAbstractItemModel::rowsInserted,
                         [&] { filed[rig.model.SerialOf(0)] = UnixMsOfLocal(*rig.model.RowTime(0)) + kHourMs; });
        rig.watch.SetRowClock([&filed](RowSerial serial, const DateTime&) {
            const auto found = filed.find(serial);
            return found != filed.end() ? found->second : std::int64_t{-1};
        });
        for (int tick = 0; tick < 6; ++tick) rig.Tick();
        QTRY_COMPARE_WITH_TIMEOUT(rig.watched.count(), 6, kWaitMs);
        QCOMPARE(rig.events.size(), std::size_t{2});  // the outage's begin, then its end
        QCOMPARE(rig.events.back().startMs, rig.TickMs(0) + kHourMs);
        QCOMPARE(rig.events.back().endMs, std::optional<std::int64_t>(rig.TickMs(4) + kHourMs));
    }
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::EventWatchTest)
#include "event_watch_test.moc"
