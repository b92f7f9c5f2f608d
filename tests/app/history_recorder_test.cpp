// The grid's rows and results reaching the history file, the clear command with its confirmation, and the
// notice a user gets when the history cannot be written, with the real model and a real file.
#include "app/history_recorder.h"

#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "app/menu_texts.h"
#include "app/results_model.h"
#include "history/history_reader.h"

namespace tarvelin {

class HistoryRecorderTest : public QObject {
    Q_OBJECT

  private:
    static std::filesystem::path Folder(const QTemporaryDir& dir) { return dir.path().toStdString(); }
    static HistoryOptions Options(const QTemporaryDir& dir) {
        HistoryOptions options;
        options.file = HistoryFileIn(Folder(dir));
        return options;
    }
    // Two targets with their columns, as the add command makes them.
    static void AddTwoTargets(TargetList& targets, ResultsModel& model) {
        model.AppendColumn(QStringLiteral("甲"), targets.AppendTarget("甲", "a.test"));
        model.AppendColumn(QStringLiteral("乙"), targets.AppendTarget("乙", "http://b.test/x"));
    }

  private slots:
    void TickAndResults_ReachTheFileWithTheirTargets() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        AddTwoTargets(targets, model);
        HistoryRecorder recorder(model, targets, Options(dir), nullptr);
        const DateTime when = *DateTime::FromFields(2026, 3, 1, 8, 30, 5);
        const RowSerial row = model.InsertTopRow(when);
        const std::vector<SampleResult> results = {
            {row, targets.IdAt(1), 12, ProbeOutcome::RoundTripOf(12'000)},
            {row, targets.IdAt(2), -1, ProbeOutcome::Failed(ProbeStatus::Timeout)},
        };
        model.ApplyResults(results);
        recorder.Store().Flush();

        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        const std::vector<HistoryTargetInfo> stored = reader.Targets();
        QCOMPARE(stored.size(), std::size_t{2});
        QCOMPARE(stored[1].title, std::string("乙"));
        QCOMPARE(stored[1].address, std::string("http://b.test/x"));
        const std::vector<HistoryRow> rows = reader.Rows(0, INT64_MAX, 10);
        QCOMPARE(rows.size(), std::size_t{1});
        QCOMPARE(rows[0].timeMs, UnixMsOfLocal(when));
        QCOMPARE(rows[0].cells, (std::vector<CellCode>{CodeOfRoundTrip(12'000), kNoAnswerCode}));
    }

    void TargetRemoved_ItsDeletionReachesTheFileAtTheNextTick() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        AddTwoTargets(targets, model);
        HistoryRecorder recorder(model, targets, Options(dir), nullptr);
        model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 5));
        targets.RemoveTarget(2);
        model.DeleteColumn(2);
        model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 6));
        recorder.Store().Flush();
        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        const std::vector<HistoryTargetInfo> stored = reader.Targets();
        QCOMPARE(stored.size(), std::size_t{2});
        QVERIFY(!stored[0].deletedMs);
        QVERIFY(stored[1].deletedMs.has_value());
    }

    void ClearCommand_NoKeepsHistory_YesForgetsIt() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        AddTwoTargets(targets, model);
        HistoryRecorder recorder(model, targets, Options(dir), nullptr);
        model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 5));
        recorder.Store().Flush();
        QStringList questions;
        bool answer = false;
        recorder.SetAsker([&](const QString& question) {
            questions << question;
            return answer;
        });
        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        recorder.ClearHistoryCommand();
        recorder.Store().Flush();
        QCOMPARE(reader.RowCount(0, INT64_MAX), std::int64_t{1});
        answer = true;
        recorder.ClearHistoryCommand();
        recorder.Store().Flush();
        QCOMPARE(reader.RowCount(0, INT64_MAX), std::int64_t{0});
        QCOMPARE(questions.size(), 2);
        QCOMPARE(model.rowCount(), 1);  // the grid keeps its rows
    }

    void SecondCopyOnTheFolder_UserToldItIsInUseAndWhatToDo() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        HistoryRecorder first(model, targets, Options(dir), nullptr);
        first.Store().Flush();
        HistoryRecorder second(model, targets, Options(dir), nullptr);
        QStringList notices;
        second.SetNotifier([&](const QString& text) { notices << text; });
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 10000);
        QVERIFY(notices[0].contains(QStringLiteral("正被另一个运行中的 Tarvelin 使用")));
        QVERIFY(notices[0].contains(QStringLiteral("重新启动 Tarvelin")));
        QCOMPARE(second.LastStatus().state, HistoryState::InUse);
    }

    void Install_PutsClearHistoryIntoTheSettingsMenu() {
        QTemporaryDir dir;
        MainWindow window;
        HistoryRecorder* recorder = InstallHistory(window, Folder(dir));
        QVERIFY(recorder != nullptr);
        QMenu* settings = nullptr;
        for (QAction* item : window.menuBar()->actions()) {
            if (item->text() == QString::fromUtf8(kSettingsMenuCaption)) settings = item->menu();
        }
        QVERIFY(settings != nullptr);
        QAction* clear = settings->findChild<QAction*>(QStringLiteral("ClearHistoryAction"));
        QVERIFY(clear != nullptr);
        QVERIFY(settings->actions().contains(clear));
        QCOMPARE(clear->text(), QStringLiteral("清除历史记录(&H)..."));
    }
};

}  // namespace tarvelin

QTEST_MAIN(tarvelin::HistoryRecorderTest)
#include "history_recorder_test.moc"
