/*
 * Checks the results grid model on its own, with no window or sampling around it: targets are
 * added as columns after a leading time column, each InsertTopRow puts a new second's row on top
 * and returns its serial, and results are addressed by that serial and a target id rather than by
 * grid position. Most tests watch the model's signals with QSignalSpy to check that each change
 * reports only the rows and cells it touched. Results for a row or target the model no longer has
 * are dropped without a signal.
 */
#include "app/results_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

namespace tarvelin {
namespace {

// Every row in these tests falls on the same fixed day and minute, so each row's time text differs
// only in its seconds.
DateTime At(int second) {
    return *DateTime::FromFields(2016, 3, 16, 9, 5, second);
}

// Collects a row's shown texts from left to right, time column first, so that one comparison
// covers the whole row.
QStringList RowTexts(const ResultsModel& model, int row) {
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column) texts << model.CellText(row, column);
    return texts;
}

}  // namespace

class ResultsModelTest : public QObject {
    Q_OBJECT

  private slots:
    // QAbstractItemModelTester checks the model's consistency on every signal it sends, and the
    // shown view also reacts to each change, so the steps below walk through every kind of change,
    // including Clear.
    void ModelTester_EveryOperation_NoViolations() {
        ResultsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTableView view;
        view.setModel(&model);
        view.show();
        model.AppendColumn("a", 1);
        model.AppendColumn("b", 2);
        for (int second = 0; second < 5; ++second) {
            const RowSerial row = model.InsertTopRow(At(second));
            model.SetResult(row, 1, second);
            model.SetResult(row, 2, -1);
        }
        // Only the time column takes an edit.
        QVERIFY(model.setData(model.index(2, 0), "note"));
        model.AppendColumn("c", 3);
        // Removes target 1's column, so the result for target 1 on the next line has no column and
        // is dropped.
        model.DeleteColumn(1);
        model.SetResult(1, 1, 5);
        // After Clear the model can be used again from scratch: one target column plus the time
        // column makes 2 columns.
        model.Clear();
        model.AppendColumn("a", 1);
        model.InsertTopRow(At(9));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 2);
    }

    void SetResult_EachOutcome_ShowsItsText_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "0ms";
        QTest::newRow("typical") << 37 << "37ms";
        // A missing answer (-1) is shown as at least the 1000 ms timeout, unlike an answer of
        // exactly 1000 ms.
        QTest::newRow("no answer") << -1
                                   << QString::fromUtf8(
                                          "\u2265"
                                          "1000ms");
        QTest::newRow("at the timeout") << 1000 << "1000ms";
    }
    void SetResult_EachOutcome_ShowsItsText() {
        QFETCH(int, ms);
        QFETCH(QString, text);
        ResultsModel model;
        model.AppendColumn("a", 1);
        const RowSerial row = model.InsertTopRow(At(0));
        model.SetResult(row, 1, ms);
        QCOMPARE(model.data(model.index(0, 1)).toString(), text);
        QCOMPARE(model.CellText(0, 1), text);
    }

    void InsertTopRow_OneTick_RowsInsertedAtTopWithoutReset() {
        ResultsModel model;
        model.AppendColumn("a", 1);
        model.InsertTopRow(At(0));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.InsertTopRow(At(1));
        QCOMPARE(inserted.count(), 1);
        // The spy's arguments are parent, first and last: 0 and 0 mean one row went in at the top,
        // pushing the older row down to row 1.
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 0);
        QCOMPARE(reset.count(), 0);
        // An empty cell's text is "".
        QCOMPARE(RowTexts(model, 0), QStringList({"2016/03/16 09:05:01", ""}));
        QCOMPARE(RowTexts(model, 1), QStringList({"2016/03/16 09:05:00", ""}));
    }

    void SetResult_OwnRowAfterNewerRows_DataChangedForThatCellOnly() {
        ResultsModel model;
        model.AppendColumn("a", 1);
        model.AppendColumn("b", 2);
        const RowSerial own = model.InsertTopRow(At(0));
        model.InsertTopRow(At(1));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The serial still finds its row after it has moved from row 0 to row 1, and target 2 maps
        // to column 2.
        model.SetResult(own, 2, 12);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 2));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 2));
        QCOMPARE(RowTexts(model, 1), QStringList({"2016/03/16 09:05:00", "", "12ms"}));
    }

    void SetResult_RowOrColumnGone_DroppedWithoutSignal() {
        ResultsModel model;
        model.AppendColumn("a", 1);
        model.AppendColumn("b", 2);
        model.AppendColumn("c", 3);
        const RowSerial row = model.InsertTopRow(At(0));
        // Column 2 is target 2's column, so target 3 moves left into column 2.
        model.DeleteColumn(2);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Both results are dropped: target 2 no longer has a column and serial row + 1 was never
        // given out.
        model.SetResult(row, 2, 5);
        model.SetResult(row + 1, 1, 5);
        QCOMPARE(changed.count(), 0);
        model.SetResult(row, 3, 7);
        QCOMPARE(RowTexts(model, 0), QStringList({"2016/03/16 09:05:00", "", "7ms"}));
        // The time column has no target and reports TargetId 0.
        QCOMPARE(model.ColumnTarget(2), TargetId{3});
        QCOMPARE(model.ColumnTarget(0), TargetId{0});
    }

    void ApplyResults_BatchOverTwoRows_OneDataChangedPerRowAndTypedOutcomes() {
        ResultsModel model;
        for (TargetId id = 1; id <= 4; ++id) model.AppendColumn(QString::number(id), id);
        const RowSerial older = model.InsertTopRow(At(0));
        const RowSerial newer = model.InsertTopRow(At(1));
        const auto roundTrip = [](std::int64_t us) { return ProbeOutcome::RoundTripOf(us); };
        // The newer row (model row 0) gets results in columns 1, 2 and 4; the older row (model row
        // 1) gets one in column 3.
        const std::vector<SampleResult> batch = {
            {newer, 2, roundTrip(37'900)},   {newer, 4, ProbeOutcome::Failed(ProbeStatus::Unreachable)},
            {older, 3, roundTrip(16)},       {newer, 1, ProbeOutcome::Failed(ProbeStatus::NameNotFound)},
            {newer + 1, 1, roundTrip(5000)},  // no such row: dropped
            {older, 9, roundTrip(5000)},      // no such column: dropped
        };
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.ApplyResults(batch);
        // There is one dataChanged per row, covering the span from its leftmost to its rightmost
        // changed column, so row 0 is reported as columns 1 to 4 even though column 3 did not
        // change.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 1));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(0, 4));
        QCOMPARE(changed.at(1).at(0).toModelIndex(), model.index(1, 3));
        QCOMPARE(changed.at(1).at(1).toModelIndex(), model.index(1, 3));
        const QString noAnswer = QString::fromUtf8("≥1000ms");
        // 37,900 us shows as 37ms, which is cut off rather than rounded, and both failure kinds
        // show the same at-timeout text.
        QCOMPARE(RowTexts(model, 0), QStringList({"2016/03/16 09:05:01", noAnswer, "37ms", "", noAnswer}));
        // The 16 us answer is under a millisecond and shows as 0ms.
        QCOMPARE(RowTexts(model, 1), QStringList({"2016/03/16 09:05:00", "", "", "0ms", ""}));
        const auto outcome = [&model](int row, int column) {
            return model.data(model.index(row, column), ResultsModel::kOutcomeRole);
        };
        QCOMPARE(outcome(0, 2).value<ProbeOutcome>().roundTripUs, std::int64_t{37'900});
        QCOMPARE(outcome(1, 3).value<ProbeOutcome>().roundTripUs, std::int64_t{10});  // kept to 10 us
        QVERIFY(outcome(0, 4).value<ProbeOutcome>().status == ProbeStatus::Unreachable);
        QVERIFY(outcome(0, 1).value<ProbeOutcome>().status == ProbeStatus::NameNotFound);
        // The outcome role gives no value for an empty cell or for the time column; only filled
        // target cells carry a ProbeOutcome.
        QVERIFY(!outcome(0, 3).isValid());  // empty cell
        QVERIFY(!outcome(0, 0).isValid());  // the time column
    }

    void DeleteColumn_EachIndex_OnlyATargetColumnGoes_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QStringList>("cells");
        // Deleting column 0 leaves everything in place, because the time column cannot be removed;
        // the time column's header is 时间.
        QTest::newRow("time column") << 0 << QStringList({"时间", "t1", "t2", "t3"})
                                     << QStringList({"2016/03/16 09:05:00", "1ms", "2ms", "3ms"});
        QTest::newRow("middle") << 2 << QStringList({"时间", "t1", "t3"})
                                << QStringList({"2016/03/16 09:05:00", "1ms", "3ms"});
        QTest::newRow("last") << 3 << QStringList({"时间", "t1", "t2"})
                              << QStringList({"2016/03/16 09:05:00", "1ms", "2ms"});
        // An index past the last column is ignored rather than removing anything.
        QTest::newRow("past the end") << 4 << QStringList({"时间", "t1", "t2", "t3"})
                                      << QStringList({"2016/03/16 09:05:00", "1ms", "2ms", "3ms"});
    }
    void DeleteColumn_EachIndex_OnlyATargetColumnGoes() {
        QFETCH(int, column);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, cells);
        ResultsModel model;
        for (TargetId id = 1; id <= 3; ++id) model.AppendColumn(QString("t%1").arg(id), id);
        const RowSerial row = model.InsertTopRow(At(0));
        for (TargetId id = 1; id <= 3; ++id) model.SetResult(row, id, static_cast<int>(id));
        model.DeleteColumn(column);
        QStringList shown;
        for (int section = 0; section < model.columnCount(); ++section) {
            shown << model.headerData(section, Qt::Horizontal).toString();
        }
        QCOMPARE(shown, headers);
        QCOMPARE(RowTexts(model, 0), cells);
    }

    // An edit is taken only when it is made on the time column with EditRole.
    void SetData_EachCellAndRole_OnlyTimeColumnEditTakes_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("taken");
        QTest::newRow("time column, edit") << 0 << int(Qt::EditRole) << true;
        QTest::newRow("time column, display") << 0 << int(Qt::DisplayRole) << false;
        QTest::newRow("target column, edit") << 1 << int(Qt::EditRole) << false;
    }
    void SetData_EachCellAndRole_OnlyTimeColumnEditTakes() {
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(bool, taken);
        ResultsModel model;
        model.AppendColumn("a", 1);
        model.InsertTopRow(At(0));
        const QModelIndex cell = model.index(0, column);
        const QString before = model.data(cell, Qt::EditRole).toString();
        QCOMPARE(model.setData(cell, "edited", role), taken);
        QCOMPARE(model.data(cell, Qt::EditRole).toString(), taken ? QString("edited") : before);
        QCOMPARE(model.data(cell, Qt::DisplayRole).toString(), taken ? QString("edited") : before);
        // The editable flag matches what setData accepts, so a view offers an editor only on the
        // time column.
        QCOMPARE(bool(model.flags(cell) & Qt::ItemIsEditable), column == 0);
    }
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::ResultsModelTest)
#include "results_model_test.moc"
