// The window's watcher: the one stream of applied results, gathered into whole ticks and handed to an
// EventDetector, so the window knows when an outage, a high-latency episode or the user's own link going
// down begins and ends. The outage log, the history's events, the notifications and the tray icon all
// listen to its two signals. UI thread only.
//
// A tick is whole when every target its row had when it was inserted has a result (a result dropped
// because its column went still counts); the engine hands every request back, a timeout at the latest.
// A tick still short of results when five newer rows have come goes without them. Ticks reach the
// detector in the order of their rows.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "monitor/event_detector.h"
#include "monitor/sampler.h"
#include "timefmt/date_time.h"

namespace tarvelin {

class ResultsModel;
class SamplingController;

class EventWatch : public QObject {
    Q_OBJECT

  public:
    // The moment, in milliseconds since 1970 UTC, a row is filed under (the history's own time of it, so
    // that an event's times find their rows in the history); UnixMsOfLocal of the row's time by default.
    using RowClock = std::function<std::int64_t(RowSerial row, const DateTime& when)>;

    EventWatch(SamplingController& sampling, ResultsModel& model, const EventRules& rules, QObject* parent = nullptr);
    ~EventWatch() override;

    // New thresholds: the events going on end now ("stopped") and watching starts afresh under the rules.
    void SetRules(const EventRules& rules);
    const EventRules& Rules() const { return m_detector->Rules(); }
    void SetRowClock(RowClock clock) { m_rowClock = std::move(clock); }

    // The events going on now.
    std::vector<WatchEvent> OpenEvents() const { return m_detector->OpenEvents(); }
    // How the last whole tick went: targets watched, of them how many answered.
    int Watched() const { return m_watched; }
    int Answering() const { return m_answering; }
    // The time of the last whole tick watched (ms since 1970 UTC); 0 before the first.
    std::int64_t LastTickMs() const { return m_lastTimeMs; }

    // Hands over every whole tick still waiting, then ends the events going on (the program stops
    // watching); the ticks still in flight are left out.
    void Finish();

  signals:
    // What began and what ended in one tick, as EventDetector::Tick returns it; never empty.
    void EventsDetected(const std::vector<tarvelin::WatchEvent>& events);
    // A whole tick was watched: targets watched, how many answered, and its time (ms since 1970 UTC).
    void TickWatched(int watched, int answering, qint64 timeMs);

  private:
    struct PendingTick {
        // The row's time, turned into a moment only as the tick is handed over: by then every other reader
        // of the new row, the history among them, has seen it, so the row clock gives the moment it is
        // filed under.
        std::optional<DateTime> when;
        std::size_t expected = 0;
        std::vector<TargetOutcome> outcomes;
        bool Whole() const { return outcomes.size() >= expected; }
    };
    void OnRowsInserted();
    void OnResults(const std::vector<SampleResult>& batch);
    void HandOver();
    void Feed(RowSerial serial, const PendingTick& tick);

    ResultsModel& m_model;
    std::unique_ptr<EventDetector> m_detector;
    RowClock m_rowClock;
    std::map<RowSerial, PendingTick> m_pending;  // by row, oldest first
    RowSerial m_newestRow = 0;
    std::int64_t m_lastTimeMs = 0;
    int m_watched = 0;
    int m_answering = 0;
};

}  // namespace tarvelin
