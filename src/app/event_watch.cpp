#include "app/event_watch.h"

#include <algorithm>

#include "app/history_recorder.h"
#include "app/results_model.h"
#include "app/sampling_controller.h"

namespace tarvelin {

namespace {

// How many newer rows close a tick whose results have not all come. The engine hands every request back
// once, a timeout at the latest, so a tick is whole long before this unless a target's column and request
// did not match; then the ticks after it wait no longer than this. With thousands of targets the results
// reach the UI thread in slices, several rows behind the newest one.
constexpr RowSerial kRowsToClose = 5;

}  // namespace

EventWatch::EventWatch(SamplingController& sampling, ResultsModel& model, const EventRules& rules, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_detector(std::make_unique<EventDetector>(rules)),
      m_rowClock([](RowSerial, const DateTime& when) { return UnixMsOfLocal(when); }) {
    connect(&sampling, &SamplingController::ResultsApplied, this, &EventWatch::OnResults);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &EventWatch::OnRowsInserted);
}

EventWatch::~EventWatch() = default;

// A tick still in flight lacks some targets' outcomes, and a tick without a target's outcome ends that
// target's events as if it had been removed. So an end of watching hands over only the whole ticks: the
// ones in flight go to the new rules once whole, or, when the program stops, nowhere.
void EventWatch::SetRules(const EventRules& rules) {
    HandOver();
    if (std::vector<WatchEvent> ended = m_detector->Finish(m_lastTimeMs); !ended.empty()) emit EventsDetected(ended);
    m_detector = std::make_unique<EventDetector>(rules);
}

void EventWatch::Finish() {
    std::erase_if(m_pending, [](const auto& entry) { return !entry.second.Whole(); });
    HandOver();
    if (std::vector<WatchEvent> ended = m_detector->Finish(m_lastTimeMs); !ended.empty()) emit EventsDetected(ended);
}

void EventWatch::OnRowsInserted() {
    const RowSerial serial = m_model.SerialOf(0);
    if (serial <= m_newestRow) return;  // rows read back from the history, not a new tick
    m_newestRow = serial;
    const std::optional<DateTime> when = m_model.RowTime(0);
    if (!when) return;
    PendingTick& tick = m_pending[serial];
    tick.when = when;
    tick.expected = static_cast<std::size_t>(std::max(0, m_model.columnCount() - 1));
    HandOver();
}

void EventWatch::OnResults(const std::vector<SampleResult>& batch) {
    for (const SampleResult& result : batch) {
        const auto tick = m_pending.find(result.row);
        if (tick == m_pending.end()) continue;  // already handed over, or a row from before the watch
        tick->second.outcomes.push_back(TargetOutcome{result.target, result.outcome});
    }
    HandOver();
}

// Ticks go to the detector oldest first: each once it is whole or closed by newer rows.
void EventWatch::HandOver() {
    while (!m_pending.empty()) {
        const auto oldest = m_pending.begin();
        const bool closed = m_newestRow >= oldest->first + kRowsToClose;
        if (!oldest->second.Whole() && !closed) return;
        const RowSerial serial = oldest->first;
        const PendingTick tick = std::move(oldest->second);
        m_pending.erase(oldest);
        Feed(serial, tick);
    }
}

void EventWatch::Feed(RowSerial serial, const PendingTick& tick) {
    // The detector wants time in order; a clock set back files the tick at the last one's time.
    const std::int64_t timeMs = std::max(m_rowClock(serial, *tick.when), m_lastTimeMs);
    m_lastTimeMs = timeMs;
    const std::vector<WatchEvent> events = m_detector->Tick(timeMs, tick.outcomes);
    m_watched = static_cast<int>(tick.outcomes.size());
    m_answering =
        static_cast<int>(std::count_if(tick.outcomes.begin(), tick.outcomes.end(), [](const TargetOutcome& o) {
            return o.outcome.status == ProbeStatus::RoundTrip;
        }));
    if (!events.empty()) emit EventsDetected(events);
    emit TickWatched(m_watched, m_answering, timeMs);
}

}  // namespace tarvelin
