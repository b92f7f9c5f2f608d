// The one stream of results and its consumers, in the real window offscreen with its history in a temporary
// folder: whatever a result's kind and wherever its row is (in memory, gone from memory into the history, its
// column deleted), the statistics, the plot and the history file end up with what the grid took, and none
// of them with what the grid dropped.
#include <QDateTime>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>

#include "app/history_recorder.h"
#include "app/latency_plot.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/sampling_controller.h"
#include "app/stats_view.h"
#include "app/view_menu.h"
#include "app/window_features.h"
#include "app_test_support.h"
#include "history/history_reader.h"
#include "monitor/cell_code.h"

namespace tarvelin {
enum class RowPlace { InMemory, Archived, ColumnDeleted };
}  // namespace tarvelin

Q_DECLARE_METATYPE(tarvelin::RowPlace)

namespace tarvelin {

namespace {

constexpr int kWaitMs = 10000;  // only ever reached when something is broken
// Rows leave memory a block of 4,096 at a time, and only while more than a block stays: this many ticks
// with a budget of nothing send the oldest block to the history.
constexpr int kTicksToArchive = 8300;

// Every kind of outcome a cell can show, one target each.
const std::vector<ProbeOutcome>& Outcomes() {
    static const std::vector<ProbeOutcome> outcomes = {
        ProbeOutcome::RoundTripOf(12'345),
        ProbeOutcome::RoundTripOf(250),
        ProbeOutcome::Failed(ProbeStatus::Timeout),
        ProbeOutcome::Failed(ProbeStatus::Unreachable),
        ProbeOutcome::Failed(ProbeStatus::NameNotFound),
        ProbeOutcome::Failed(ProbeStatus::SendFailed),
        ProbeOutcome::Failed(ProbeStatus::NotPermitted),
    };
    return outcomes;
}

// An engine at the sampling's seam that answers nothing until the test does: each request waits, with the
// sink it came with, to be answered by hand or never.
class HandEngine {
  public:
    SubmitProbes AsSubmit() const {
        return [state = m_state](std::vector<ProbeRequest> requests, int, std::shared_ptr<const ProbeSink> sink) {
            const std::lock_guard lock(state->mutex);
            for (const ProbeRequest& request : requests) state->waiting.push_back({request.row, request.target, sink});
        };
    }
    // Answers the request of target in row with outcome, as the engine would from its thread's sink.
    bool Answer(RowSerial row, TargetId target, const ProbeOutcome& outcome) {
        std::shared_ptr<const ProbeSink> sink;
        {
            const std::lock_guard lock(m_state->mutex);
            const auto waiting = std::find_if(m_state->waiting.begin(), m_state->waiting.end(), [&](const Waiting& w) {
                return w.row == static_cast<std::int64_t>(row) && w.target == target;
            });
            if (waiting == m_state->waiting.end()) return false;
            sink = waiting->sink;
            m_state->waiting.erase(waiting);
        }
        (*sink)({ProbeResult{static_cast<std::int64_t>(row), target, outcome}});
        return true;
    }

  private:
    struct Waiting {
        std::int64_t row;
        std::uint64_t target;
        std::shared_ptr<const ProbeSink> sink;
    };
    struct State {
        std::mutex mutex;
        std::vector<Waiting> waiting;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// What each consumer holds of one target at one row's second.
struct Seen {
    std::int64_t statsSent = 0;  // outcomes the statistics counted since the start
    std::optional<ProbeOutcome> statsLast;
    bool plotRoundTrip = false;
    bool plotFailure = false;
    float plotMs = 0;
    CellCode historyCell = kEmptyCode;
};

}  // namespace

class ResultStreamTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_window = std::make_unique<MainWindow>();
        m_window->Sampling().SetSubmit(m_engine.AsSubmit());
        // Rows a while ahead of the history's clock, so that none is written for being late while a test waits
        // for its results: a row goes to the file once three newer rows have begun, as it does in a long run.
        m_first = QDateTime::currentSecsSinceEpoch() + 3600;
        m_ticks = 0;
        m_window->Sampling().SetLocalClock([this] { return *DateTime::LocalOf(m_first + m_ticks++); });
        for (std::size_t k = 0; k < Outcomes().size(); ++k) {
            m_window->AddTarget(QStringLiteral("t%1").arg(k), QStringLiteral("t%1.test").arg(k), 66);
        }
        m_recorder = InstallHistory(*m_window, m_dir->path().toStdString());
        Menu().Stats().SetWindow(StatsWindow::SinceStart);
    }
    void cleanup() {
        m_window.reset();
        m_dir.reset();
    }

    void Result_EachKindAndRowPlace_StatisticsPlotAndHistoryHoldWhatTheGridTook_data() {
        QTest::addColumn<RowPlace>("place");
        QTest::newRow("row in memory") << RowPlace::InMemory;
        QTest::newRow("row gone from memory into the history") << RowPlace::Archived;
        QTest::newRow("column deleted") << RowPlace::ColumnDeleted;
    }
    void Result_EachKindAndRowPlace_StatisticsPlotAndHistoryHoldWhatTheGridTook() {
        QFETCH(RowPlace, place);
        MainWindow& window = *m_window;
        ResultsModel& model = *window.Model();
        const std::vector<TargetId> ids = window.Targets().Ids();
        window.Sampling().SampleTick();
        const RowSerial row = model.SerialOf(0);
        const DateTime when = *model.RowTime(0);
        if (place == RowPlace::Archived) {
            model.SetMemoryBudget(1);
            for (int i = 1; i < kTicksToArchive; ++i) window.Sampling().SampleTick();
            m_recorder->Store().Flush();  // the history holds the rows now, so they may leave memory
            window.Sampling().SampleTick();
            QVERIFY(!model.Log().RowOf(row).has_value());
            QVERIFY(model.RowOfSerial(row) == std::optional<int>(model.rowCount() - 1));
        } else if (place == RowPlace::ColumnDeleted) {
            for (std::size_t k = 0; k < ids.size(); ++k) {
                // The header's menu and its one item, "delete", as the user picks it.
                testing::WhenOpened(
                    [](QWidget* menu) {
                        QTest::keyClick(menu, Qt::Key_Down);
                        QTest::keyClick(menu, Qt::Key_Return);
                    },
                    true);
                emit window.View()->horizontalHeader()->sectionClicked(1);
            }
            QCOMPARE(model.columnCount(), 1);
        }
        std::vector<Seen> before;
        for (const TargetId id : ids) before.push_back(SeenOf(id, when, row));

        int applied = 0;
        QObject counter;
        connect(&window.Sampling(), &SamplingController::ResultsApplied, &counter,
                [&applied](const std::vector<SampleResult>& batch) { applied += static_cast<int>(batch.size()); });
        for (std::size_t k = 0; k < ids.size(); ++k) QVERIFY(m_engine.Answer(row, ids[k], Outcomes()[k]));
        QTRY_COMPARE_WITH_TIMEOUT(applied, static_cast<int>(ids.size()), kWaitMs);
        // Three newer rows send the row to the file, as in a run; the flush waits until it is written.
        for (int i = 0; i < 3; ++i) window.Sampling().SampleTick();
        m_recorder->Store().Flush();

        for (std::size_t k = 0; k < ids.size(); ++k) {
            const ProbeOutcome& outcome = Outcomes()[k];
            const Seen seen = SeenOf(ids[k], when, row);
            const QByteArray kind = QByteArray::number(static_cast<int>(outcome.status));
            if (place == RowPlace::InMemory) {
                // The grid shows the cell's code, what the history files.
                QCOMPARE(EncodeCell(model.CellOutcome(*model.RowOfSerial(row), static_cast<int>(k) + 1)),
                         EncodeCell(outcome));
                QVERIFY2(seen.statsSent == before[k].statsSent + 1 && seen.statsLast == outcome, kind.constData());
                QCOMPARE(seen.plotRoundTrip, outcome.status == ProbeStatus::RoundTrip);
                QCOMPARE(seen.plotFailure, outcome.status != ProbeStatus::RoundTrip);
                // The plot keeps round trips within 1 %.
                const double us = static_cast<double>(outcome.roundTripUs);
                if (seen.plotRoundTrip) QVERIFY2(std::abs(seen.plotMs * 1000 - us) <= us / 100 + 1, kind.constData());
                QCOMPARE(seen.historyCell, EncodeCell(outcome));
            } else {
                // The grid dropped it (its row left memory, or its column went): so does everyone else.
                QVERIFY2(seen.statsSent == before[k].statsSent && seen.statsLast == before[k].statsLast,
                         kind.constData());
                QVERIFY2(!seen.plotRoundTrip && !seen.plotFailure, kind.constData());
                QCOMPARE(seen.historyCell, kEmptyCode);
            }
        }
    }

  private:
    ViewMenu& Menu() const { return *m_window->findChild<ViewMenu*>(); }

    Seen SeenOf(TargetId id, const DateTime& when, RowSerial row) const {
        Seen seen;
        const TargetSummary summary = Menu().Stats().Summary(id);
        seen.statsSent = summary.sent;
        seen.statsLast = summary.last;
        const auto second = static_cast<double>(when.WallSeconds());
        const ColumnSummary plotted = Menu().PlotWindow()->Plot()->SummaryOf(id, second, second + 1);
        seen.plotRoundTrip = plotted.anyRoundTrip;
        seen.plotFailure = plotted.anyFailure;
        seen.plotMs = plotted.minMs;
        seen.historyCell = HistoryCell(id, when, row);
        return seen;
    }

    CellCode HistoryCell(TargetId id, const DateTime& when, RowSerial row) const {
        const std::optional<HistoryTargetId> stored = m_recorder->Store().StoredIdOf(id);
        if (!stored) return kEmptyCode;
        HistoryReader reader;
        if (!reader.Open(m_recorder->File())) return kEmptyCode;
        const std::int64_t timeMs = m_recorder->FiledMs(row, when);
        for (const HistoryRow& filed : reader.Rows(timeMs, timeMs + 1, 1)) {
            for (std::size_t i = 0; i < filed.targets->size(); ++i) {
                if ((*filed.targets)[i] == *stored) return filed.cells[i];
            }
        }
        return kEmptyCode;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    HandEngine m_engine;
    std::unique_ptr<MainWindow> m_window;
    HistoryRecorder* m_recorder = nullptr;
    std::int64_t m_first = 0;
    std::int64_t m_ticks = 0;
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::ResultStreamTest)
#include "result_stream_test.moc"
