// The outage log of "查看(&V)" in the real window, offscreen, over a real history file in a temporary folder:
// the model's filter and order, the copy and the CSV / JSON Lines export, events of this run as they are
// detected (and filed in the history), events of an earlier run read back under their targets' titles, and
// a click that shows the event's moment in the plot and selects its row in the grid.

#include "app/outage_log.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "../support/sampling_doubles.h"
#include "app/event_watch.h"
#include "app/history_recorder.h"
#include "app/latency_plot.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/view_menu.h"
#include "app/window_features.h"
#include "app_test_support.h"
#include "history/history.h"
#include "history/history_reader.h"
#include "monitor/event_text.h"

using tarvelin::EventEnd;
using tarvelin::EventKind;
using tarvelin::ExportFormat;
using tarvelin::MainWindow;
using tarvelin::OutageLogEntry;
using tarvelin::OutageLogFilter;
using tarvelin::OutageLogModel;
using tarvelin::ProbeStatus;
using tarvelin::ViewMenu;
using tarvelin::WatchEvent;

Q_DECLARE_METATYPE(OutageLogFilter)

namespace {

// 2024-05-01 12:00:00 UTC.
constexpr std::int64_t kT0 = 1'714'564'800'000;
constexpr std::int64_t kMinute = 60'000;

OutageLogEntry Entry(std::uint64_t id, EventKind kind, tarvelin::TargetId key, const char* title, std::int64_t startMs,
                     std::optional<std::int64_t> endMs, bool live) {
    OutageLogEntry entry;
    entry.event.id = id;
    entry.event.kind = kind;
    entry.event.target = key;
    entry.event.startMs = startMs;
    entry.event.endMs = endMs;
    entry.event.end = endMs ? EventEnd::Answered : EventEnd::Open;
    entry.event.failures[static_cast<std::size_t>(ProbeStatus::Timeout)] = 4;
    entry.event.targets = kind == EventKind::AllFailing ? 2 : 0;
    entry.key = kind == EventKind::AllFailing ? 0 : key;
    entry.title = QString::fromUtf8(title);
    entry.address = QStringLiteral("%1.example").arg(entry.title);
    entry.limitUs = 150'000;
    entry.live = live;
    return entry;
}

// Earlier events 1 (A, minutes 0-2), 2 (B, minutes 5-6), 3 (all failing, minutes 10-11); live 4 (A, from
// minute 20, still going) and 5 (B, minute 20 too).
void Fill(OutageLogModel& model) {
    model.SetEarlier({Entry(1, EventKind::Outage, 11, "A", kT0, kT0 + 2 * kMinute, false),
                      Entry(2, EventKind::HighLatency, 12, "B", kT0 + 5 * kMinute, kT0 + 6 * kMinute, false),
                      Entry(3, EventKind::AllFailing, 0, "", kT0 + 10 * kMinute, kT0 + 11 * kMinute, false)});
    model.ApplyLive(Entry(4, EventKind::Outage, 11, "A", kT0 + 20 * kMinute, std::nullopt, true));
    model.ApplyLive(Entry(5, EventKind::Outage, 12, "B", kT0 + 20 * kMinute, kT0 + 21 * kMinute, true));
}

QList<quint64> IdsShown(const OutageLogModel& model) {
    QList<quint64> ids;
    for (int row = 0; row < model.rowCount(); ++row) ids << model.Entry(row).event.id;
    return ids;
}

QString ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

class OutageLogTest : public QObject {
    Q_OBJECT

  private slots:
    void model_filter_showsMatchingNewestFirst_data() {
        QTest::addColumn<OutageLogFilter>("filter");
        QTest::addColumn<QList<quint64>>("ids");
        // Two that began together: the one begun later in the run comes first.
        QTest::newRow("all") << OutageLogFilter{} << QList<quint64>{5, 4, 3, 2, 1};
        QTest::newRow("target A") << OutageLogFilter{11, std::nullopt} << QList<quint64>{4, 1};
        QTest::newRow("target B") << OutageLogFilter{12, std::nullopt} << QList<quint64>{5, 2};
        QTest::newRow("all failing has no target") << OutageLogFilter{99, std::nullopt} << QList<quint64>{};
        // A span takes the events that overlap it, one still going reaching on.
        QTest::newRow("minutes 1-6") << OutageLogFilter{std::nullopt, std::pair{kT0 + kMinute, kT0 + 6 * kMinute}}
                                     << QList<quint64>{2, 1};
        QTest::newRow("after minute 30") << OutageLogFilter{std::nullopt,
                                                            std::pair{kT0 + 30 * kMinute, kT0 + 40 * kMinute}}
                                         << QList<quint64>{4};
        QTest::newRow("A after minute 3")
            << OutageLogFilter{11, std::pair{kT0 + 3 * kMinute, kT0 + 60 * kMinute}} << QList<quint64>{4};
        QTest::newRow("between events") << OutageLogFilter{std::nullopt,
                                                           std::pair{kT0 + 7 * kMinute, kT0 + 9 * kMinute}}
                                        << QList<quint64>{};
    }
    void model_filter_showsMatchingNewestFirst() {
        QFETCH(OutageLogFilter, filter);
        QFETCH(QList<quint64>, ids);
        OutageLogModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Fill(model);
        model.SetFilter(filter);
        QCOMPARE(IdsShown(model), ids);
    }

    // An end replaces its begin; the same id in another run is another event.
    void model_liveEnd_replacesItsBegin() {
        OutageLogModel model;
        Fill(model);
        OutageLogEntry ended = Entry(4, EventKind::Outage, 11, "A", kT0 + 20 * kMinute, kT0 + 25 * kMinute, true);
        model.ApplyLive(ended);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.Entry(1).event.endMs, ended.event.endMs);
        QCOMPARE(model.index(1, OutageLogModel::kDuration).data().toString(), QStringLiteral("0:05:00"));
        QCOMPARE(model.index(0, OutageLogModel::kDuration).data().toString(), QStringLiteral("0:01:00"));
        QCOMPARE(model.index(2, OutageLogModel::kTarget).data().toString(), QStringLiteral("全部 2 个目标"));
    }

    void copy_rows_tabSeparatedNewestFirst() {
        OutageLogModel model;
        Fill(model);
        const QStringList lines = model.RowsText({3, 0}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const QStringList first = lines[0].split(QLatin1Char('\t'));
        QCOMPARE(first.size(), static_cast<int>(OutageLogModel::kColumns));
        QCOMPARE(first[OutageLogModel::kTarget], QStringLiteral("B"));
        QCOMPARE(first[OutageLogModel::kFailures], QStringLiteral("timeout 4"));
        QVERIFY(lines[1].contains(QStringLiteral("高延迟")));
    }

    // Ctrl+C in the log's table copies the selected events.
    void copy_ctrlC_putsSelectedEventsOnClipboard() {
        tarvelin::OutageLogWindow window;
        Fill(window.Model());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::clipboard()->clear();
        window.Table()->selectRow(1);
        window.Table()->setFocus();
        QTest::keyClick(window.Table(), Qt::Key_C, Qt::ControlModifier);
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied.count(QLatin1Char('\n')), 1);
        QCOMPARE(copied.split(QLatin1Char('\t')).value(OutageLogModel::kTarget), QStringLiteral("A"));
    }

    // Esc closes the log window, as it closes the main window.
    void window_escape_closes() {
        tarvelin::OutageLogWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(window.Table(), Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void export_format_writesEveryShownEvent_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("csv") << static_cast<int>(ExportFormat::Csv);
        QTest::newRow("jsonl") << static_cast<int>(ExportFormat::JsonLines);
    }
    void export_format_writesEveryShownEvent() {
        QFETCH(int, format);
        tarvelin::OutageLogWindow window;
        OutageLogModel& model = window.Model();
        Fill(model);
        // A title a spreadsheet would run, with a comma: written as text, in one field.
        model.ApplyLive(Entry(6, EventKind::Outage, 13, "=cmd,x", kT0 + 30 * kMinute, kT0 + 31 * kMinute, true));
        model.SetFilter(OutageLogFilter{std::nullopt, std::pair{kT0 + 5 * kMinute, kT0 + 60 * kMinute}});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("events"));
        QVERIFY(window.ExportTo(path, static_cast<ExportFormat>(format)));
        const QStringList lines = ReadAll(path).split(QStringLiteral("\n"), Qt::SkipEmptyParts);
        if (format == static_cast<int>(ExportFormat::Csv)) {
            QCOMPARE(lines.size(), 1 + 5);  // header, then events 6, 5, 4, 3, 2
            QVERIFY(lines[0].startsWith(QStringLiteral("event,state,id,title,host,")));
            QVERIFY2(lines[1].startsWith(QStringLiteral("outage,end,6,\"'=cmd,x\",")), qPrintable(lines[1]));
            QVERIFY2(lines[3].startsWith(QStringLiteral("outage,begin,4,A,A.example,")), qPrintable(lines[3]));
            QVERIFY2(lines[4].startsWith(QStringLiteral("all_failing,end,3,,,2,")), qPrintable(lines[4]));
            return;
        }
        QCOMPARE(lines.size(), 5);
        QList<quint64> ids;
        for (const QString& line : lines) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QVERIFY2(!object.isEmpty(), qPrintable(line));
            ids << static_cast<quint64>(object.value(QStringLiteral("id")).toInteger());
        }
        QCOMPARE(ids, (QList<quint64>{6, 5, 4, 3, 2}));
        const QJsonObject ended = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(ended.value(QStringLiteral("event")).toString(), QStringLiteral("outage"));
        QCOMPARE(ended.value(QStringLiteral("state")).toString(), QStringLiteral("end"));
        QCOMPARE(ended.value(QStringLiteral("title")).toString(), QStringLiteral("B"));
        QCOMPARE(ended.value(QStringLiteral("duration_s")).toDouble(), 60.0);
        QCOMPARE(ended.value(QStringLiteral("failures")).toObject().value(QStringLiteral("timeout")).toInt(), 4);
        QCOMPARE(ended.value(QStringLiteral("ended")).toString(), QStringLiteral("answered"));
        const QJsonObject slow = QJsonDocument::fromJson(lines[4].toUtf8()).object();
        QCOMPARE(slow.value(QStringLiteral("limit_ms")).toDouble(), 150.0);
        QCOMPARE(QJsonDocument::fromJson(lines[2].toUtf8()).object().value(QStringLiteral("state")).toString(),
                 QStringLiteral("begin"));
    }

    // The export goes where the user may not write: the user is told, and no file is left half written.
    void export_unwritablePlace_toldAndNothingWritten() {
        tarvelin::OutageLogWindow window;
        Fill(window.Model());
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString told;
        tarvelin::testing::WhenOpened([&told](QWidget* box) {
            QVERIFY(box != nullptr);
            told = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            box->close();
        });
        QVERIFY(!window.ExportTo(dir.filePath(QStringLiteral("file/events.csv")), ExportFormat::Csv));
        QVERIFY2(told.contains(QStringLiteral("再导出一次")), qPrintable(told));
    }

    // The real window: an outage of this run is in the log as it is detected and in the history file; an
    // event of an earlier run, in the same file, is read back under its target's title; a click on the
    // outage shows it in the plot and selects its row in the grid.
    void window_eventsOfThisAndEarlierRun_shownFiledAndClickShowsMoment() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        const std::int64_t noon = tarvelin::UnixMsOfLocal(*tarvelin::DateTime::FromFields(2024, 5, 1, 12, 0, 0));
        {
            tarvelin::HistoryOptions options;
            options.file = tarvelin::HistoryFileIn(folder);
            tarvelin::History earlier(options);
            earlier.AddTarget(1, "old", "old.example", noon - 60 * kMinute);
            earlier.BeginRow(1, noon - 60 * kMinute, {1});
            earlier.SetCells(1, {tarvelin::kNoAnswerCode});
            WatchEvent event;
            event.id = 1;
            event.target = 1;
            event.startMs = noon - 60 * kMinute;
            earlier.RecordEvents({event}, 150'000);  // killed before its end: the next run ends it
        }
        MainWindow window;
        window.Sampling().SetSubmit(
            tarvelin::fakes::AnsweringSubmit([](const std::string& host) { return host == "b.example" ? -1 : 7; }));
        std::int64_t second = 0;
        window.Sampling().SetLocalClock([&second] {
            return tarvelin::DateTime::FromWallSeconds(
                tarvelin::DateTime::FromFields(2024, 5, 1, 12, 0, 0)->WallSeconds() + second++);
        });
        tarvelin::HistoryRecorder* recorder = tarvelin::InstallHistory(window, folder);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.AddTarget(QStringLiteral("a"), QStringLiteral("a.example"), 66);
        window.AddTarget(QStringLiteral("b"), QStringLiteral("b.example"), 66);
        QSignalSpy detected(&window.Events(), &tarvelin::EventWatch::EventsDetected);
        int delivered = 0;
        QObject::connect(&window.Sampling(), &tarvelin::SamplingController::ResultsApplied,
                         [&delivered](const std::vector<tarvelin::SampleResult>& batch) {
                             delivered += static_cast<int>(batch.size());
                         });
        for (int i = 0; i < 4; ++i) {
            window.Sampling().SampleTick();
            QTRY_COMPARE(delivered, 2 * (i + 1));
        }
        QTRY_VERIFY(!detected.isEmpty());

        ViewMenu& view = *window.findChild<ViewMenu*>();
        tarvelin::OutageLogWindow& log = *view.OutageLog();
        QSignalSpy loaded(&log, &tarvelin::OutageLogWindow::Loaded);
        view.OutageLogItem()->trigger();
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(log.isVisible());
        const OutageLogModel& model = log.Model();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.Entry(0).title, QStringLiteral("b"));
        QVERIFY(model.Entry(0).live);
        QCOMPARE(model.index(0, OutageLogModel::kEnd).data().toString(), QStringLiteral("未结束"));
        QCOMPARE(model.Entry(1).title, QStringLiteral("old"));
        QCOMPARE(model.Entry(1).event.end, EventEnd::Stopped);  // ended by this run, at its last tick
        QCOMPARE(model.Entry(1).event.endMs, std::optional<std::int64_t>(noon - 60 * kMinute));
        QCOMPARE(log.TargetPicker()->count(), 3);  // all, b, old

        // The outage going on shows its failures so far (four ticks, every one failed for b), and counts on
        // while the log is open, row by row: the table is not rebuilt under the user, who keeps their place.
        QCOMPARE(model.Entry(0).event.Failures(tarvelin::ProbeStatus::Timeout), 4);
        QSignalSpy rebuilt(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        for (int i = 4; i < 6; ++i) {
            window.Sampling().SampleTick();
            QTRY_COMPARE(delivered, 2 * (i + 1));
        }
        QTRY_COMPARE(model.Entry(0).event.Failures(tarvelin::ProbeStatus::Timeout), 6);
        QCOMPARE(model.index(0, OutageLogModel::kFailures).data().toString(),
                 QString::fromStdString(tarvelin::EventFailuresText(model.Entry(0).event)));
        QVERIFY(model.index(0, OutageLogModel::kFailures).data().toString().contains(QLatin1String("6")));
        QCOMPARE(rebuilt.size(), 0);
        QVERIFY(!changed.isEmpty());
        QVERIFY(!model.Entry(0).event.endMs);
        // Its length so far: from its first failed tick, 12:00:00, to the last one watched, 12:00:05.
        QCOMPARE(model.index(0, OutageLogModel::kDuration).data().toString(), QStringLiteral("5 秒（进行中）"));

        recorder->Store().Flush();
        tarvelin::HistoryReader reader;
        QVERIFY(reader.Open(recorder->File()));
        const std::vector<tarvelin::StoredEvent> filed = reader.Events(INT64_MIN, INT64_MAX, 10);
        QCOMPARE(filed.size(), std::size_t{2});
        QCOMPARE(filed[0].event.startMs, model.Entry(0).event.startMs);
        QVERIFY(!filed[0].event.endMs);

        // The outage began at the first of the three failed ticks: the grid's row of 12:00:00, its oldest.
        const QRect cell = log.Table()->visualRect(model.index(0, OutageLogModel::kTarget));
        QTest::mouseClick(log.Table()->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(view.PlotWindow()->isVisible());
        const QModelIndexList selected = window.View()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].row(), window.Model()->rowCount() - 1);
        QCOMPARE(window.Model()->RowTime(selected[0].row())->WallSeconds(),
                 tarvelin::DateTime::FromFields(2024, 5, 1, 12, 0, 0)->WallSeconds());
    }
};

QTEST_MAIN(OutageLogTest)
#include "outage_log_test.moc"
