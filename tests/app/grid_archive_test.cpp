// The grid's oldest rows leaving memory for the history file and read back as the user scrolls, with the
// real model, a real history file in a temporary folder and a real view; a small memory budget makes rows
// leave after a few thousand.
#include "app/grid_archive.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdint>

#include "app/history_recorder.h"
#include "app/results_model.h"
#include "app_test_support.h"

namespace tarvelin {

namespace {

constexpr std::int64_t kStart = 1'767'225'600;  // 2026-01-01 00:00 UTC, the first row's moment
// About two blocks of 4,096 rows at two targets (12 bytes a row).
constexpr std::size_t kSmallBudget = 100'000;

// What a tick brings: an answer, a round trip below a millisecond, or no answer.
ProbeOutcome OutcomeOf(int tick, int target) {
    if ((tick + target) % 7 == 0) return ProbeOutcome::Failed(ProbeStatus::Timeout);
    return ProbeOutcome::RoundTripOf((tick * 37 + target * 11) % 400'000);
}

// The grid as the history sees it, and the same grid kept whole in memory to compare against.
class Grids {
  public:
    // The first row comes at the moment start (seconds since 1970 UTC), the next ones a second apart,
    // stamped with the local time as the sampler does.
    explicit Grids(const QTemporaryDir& dir, std::int64_t start = kStart) : m_start(start), m_clockMs(start * 1000) {
        HistoryOptions options;
        options.file = HistoryFileIn(dir.path().toStdString());
        // The history's clock follows the ticks, so its retention keeps them all; it moves on only at a
        // flush, so a row never looks late to the writer for want of its turn.
        options.clock = [this] { return m_clockMs.load(); };
        targets.AppendTarget("甲", "a.test");
        targets.AppendTarget("乙", "b.test");
        AppendColumns();
        recorder = std::make_unique<HistoryRecorder>(archived, targets, std::move(options), nullptr);
        recorder->SetAsker([](const QString&) { return true; });
        archived.SetMemoryBudget(kSmallBudget);
        LinkGridToHistory(archived, *recorder);
    }
    void AppendColumns() {
        for (ResultsModel* model : {&archived, &whole}) {
            model->AppendColumn(QStringLiteral("甲"), targets.IdAt(1));
            model->AppendColumn(QStringLiteral("乙"), targets.IdAt(2));
        }
    }
    // Ticks count more rows into both grids, the history committing as it goes.
    void Tick(int count) {
        for (int i = 0; i < count; ++i, ++m_ticks) {
            const DateTime when = *DateTime::LocalOf(m_start + m_ticks);
            for (ResultsModel* model : {&archived, &whole}) {
                const RowSerial row = model->InsertTopRow(when);
                const std::vector<SampleResult> results = {{row, targets.IdAt(1), OutcomeOf(m_ticks, 1)},
                                                           {row, targets.IdAt(2), OutcomeOf(m_ticks, 2)}};
                model->ApplyResults(results);
                // As the sampling hands the batch on, the history gets it after the grid.
                if (model == &archived) recorder->RecordResults(results);
            }
            if (m_ticks % 1000 == 999) Flush();
        }
        Flush();
    }
    void Flush() {
        m_clockMs = (m_start + m_ticks) * 1000 + clockAheadMs;
        recorder->Store().Flush();
    }
    // The first row (from the top) where the grids differ in a text or an outcome; -1 when none does.
    int FirstDifference() const {
        if (archived.rowCount() != whole.rowCount()) return -2;
        for (int row = 0; row < whole.rowCount(); ++row) {
            for (int column = 0; column < whole.columnCount(); ++column) {
                const QModelIndex a = archived.index(row, column);
                const QModelIndex w = whole.index(row, column);
                if (a.data() != w.data() || a.data(ResultsModel::kOutcomeRole) != w.data(ResultsModel::kOutcomeRole)) {
                    qWarning() << row << column << a.data() << w.data();
                    return row;
                }
            }
        }
        return -1;
    }

    std::int64_t clockAheadMs = 0;  // how far the history's clock runs ahead of the ticks
    TargetList targets;
    ResultsModel archived;
    ResultsModel whole;
    std::unique_ptr<HistoryRecorder> recorder;

  private:
    std::int64_t m_start;
    int m_ticks = 0;
    std::atomic<std::int64_t> m_clockMs;
};

}  // namespace

class GridArchiveTest : public QObject {
    Q_OBJECT

  private slots:
    void ManyRows_OldestLeaveMemory_EveryRowReadsBackTheSame() {
        QTemporaryDir dir;
        Grids grids(dir);
        grids.Tick(6000);
        // Texts that cell codes do not give back, in rows that will leave memory.
        for (ResultsModel* model : {&grids.archived, &grids.whole}) {
            QVERIFY(model->SetCellText(model->rowCount() - 1, 0, QStringLiteral("停电开始")));
            QVERIFY(model->setData(model->index(model->rowCount() - 2, 0), QStringLiteral("edited")));
            QVERIFY(model->SetCellText(model->rowCount() - 3, 2, QStringLiteral("typed by hand")));
        }
        grids.Tick(14'000);

        QCOMPARE(grids.archived.rowCount(), 20'000);
        QVERIFY(grids.archived.RowsInMemory() < 12'000);
        QVERIFY(grids.archived.Log().StorageBytes() <= kSmallBudget);
        QCOMPARE(grids.FirstDifference(), -1);
        // An archived row can still be edited.
        const int old = grids.archived.rowCount() - 5;
        QVERIFY(grids.archived.setData(grids.archived.index(old, 0), QStringLiteral("later note")));
        QCOMPARE(grids.archived.CellText(old, 0), QStringLiteral("later note"));
    }

    void ViewScrolledToTheOldestRow_ShowsItsRow() {
        QTemporaryDir dir;
        Grids grids(dir);
        grids.Tick(20'000);
        QVERIFY(grids.archived.RowsInMemory() < grids.archived.rowCount());
        QTableView view;
        view.setModel(&grids.archived);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.scrollToBottom();
        QCoreApplication::processEvents();
        const int last = grids.archived.rowCount() - 1;
        const QModelIndex shown = view.indexAt(QPoint(5, view.viewport()->height() - 2));
        QCOMPARE(shown.row(), last);
        QCOMPARE(shown.data().toString(), grids.whole.CellText(last, 0));
        QVERIFY(!shown.data().toString().isEmpty());
        view.scrollToTop();
        QCoreApplication::processEvents();
        QCOMPARE(view.indexAt(QPoint(5, 2)).row(), 0);
    }

    void HistoryCleared_ArchivedRowsLeaveTheGrid_NothingMoreLeavesMemory() {
        QTemporaryDir dir;
        Grids grids(dir);
        grids.Tick(20'000);
        const int inMemory = grids.archived.RowsInMemory();
        QVERIFY(inMemory < grids.archived.rowCount());
        {
            // The tester checks the whole model at each signal: on for the clear and a few rows after it.
            QAbstractItemModelTester tester(&grids.archived, QAbstractItemModelTester::FailureReportingMode::QtTest);
            grids.recorder->ClearHistoryCommand();
            QCOMPARE(grids.archived.rowCount(), inMemory);
            grids.Tick(10);
        }
        grids.Tick(10'000 - 10);
        QCOMPARE(grids.archived.rowCount(), inMemory + 10'000);
        QCOMPARE(grids.archived.RowsInMemory(), grids.archived.rowCount());
        for (int row : {0, inMemory - 1, grids.archived.rowCount() - 1}) {
            QCOMPARE(grids.archived.CellText(row, 0), grids.whole.CellText(row, 0));
            QCOMPARE(grids.archived.CellText(row, 2), grids.whole.CellText(row, 2));
        }
    }

    void GridRebuilt_EmptyThenNewRowsLeaveMemoryAgain() {
        QTemporaryDir dir;
        Grids grids(dir);
        grids.Tick(20'000);
        {
            QAbstractItemModelTester tester(&grids.archived, QAbstractItemModelTester::FailureReportingMode::QtTest);
            for (ResultsModel* model : {&grids.archived, &grids.whole}) model->Clear();
            grids.AppendColumns();
            QCOMPARE(grids.archived.rowCount(), 0);
            grids.Tick(10);
        }
        grids.Tick(20'000 - 10);
        QCOMPARE(grids.archived.rowCount(), 20'000);
        QVERIFY(grids.archived.RowsInMemory() < 12'000);
        QCOMPARE(grids.FirstDifference(), -1);
    }

    // Where the clocks go back, the hour 02:00 to 03:00 comes twice; the rows of each pass must come back
    // from the file as they were, not the other pass's rows of the same local time.
    void ClocksGoBack_BothPassesOfTheHourReadBackTheSame() {
        const testing::ScopedTimeZone berlin("Europe/Berlin");
        QTemporaryDir dir;
        Grids grids(dir, 1'792'882'800);  // 2026-10-24 23:00 UTC: 01:00 summer time, an hour before
        grids.Tick(20'000);
        QVERIFY(grids.archived.RowsInMemory() < 12'000);
        QCOMPARE(grids.FirstDifference(), -1);
    }

    void HistoryRetentionDropsTicks_TheirRowsLeaveTheGridAtTheNextHandOver() {
        QTemporaryDir dir;
        Grids grids(dir);
        grids.Tick(20'000);
        QVERIFY(grids.archived.RowsInMemory() < grids.archived.rowCount());
        // Two days on by the history's clock, and a one-day period: every tick is past it. (A clock ahead of
        // every tick ages them by a day at most: a month on would not do with the usual month's period.)
        grids.clockAheadMs = 2 * 86'400'000LL;
        HistoryRetention shorter;
        shorter.fullResolutionDays = 1;
        grids.recorder->Store().SetRetention(shorter);
        grids.Tick(2 * 4096);
        QCOMPARE(grids.archived.rowCount(), grids.archived.RowsInMemory());
        for (int row = 0; row < grids.archived.rowCount(); row += 97) {
            QCOMPARE(grids.archived.CellText(row, 0), grids.whole.CellText(row, 0));
            QCOMPARE(grids.archived.CellText(row, 1), grids.whole.CellText(row, 1));
        }
    }

    // The user shortens the history's period: the archived rows it no longer holds leave the grid within a
    // minute of ticks, not only at the next hand-over an hour on, and the rows in memory stay.
    void RetentionShortened_ArchivedRowsLeaveWithinAMinute() {
        QTemporaryDir dir;
        Grids grids(dir);
        grids.Tick(20'000);
        QVERIFY(grids.archived.RowsInMemory() < grids.archived.rowCount());
        // No more hand-overs from here on: only the grid's look at the file can take rows out of it.
        grids.archived.SetMemoryBudget(SIZE_MAX);
        const int inMemory = grids.archived.RowsInMemory();
        // The history's clock two days on first, then the one-day period, so that it applies to every tick.
        grids.clockAheadMs = 2 * 86'400'000LL;
        grids.Tick(0);
        HistoryRetention shorter;
        shorter.fullResolutionDays = 1;
        grids.recorder->Store().SetRetention(shorter);
        grids.recorder->Store().Flush();
        grids.Tick(60);
        QCOMPARE(grids.archived.RowsInMemory(), inMemory + 60);
        QCOMPARE(grids.archived.rowCount(), grids.archived.RowsInMemory());
    }

    void NoHistoryLinked_EveryRowStaysInMemory() {
        ResultsModel model;
        model.AppendColumn(QStringLiteral("甲"), 1);
        model.SetMemoryBudget(kSmallBudget);
        for (int i = 0; i < 20'000; ++i) model.InsertTopRow(DateTime::FromWallSeconds(kStart + i));
        QCOMPARE(model.RowsInMemory(), 20'000);
        QCOMPARE(model.rowCount(), 20'000);
    }
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::GridArchiveTest)
#include "grid_archive_test.moc"
