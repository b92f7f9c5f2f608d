// Runs the sampling cycle in the program: owns SampleTimer (a precise QTimer whose period, 1000 ms or 0,
// is the running or paused state) and the tick, and applies probe results to the ResultsModel.
// UI thread only. The probe engine never touches it: results are queued to it as values and applied in
// batches, at most one a frame, and a result that arrives after it has been destroyed is discarded without
// touching freed memory.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/results_model.h"
#include "monitor/sampler.h"
#include "monitor/targets.h"

namespace tarvelin {

class SamplingController : public QObject {
    Q_OBJECT

  public:
    SamplingController(TargetList& targets, ResultsModel& model, QObject* parent = nullptr);
    ~SamplingController() override;

    // 1000 or 0: a negative value counts as 0; writing the current value changes nothing (the phase is
    // kept); a start puts the first tick one period later.
    void SetPeriod(int ms);
    int Period() const;     // 1000 running, 0 paused
    void ToggleSampling();  // the command of "开始/暂停(&S)"

    // Seams for tests.
    void SetSubmit(SubmitProbes submit);  // another engine, or a stand-in, than the process's shared one
    void SetLocalClock(Sampler::LocalClock clock);
    const QTimer& Timer() const { return m_sampleTimer; }

  public slots:
    // One tick of SampleTimer; also callable directly.
    void SampleTick();

  signals:
    // The period has just changed to ms (1000 running, 0 paused).
    void PeriodChanged(int ms);
    // The results the model has just applied (or dropped, their row or column being gone), in the order
    // they came, each once: the one stream every consumer of results subscribes to. A consumer takes what the
    // grid took (ResultsModel::LandedRowTime) and never reads a result back out of the model.
    void ResultsApplied(const std::vector<tarvelin::SampleResult>& batch);

  private:
    struct Port;
    void ScheduleDrain();
    void Drain();

    QPointer<ResultsModel> m_model;
    QTimer m_sampleTimer;
    QTimer m_drainTimer;         // holds the next batch back until a frame has passed since the last
    QElapsedTimer m_sinceDrain;  // since the last batch was applied
    std::shared_ptr<Port> m_port;
    Sampler m_sampler;
};

}  // namespace tarvelin
