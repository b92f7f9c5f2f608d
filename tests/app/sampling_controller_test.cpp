#include "app/sampling_controller.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <map>
#include <memory>

#include "../support/sampling_doubles.h"
#include "monitor/echo_probe.h"

namespace tarvelin {

using fakes::FakeEngine;

namespace {

constexpr int kWaitMs = 10000;  // only ever reached when something is broken

QStringList RowTexts(const ResultsModel& model, int row) {
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column) texts << model.CellText(row, column);
    return texts;
}

// How many results the one stream has handed on, each batch's counted.
class ResultCount {
  public:
    explicit ResultCount(SamplingController& controller) {
        QObject::connect(&controller, &SamplingController::ResultsApplied, &m_context,
                         [this](const std::vector<SampleResult>& batch) { m_count += static_cast<int>(batch.size()); });
    }
    int Count() const { return m_count; }

  private:
    QObject m_context;  // the connection goes with the counter
    int m_count = 0;
};

// The program's wiring of targets, model and controller, with the test doubles in place.
struct Rig {
    Rig() {
        controller->SetSubmit(engine.AsSubmit());
        controller->SetLocalClock([] { return *DateTime::FromFields(2016, 3, 16, 9, 5, 7); });
    }
    TargetId Add(const QString& title, const QString& address) {
        const TargetId id = targets.AppendTarget(title.toStdString(), address.toStdString());
        model.AppendColumn(title, id);
        return id;
    }
    void Delete(int column) {
        model.DeleteColumn(column);
        targets.RemoveTarget(column);
    }

    TargetList targets;
    ResultsModel model;
    FakeEngine engine;
    std::unique_ptr<SamplingController> controller = std::make_unique<SamplingController>(targets, model);
};

}  // namespace

class SamplingControllerTest : public QObject {
    Q_OBJECT

  private slots:
    void SetPeriod_EachWrite_FollowsTheRules_data() {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("start") << 0 << 1000 << 1000 << true;
        QTest::newRow("same value keeps phase") << 1000 << 1000 << 1000 << false;
        QTest::newRow("pause") << 1000 << 0 << 0 << false;
        QTest::newRow("negative pauses") << 1000 << -1 << 0 << false;
        QTest::newRow("negative while paused") << 0 << -50 << 0 << false;
    }
    void SetPeriod_EachWrite_FollowsTheRules() {
        QFETCH(int, initial);
        QFETCH(int, written);
        QFETCH(int, period);
        QFETCH(bool, restarted);
        Rig rig;
        rig.controller->SetPeriod(initial);
        QTest::qWait(60);  // a running timer's next tick is now at least 60 ms nearer than a whole period
        const int remainingBefore = rig.controller->Timer().remainingTime();
        QElapsedTimer sinceWrite;
        sinceWrite.start();
        rig.controller->SetPeriod(written);
        QCOMPARE(rig.controller->Period(), period);
        QCOMPARE(rig.controller->Timer().timerType(), Qt::PreciseTimer);
        if (period > 0) {
            const int remainingAfter = rig.controller->Timer().remainingTime();
            // Measured against the time the write itself took, so a busy machine cannot fail it: a restart
            // puts the next tick a whole period after the write (a timer not started, or started with another
            // period, is elsewhere); a kept phase cannot have moved it later (a restart would have).
            const qint64 lowestAfterRestart = period - sinceWrite.elapsed() - 1;
            QVERIFY2(restarted ? remainingAfter >= lowestAfterRestart && remainingAfter <= period
                               : remainingAfter <= remainingBefore,
                     qPrintable(QString("%1 -> %2").arg(remainingBefore).arg(remainingAfter)));
        }
    }

    void ToggleSampling_Twice_PausesThenResumes() {
        Rig rig;
        rig.controller->SetPeriod(1000);
        rig.controller->ToggleSampling();
        QCOMPARE(rig.controller->Period(), 0);
        QVERIFY(!rig.controller->Timer().isActive());
        rig.controller->ToggleSampling();
        QCOMPARE(rig.controller->Period(), 1000);
    }

    void SampleTick_FakeEngine_ResultsReachTheirCells() {
        Rig rig;
        const std::map<std::string, int> replies{{"zero.example", 0}, {"typical.example", 37}, {"silent.example", -1}};
        rig.engine.SetScript([replies](const std::string& host, int) { return FakeEngine::Reply{replies.at(host)}; });
        rig.Add("zero", "zero.example");
        rig.Add("typical", "https://Typical.Example/x");
        rig.Add("silent", "silent.example:8080");
        rig.controller->SampleTick();
        QCOMPARE(rig.model.rowCount(), 1);
        const QStringList expected{"2016/03/16 09:05:07", "0ms", "37ms", QString::fromUtf8("≥1000ms")};
        QTRY_COMPARE_WITH_TIMEOUT(RowTexts(rig.model, 0), expected, kWaitMs);
    }

    // A tick's results with thousands of targets took the UI thread in one stretch: a key press or a close
    // queued meanwhile waited for all of them (and for what the statistics and plot do with each).
    void Drain_ThousandsOfResults_EventsAnsweredBetweenSlicesAndAllLand() {
        Rig rig;
        constexpr int kTargets = 5000;
        for (int k = 1; k <= kTargets; ++k) rig.Add(QString::number(k), QStringLiteral("h%1.example").arg(k));
        rig.engine.SetScript([](const std::string&, int) { return FakeEngine::Reply{4}; });
        int delivered = 0;
        // A listener whose work with each result takes a while, as the statistics' and the plot's does.
        QObject::connect(rig.controller.get(), &SamplingController::ResultsApplied,
                         [&delivered](const std::vector<SampleResult>& batch) {
                             for (std::size_t i = 0; i < batch.size(); ++i, ++delivered) {
                                 QElapsedTimer busy;
                                 busy.start();
                                 while (busy.nsecsElapsed() < 100'000) {
                                 }
                             }
                         });
        rig.controller->SampleTick();  // every result is queued by now
        int deliveredWhenAnswered = -1;
        QTimer::singleShot(0, [&] { deliveredWhenAnswered = delivered; });
        QTRY_COMPARE_WITH_TIMEOUT(delivered, kTargets, kWaitMs);
        QVERIFY2(deliveredWhenAnswered >= 0 && deliveredWhenAnswered < kTargets,
                 qPrintable(QString::number(deliveredWhenAnswered)));
        QCOMPARE(rig.model.CellText(0, 1), QString("4ms"));
        QCOMPARE(rig.model.CellText(0, kTargets), QString("4ms"));
    }

    void SampleTick_NoTargets_NoRow() {
        Rig rig;
        rig.controller->SampleTick();
        QCOMPARE(rig.model.rowCount(), 0);
    }

    void DeleteTarget_ProbeInFlight_ResultDroppedAndFormerThirdUntouched() {
        Rig rig;
        rig.engine.SetScript([](const std::string& host, int) {
            return FakeEngine::Reply{host == "b.example" ? 20 : 10, host == "b.example"};
        });
        rig.Add("a", "a.example");
        rig.Add("b", "b.example");
        rig.Add("c", "c.example");
        const ResultCount delivered(*rig.controller);
        rig.controller->SampleTick();
        QCOMPARE(rig.engine.HeldCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(delivered.Count(), 2, kWaitMs);
        rig.Delete(2);
        rig.engine.Open();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.Count(), 3, kWaitMs);
        QCOMPARE(RowTexts(rig.model, 0), QStringList({"2016/03/16 09:05:07", "10ms", "10ms"}));
        QCOMPARE(rig.model.headerData(2, Qt::Horizontal).toString(), QString("c"));
    }

    void Pause_ProbeInFlight_ResultStillLandsInItsRowAndNoNewRows() {
        Rig rig;
        rig.engine.SetScript([](const std::string&, int) { return FakeEngine::Reply{450, true}; });
        rig.Add("a", "a.example");
        rig.controller->SetPeriod(1000);
        rig.controller->SampleTick();
        QCOMPARE(rig.engine.HeldCount(), 1);
        rig.controller->ToggleSampling();
        rig.engine.Open();
        QTRY_COMPARE_WITH_TIMEOUT(rig.model.CellText(0, 1), QString("450ms"), kWaitMs);
        QCOMPARE(rig.model.rowCount(), 1);
        QVERIFY(!rig.controller->Timer().isActive());
    }

    void DestroyController_ResultInFlight_LateResultTouchesNothing_data() {
        QTest::addColumn<bool>("postedBeforeDestroy");
        QTest::newRow("probe ends after the controller is gone") << false;
        QTest::newRow("result queued while the controller goes") << true;
    }
    void DestroyController_ResultInFlight_LateResultTouchesNothing() {
        QFETCH(bool, postedBeforeDestroy);
        Rig rig;
        rig.engine.SetScript([=](const std::string&, int) { return FakeEngine::Reply{5, !postedBeforeDestroy}; });
        rig.Add("a", "a.example");
        rig.controller->SampleTick();
        // Answered at once, the result now waits in the event queue; held, it comes after the controller.
        QCOMPARE(rig.engine.HeldCount(), postedBeforeDestroy ? 0 : 1);
        rig.controller.reset();
        rig.engine.Open();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(rig.model.CellText(0, 1), QString());
    }

    void DestroyModelFirst_ProbeInFlight_LateResultTouchesNothing() {
        TargetList targets;  // the controller's targets outlive it, as in the program
        auto model = std::make_unique<ResultsModel>();
        FakeEngine engine;
        engine.SetScript([](const std::string&, int) { return FakeEngine::Reply{5, true}; });
        SamplingController controller(targets, *model);
        controller.SetSubmit(engine.AsSubmit());
        model->AppendColumn("a", targets.AppendTarget("a", "a.example"));
        controller.SampleTick();
        QCOMPARE(engine.HeldCount(), 1);
        model.reset();
        const ResultCount delivered(controller);
        engine.Open();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.Count(), 1, kWaitMs);
        controller.SampleTick();  // with the model gone a tick adds nothing anywhere
        engine.Open();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.Count(), 2, kWaitMs);
    }

    void RealCycle_Loopback_RowsFillOncePerSecond() {
        TargetList targets;
        ResultsModel model;
        SamplingController controller(targets, model);
        model.AppendColumn("loopback", targets.AppendTarget("loopback", "127.0.0.1"));
        controller.SetPeriod(1000);
        // Two ticks, and the first tick's result in its own row.
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() >= 2 && !model.CellText(model.rowCount() - 1, 1).isEmpty(), kWaitMs);
        const int oldest = model.rowCount() - 1;
        QCOMPARE(model.CellText(oldest, 0).size(), qsizetype(19));  // YYYY/MM/DD HH:mm:ss
        if (const auto reason = EchoUnavailableReason()) {
            QCOMPARE(model.CellText(oldest, 1), QString::fromUtf8("≥1000ms"));
            QSKIP(reason->c_str());
        }
        QVERIFY2(QRegularExpression("^[0-9]+ms$").match(model.CellText(oldest, 1)).hasMatch(),
                 qPrintable(model.CellText(oldest, 1)));
        // Round trips are whole milliseconds rounded down, and loopback answers within the millisecond, so
        // some tick shows "0ms": one that rounds up, or counts its own set-up or wait in, never does. A busy
        // machine may stretch the odd probe, so any of the ticks within the wait will do.
        const auto anyZero = [&model] {
            for (int row = 0; row < model.rowCount(); ++row) {
                if (model.CellText(row, 1) == "0ms") return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(anyZero(), kWaitMs);
        controller.SetPeriod(0);
    }
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::SamplingControllerTest)
#include "sampling_controller_test.moc"
