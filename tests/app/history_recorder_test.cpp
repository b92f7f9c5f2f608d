// The grid's rows and results reaching the history file, the clear and keeping commands with their questions,
// and the notices a user gets when the history or its setting cannot be written; real model, real files.
#include "app/history_recorder.h"

#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include "app/main_window.h"
#include "app/menu_texts.h"
#include "app/results_model.h"
#include "app/window_features.h"
#include "app_test_support.h"
#include "history/history_reader.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {

// Each test builds its own target list, model and recorder around a file in a temporary folder,
// and flushes the store before opening a HistoryReader on that file, since the reader is expected
// to see only what a flush has committed.
class HistoryRecorderTest : public QObject {
    Q_OBJECT

  private:
    // The recorder's options and every reader call HistoryFileIn on this same path, so both sides
    // name one file.
    static std::filesystem::path Folder(const QTemporaryDir& dir) { return dir.path().toStdString(); }
    // The rows these tests make are of 1 March 2026; the history's clock stands a minute later, so its
    // retention keeps them.
    static HistoryOptions Options(const QTemporaryDir& dir) {
        HistoryOptions options;
        options.file = HistoryFileIn(Folder(dir));
        // The clock is fixed at 08:31:00 local time on the same day as the rows most tests insert
        // (08:30:05 to 08:30:07), so they are less than a minute old and retention keeps them; two
        // tests replace it with a clock of their own.
        options.clock = [] { return UnixMsOfLocal(*DateTime::FromFields(2026, 3, 1, 8, 31, 0)); };
        return options;
    }
    // Two targets with their columns, as the add command makes them.
    static void AddTwoTargets(TargetList& targets, ResultsModel& model) {
        // The id that AppendTarget returns ties the column to its target; the tests then fetch the
        // ids back with IdAt(1) and IdAt(2).
        model.AppendColumn(QStringLiteral("甲"), targets.AppendTarget("甲", "a.test"));
        // This address has a scheme and a path, and the first test checks that the file stores it
        // unchanged.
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
        // Results name their row by the serial that InsertTopRow returns, not by its position in
        // the grid.
        const RowSerial row = model.InsertTopRow(when);
        const std::vector<SampleResult> results = {
            {row, targets.IdAt(1), ProbeOutcome::RoundTripOf(12'000)},
            {row, targets.IdAt(2), ProbeOutcome::Failed(ProbeStatus::Timeout)},
        };
        // As the sampling hands them on: the grid takes the batch, then the stream's consumers get it.
        model.ApplyResults(results);
        // The recorder gets the same batch after the grid has applied it, in the order the
        // sampling uses.
        recorder.RecordResults(results);
        // Without this flush the reader opened below would find no committed row.
        recorder.Store().Flush();

        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        const std::vector<HistoryTargetInfo> stored = reader.Targets();
        QCOMPARE(stored.size(), std::size_t{2});
        QCOMPARE(stored[1].title, std::string("乙"));
        QCOMPARE(stored[1].address, std::string("http://b.test/x"));
        const std::vector<HistoryRow> rows = reader.Rows(0, INT64_MAX, 10);
        QCOMPARE(rows.size(), std::size_t{1});
        // The row is filed under UnixMsOfLocal of the moment it was stamped with, in milliseconds
        // since 1970.
        QCOMPARE(rows[0].timeMs, UnixMsOfLocal(when));
        // Cells follow the column order: the 12,000 round trip becomes CodeOfRoundTrip(12'000),
        // and the timeout becomes kNoAnswerCode.
        QCOMPARE(rows[0].cells, (std::vector<CellCode>{CodeOfRoundTrip(12'000), kNoAnswerCode}));
    }

    // Rows with the same columns share one list of their targets; a column added between rows must not.
    void ColumnAddedBetweenRows_EachRowTakesTheResultsOfItsOwnTargets() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        AddTwoTargets(targets, model);
        HistoryRecorder recorder(model, targets, Options(dir), nullptr);
        const RowSerial first = model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 5));
        const RowSerial second = model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 6));
        // The third target arrives after the first two rows were begun, so those rows were begun
        // with two targets and only the third row with three.
        model.AppendColumn(QStringLiteral("丙"), targets.AppendTarget("丙", "c.test"));
        const RowSerial third = model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 7));
        const TargetId a = targets.IdAt(1);
        const TargetId b = targets.IdAt(2);
        const TargetId c = targets.IdAt(3);
        // This batch also carries a result for c in the second row, which was begun without c; the
        // expected cells show that it is dropped and does not spill into the other rows.
        const std::vector<SampleResult> results = {
            {first, a, ProbeOutcome::RoundTripOf(11'000)},  {first, b, ProbeOutcome::RoundTripOf(12'000)},
            {second, a, ProbeOutcome::RoundTripOf(21'000)}, {second, b, ProbeOutcome::RoundTripOf(22'000)},
            {second, c, ProbeOutcome::RoundTripOf(29'000)},  // not probed in that row
            {third, a, ProbeOutcome::RoundTripOf(31'000)},  {third, b, ProbeOutcome::RoundTripOf(32'000)},
            {third, c, ProbeOutcome::RoundTripOf(33'000)},
        };
        model.ApplyResults(results);
        recorder.RecordResults(results);
        recorder.Store().Flush();

        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        std::vector<HistoryRow> rows = reader.Rows(0, INT64_MAX, 10);
        // The rows are sorted by time so that the checks do not depend on the order in which Rows
        // returns them.
        std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.timeMs < y.timeMs; });
        QCOMPARE(rows.size(), std::size_t{3});
        QCOMPARE(rows[0].cells, (std::vector<CellCode>{CodeOfRoundTrip(11'000), CodeOfRoundTrip(12'000)}));
        QCOMPARE(rows[1].cells, (std::vector<CellCode>{CodeOfRoundTrip(21'000), CodeOfRoundTrip(22'000)}));
        QCOMPARE(rows[2].cells,
                 (std::vector<CellCode>{CodeOfRoundTrip(31'000), CodeOfRoundTrip(32'000), CodeOfRoundTrip(33'000)}));
    }

    void TargetRemoved_ItsDeletionReachesTheFileAtTheNextTick() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        AddTwoTargets(targets, model);
        HistoryRecorder recorder(model, targets, Options(dir), nullptr);
        model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 5));
        // The target leaves the list and its column leaves the grid before the next row, and that
        // row's insertion is what carries the deletion into the file.
        targets.RemoveTarget(2);
        model.DeleteColumn(2);
        model.InsertTopRow(*DateTime::FromFields(2026, 3, 1, 8, 30, 6));
        recorder.Store().Flush();
        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        const std::vector<HistoryTargetInfo> stored = reader.Targets();
        QCOMPARE(stored.size(), std::size_t{2});
        // The first target has no deletion time; only the removed one gets one.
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
        // The asker records each question and returns the current answer, so the test can answer
        // no first and yes second.
        recorder.SetAsker([&](const QString& question) {
            questions << question;
            return answer;
        });
        HistoryReader reader;
        // The reader is opened once before both clears, so its counts are expected to follow the
        // later flushes.
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        recorder.ClearHistoryCommand();
        recorder.Store().Flush();
        // After a no, the single row is still in the file.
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
        // Both recorders point at the same folder's file; the first has already flushed when the
        // second starts.
        HistoryRecorder first(model, targets, Options(dir), nullptr);
        first.Store().Flush();
        HistoryRecorder second(model, targets, Options(dir), nullptr);
        QStringList notices;
        second.SetNotifier([&](const QString& text) { notices << text; });
        // The notice arrives later rather than during the constructor, so the test waits up to ten
        // seconds for exactly one.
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
            // The settings menu is found by the caption kSettingsMenuCaption gives, not by an
            // object name.
            if (item->text() == QString::fromUtf8(kSettingsMenuCaption)) settings = item->menu();
        }
        QVERIFY(settings != nullptr);
        // Each action is found by object name and then checked against the menu's own action list,
        // so being a child of the menu is not enough.
        QAction* clear = settings->findChild<QAction*>(QStringLiteral("ClearHistoryAction"));
        QVERIFY(clear != nullptr);
        QVERIFY(settings->actions().contains(clear));
        QCOMPARE(clear->text(), QStringLiteral("清除历史记录(&H)..."));
        QAction* keep = settings->findChild<QAction*>(QStringLiteral("HistoryKeepAction"));
        QVERIFY(keep != nullptr);
        QVERIFY(settings->actions().contains(keep));
    }

    // A user who keeps 90 days must not lose the older ticks to the default 30 at the next start; a
    // shorter period deletes only after a yes, and is stored for the next start.
    void HistoryKeep_StoredSettingHoldsFromTheStart_ShorterOneAfterAYes() {
        QTemporaryDir dir;
        const std::filesystem::path settings = Folder(dir) / std::string(kSettingsFileName);
        // The stored 90 days exist before anything starts, so InstallHistory has to read them
        // rather than fall back to the default.
        QVERIFY(WriteProfileString(settings, kSettingsSection, kHistoryDaysKey, "90"));
        const std::int64_t now = SystemClockMs();
        constexpr std::int64_t kDayMs = 86'400'000;
        {
            HistoryOptions earlier = Options(dir);
            earlier.clock = SystemClockMs;
            // This earlier run writes the history directly, with the system clock and a 90-day
            // period, so none of its ticks are due for deletion.
            earlier.retention.fullResolutionDays = 90;
            History history(std::move(earlier));
            // The target exists from 61 days back, before its first tick.
            history.AddTarget(1, "甲", "a.test", now - 61 * kDayMs);
            // A tick every twelve hours up to the last day: no pause that retention would count short.
            for (RowSerial row = 1; row <= 119; ++row) {
                // Row 1 is at now minus 60 days plus 6 hours, and each later row is half a day on,
                // so row 119 is at now minus 18 hours; all 119 fall within 90 days.
                history.BeginRow(row, now - 60 * kDayMs + 6 * 3'600'000 + (row - 1) * kDayMs / 2, {1});
                history.SetResult(row, 1, ProbeOutcome::RoundTripOf(5'000));
            }
        }
        MainWindow window;
        HistoryRecorder* recorder = InstallHistory(window, Folder(dir));
        // The window takes the stored 90 days, together with a limit of 1024.
        QCOMPARE(recorder->Keep(), (HistoryKeep{90, 1024}));
        window.Model()->InsertTopRow(DateTime::Now());
        recorder->Store().Flush();
        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        // The 119 earlier ticks plus the row just inserted make 120.
        QCOMPARE(reader.RowCount(0, INT64_MAX), std::int64_t{120});

        // Twenty days is shorter than the 90 in force, so the command must ask before deleting
        // anything.
        recorder->SetKeepAsker([](const HistoryKeep&) { return HistoryKeep{20, 1024}; });
        QStringList questions;
        bool answer = false;
        recorder->SetAsker([&](const QString& question) {
            questions << question;
            return answer;
        });
        recorder->HistoryKeepCommand();
        recorder->Store().Flush();
        QCOMPARE(questions.size(), 1);
        QCOMPARE(recorder->Keep().days, 90);
        // After a no, no row is deleted and the settings file still holds 90.
        QCOMPARE(reader.RowCount(0, INT64_MAX), std::int64_t{120});
        QCOMPARE(ReadProfileString(settings, kSettingsSection, kHistoryDaysKey, ""), std::string("90"));

        answer = true;
        recorder->HistoryKeepCommand();
        recorder->Store().Flush();
        QCOMPARE(recorder->Keep().days, 20);
        // A tick stays if it is at most 20 days old: row 81 is at now minus 20 days plus 6 hours
        // and is kept, while row 80 is at now minus 20 days minus 6 hours and is deleted, so rows
        // 81 to 119 (39) plus the new one make 40.
        QCOMPARE(reader.RowCount(0, INT64_MAX), std::int64_t{40});  // the last twenty days' ticks and the new one
        QCOMPARE(ReadProfileString(settings, kSettingsSection, kHistoryDaysKey, ""), std::string("20"));
        // The limit is written alongside the days even though only the days changed.
        QCOMPARE(ReadProfileString(settings, kSettingsSection, kHistoryLimitKey, ""), std::string("1024"));
        // Keeping more deletes nothing, so it needs no question.
        recorder->SetKeepAsker([](const HistoryKeep&) { return HistoryKeep{45, 4096}; });
        // Forty-five days is longer than 20, so the question count stays at 2.
        recorder->HistoryKeepCommand();
        QCOMPARE(questions.size(), 2);
        QCOMPARE(recorder->Keep(), (HistoryKeep{45, 4096}));
    }

    void HistoryKeep_SettingsFileUnwritable_AppliedForThisRunAndUserTold() {
        QTemporaryDir dir;
        TargetList targets;
        ResultsModel model;
        HistoryRecorder recorder(model, targets, Options(dir), nullptr);
        // A folder that is a plain file: no one, root included, can write below it.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // SetSettingsFile moves the keep setting's destination beneath the plain file, so writing
        // it has to fail.
        recorder.SetSettingsFile(Folder(dir) / "blocker" / "config.ini");
        recorder.SetKeepAsker([](const HistoryKeep&) { return HistoryKeep{60, 2048}; });
        QStringList notices;
        recorder.SetNotifier([&](const QString& text) { notices << text; });
        recorder.HistoryKeepCommand();
        // The new keep still takes effect for this run despite the failed write, and exactly one
        // notice tells the user.
        QCOMPARE(recorder.Keep(), (HistoryKeep{60, 2048}));
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices[0].contains(QStringLiteral("本次运行中有效")));
        QVERIFY(notices[0].contains(QStringLiteral("请确保该文件可以写入")));
    }

    void HistoryKeepDialog_ShowsCurrent_ReturnsWhatTheUserSet() {
        std::optional<HistoryKeep> seen;
        // The callback gets the dialog once it opens, reads the values shown, changes them and
        // accepts with Return.
        testing::WhenOpened([&](QWidget* dialog) {
            QVERIFY(dialog != nullptr);
            auto* days = dialog->findChild<QSpinBox*>(QStringLiteral("HistoryDays"));
            auto* limit = dialog->findChild<QSpinBox*>(QStringLiteral("HistoryLimit"));
            QVERIFY(days != nullptr && limit != nullptr);
            seen = HistoryKeep{days->value(), limit->value()};
            days->setValue(7);
            limit->setValue(100'000'000);  // beyond the range: held at its top
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        // The dialog starts from the values passed in here, which the callback records in seen.
        const std::optional<HistoryKeep> chosen = AskHistoryKeep(nullptr, HistoryKeep{30, 1024});
        QCOMPARE(seen, std::optional<HistoryKeep>(HistoryKeep{30, 1024}));
        // The days come back as typed, while the limit comes back held at kLargestHistoryLimitMb.
        QCOMPARE(chosen, std::optional<HistoryKeep>(HistoryKeep{7, kLargestHistoryLimitMb}));
        testing::WhenOpened([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        // Escape closes the dialog without a choice, which returns an empty optional.
        QCOMPARE(AskHistoryKeep(nullptr, HistoryKeep{30, 1024}), std::optional<HistoryKeep>());
    }

    // When the clocks go back, 02:59:59 summer time is followed by 02:00:00 standard time. Each tick must be
    // filed under its own moment, a second apart, not both under the standard-time reading.
    void ClocksGoBack_EachTickFiledUnderItsOwnMoment() {
        const testing::ScopedTimeZone berlin("Europe/Berlin");
        constexpr std::int64_t kLastSummerSecond = 1'792'889'999;  // 2026-10-25 00:59:59 UTC, 02:59:59 CEST
        QTemporaryDir dir;
        std::atomic<std::int64_t> nowMs{0};
        HistoryOptions options = Options(dir);
        // The history's clock follows each insertion, set 20 ms past that row's second.
        options.clock = [&nowMs] { return nowMs.load(); };
        TargetList targets;
        ResultsModel model;
        HistoryRecorder recorder(model, targets, std::move(options), nullptr);
        std::vector<RowSerial> serials;
        for (const std::int64_t second : {kLastSummerSecond, kLastSummerSecond + 1}) {
            // The rows are filed at whole seconds, as the checks below show, so the filed time
            // comes from the row's moment and not from these extra 20 ms.
            nowMs = second * 1000 + 20;
            serials.push_back(model.InsertTopRow(*DateTime::LocalOf(second)));
        }
        // Characters 11 to 18 of the time cell hold the clock time; the newer row on top reads
        // 02:00:00, earlier in local time than the older row's 02:59:59.
        QCOMPARE(model.CellText(0, 0).mid(11, 8), QStringLiteral("02:00:00"));
        QCOMPARE(model.CellText(1, 0).mid(11, 8), QStringLiteral("02:59:59"));
        recorder.Store().Flush();
        HistoryReader reader;
        QVERIFY(reader.Open(HistoryFileIn(Folder(dir))));
        const std::vector<HistoryRow> rows = reader.Rows(0, INT64_MAX, 10);
        QCOMPARE(rows.size(), std::size_t{2});
        // In the file the two rows come back in order of their true moments, exactly one second
        // apart.
        QCOMPARE(rows[0].timeMs, kLastSummerSecond * 1000);
        QCOMPARE(rows[1].timeMs, (kLastSummerSecond + 1) * 1000);
        // Given the serial and the moment of the earlier row, FiledMs gives back the summer-time
        // instant the row was filed under.
        QCOMPARE(recorder.FiledMs(serials[0], *DateTime::LocalOf(kLastSummerSecond)), kLastSummerSecond * 1000);
    }
};

}  // namespace tarvelin

// QTEST_MAIN supplies main, which creates the application object and runs each private slot as a
// test.
QTEST_MAIN(tarvelin::HistoryRecorderTest)
#include "history_recorder_test.moc"
