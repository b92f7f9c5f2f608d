#include "app/sampling_controller.h"

#include <QMetaObject>
#include <utility>
#include <vector>

#include "port/mutex.h"

namespace tarvelin {

namespace {

// Results reach the model at most once in this time. A large tick's requests leave in slices over half a
// second, and each slice's answers came as a batch of their own: at 1,000 targets that was 25 wake-ups of
// the UI thread a second, each with its model update, repaint and history command. A tenth of a second
// gathers them into five or six and is still well under what the eye takes for a delay; a small tick's
// answers come together and are taken at once, as before.
constexpr qint64 kFrameMs = 100;
// Results are applied in slices, and a batch goes on with further slices for at most 8 ms before the event
// loop runs again. With thousands of targets a tick's results, and what the statistics and the plot do with
// each, took the UI thread for seconds at a stretch: a key or a close waited behind them.
constexpr std::size_t kSlice = 100;
constexpr qint64 kBatchBudgetMs = 8;

}  // namespace

// Where results wait for the UI thread. The engine shares it with the controller;
// the controller's destructor cuts the link under the lock, so a result either arrives before the
// controller starts to go (and a posted call dies with the controller's pending events) or sees no
// receiver and is dropped. One queued call stands for everything that arrives until the UI takes it.
struct SamplingController::Port {
    Mutex mutex;
    SamplingController* receiver GUARDED_BY(mutex) = nullptr;
    std::vector<SampleResult> pending GUARDED_BY(mutex);
    bool posted GUARDED_BY(mutex) = false;  // a call to take pending is queued or its frame timer runs

    void Post(const SampleResult& result) EXCLUDES(mutex) {
        const MutexLock lock(mutex);
        if (receiver == nullptr) return;
        pending.push_back(result);
        if (posted) return;
        posted = true;
        // Queued: the engine only posts an event and goes on; it never waits on the UI thread.
        QMetaObject::invokeMethod(
            receiver, [target = receiver] { target->ScheduleDrain(); }, Qt::QueuedConnection);
    }
    // Up to most of the oldest results; more tells that some are left, for which the queued call stands on.
    std::vector<SampleResult> Take(std::size_t most, bool& more) EXCLUDES(mutex) {
        const MutexLock lock(mutex);
        more = pending.size() > most;
        if (!more) {
            posted = false;
            return std::exchange(pending, {});
        }
        const auto end = pending.begin() + static_cast<std::ptrdiff_t>(most);
        std::vector<SampleResult> taken(pending.begin(), end);
        pending.erase(pending.begin(), end);
        return taken;
    }
};

SamplingController::SamplingController(TargetList& targets, ResultsModel& model, QObject* parent)
    : QObject(parent),
      m_model(&model),
      m_port(std::make_shared<Port>()),
      m_sampler(
          targets, [this](const DateTime& when) -> RowSerial { return m_model ? m_model->InsertTopRow(when) : 0; },
          [port = m_port](const SampleResult& result) { port->Post(result); }) {
    {
        const MutexLock lock(m_port->mutex);
        m_port->receiver = this;
    }
    m_sampleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sampleTimer, &QTimer::timeout, this, &SamplingController::SampleTick);
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &SamplingController::Drain);
}

SamplingController::~SamplingController() {
    const MutexLock lock(m_port->mutex);
    m_port->receiver = nullptr;
}

void SamplingController::SetPeriod(int ms) {
    const std::optional<int> period = PeriodChange(Period(), ms);
    if (!period) return;
    if (*period == 0) {
        m_sampleTimer.stop();
    } else {
        m_sampleTimer.start(*period);  // the first tick comes one period from now
    }
    emit PeriodChanged(*period);
}

int SamplingController::Period() const {
    return m_sampleTimer.isActive() ? m_sampleTimer.interval() : 0;
}

void SamplingController::ToggleSampling() {
    SetPeriod(ToggledPeriod(Period()));
}

void SamplingController::SetSubmit(SubmitProbes submit) {
    m_sampler.SetSubmit(std::move(submit));
}

void SamplingController::SetLocalClock(Sampler::LocalClock clock) {
    m_sampler.SetLocalClock(std::move(clock));
}

void SamplingController::SampleTick() {
    m_sampler.SampleTick();
}

void SamplingController::ScheduleDrain() {
    const qint64 since = m_sinceDrain.isValid() ? m_sinceDrain.elapsed() : kFrameMs;
    if (since >= kFrameMs) {
        Drain();
    } else if (!m_drainTimer.isActive()) {
        m_drainTimer.start(static_cast<int>(kFrameMs - since));
    }
}

void SamplingController::Drain() {
    m_sinceDrain.start();
    for (bool more = true; more;) {
        const std::vector<SampleResult> results = m_port->Take(kSlice, more);
        if (m_model) m_model->ApplyResults(results);
        if (!results.empty()) emit ResultsApplied(results);
        // The rest follows as soon as the events that came meanwhile (a key, a close) have been handled.
        if (more && m_sinceDrain.elapsed() >= kBatchBudgetMs) {
            m_drainTimer.start(0);
            return;
        }
    }
}

}  // namespace tarvelin
