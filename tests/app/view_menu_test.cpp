// The menu "查看(&V)" in the real window, offscreen: colouring cells by round trip and failure kind (and the
// grid unchanged while it is off), the statistics table fed by the sampling results, a clicked row selecting
// its target's column, copying the selected rows, and the option's keys in config.ini.

#include "app/view_menu.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QBrush>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <mutex>

#include "../support/sampling_doubles.h"
#include "app/cell_style.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/stats_view.h"
#include "app_test_support.h"

using tarvelin::CellStyle;
using tarvelin::LatencyBands;
using tarvelin::MainWindow;
using tarvelin::ProbeOutcome;
using tarvelin::ProbeStatus;
using tarvelin::ResultsModel;
using tarvelin::StatsModel;
using tarvelin::ViewMenu;

namespace {

ViewMenu& ViewMenuOf(MainWindow& window) {
    return *window.findChild<ViewMenu*>();
}

QColor BackgroundOf(const CellStyle& style, const ProbeOutcome& outcome) {
    return style.Data(outcome, Qt::BackgroundRole).value<QBrush>().color();
}

ProbeOutcome Trip(std::int64_t us) {
    return ProbeOutcome::RoundTripOf(us);
}

}  // namespace

class ViewMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_window = std::make_unique<MainWindow>();
        // No test here sends a packet: the probe answers at once, 7 ms for "a", no answer for "b".
        m_window->Sampling().SetSubmit(
            tarvelin::fakes::AnsweringSubmit([](const std::string& host) { return host == "b.example" ? -1 : 7; }));
        m_second = 0;
        m_window->Sampling().SetLocalClock([this] {
            return tarvelin::DateTime::FromWallSeconds(
                tarvelin::DateTime::FromFields(2024, 5, 1, 12, 0, 0)->WallSeconds() + m_second++);
        });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void menu_builtBesideSettings() {
        const QList<QAction*> bar = m_window->menuBar()->actions();
        QCOMPARE(bar.size(), 2);
        QCOMPARE(bar[0]->text(), QStringLiteral("设置"));
        QCOMPARE(bar[1]->text(), QStringLiteral("查看(&V)"));
        ViewMenu& view = ViewMenuOf(*m_window);
        QCOMPARE(view.CopyItem()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
        QVERIFY(!view.ColourItem()->isChecked());
        QVERIFY(view.StatsDock()->isHidden());
    }

    void cellStyle_outcomeAndRole_givesLook_data() {
        QTest::addColumn<ProbeOutcome>("outcome");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QString>("display");  // "" = the model's own text
        QTest::addColumn<QString>("tooltipPart");
        const QColor green(0xc8, 0xf0, 0xc8), yellow(0xff, 0xec, 0x9c), orange(0xff, 0xc0, 0x80);
        QTest::newRow("sub-ms") << Trip(120) << green << "0.12ms"
                                << "0.120";
        QTest::newRow("few-us") << Trip(5) << green << "0.005ms"
                                << "0.005";
        QTest::newRow("49.999ms-fast") << Trip(49'999) << green << ""
                                       << "49.999";
        QTest::newRow("50ms-medium") << Trip(50'000) << yellow << ""
                                     << "50.000";
        QTest::newRow("149ms-medium") << Trip(149'000) << yellow << ""
                                      << "149";
        QTest::newRow("150ms-slow") << Trip(150'000) << orange << ""
                                    << "150";
        QTest::newRow("timeout") << ProbeOutcome::Failed(ProbeStatus::Timeout) << QColor(0xf4, 0x70, 0x70) << ""
                                 << "超时";
        ProbeOutcome unreachable = ProbeOutcome::Failed(ProbeStatus::Unreachable);
        unreachable.icmpType = 3;
        unreachable.icmpCode = 1;
        unreachable.reporter.family = tarvelin::IpFamily::V4;
        unreachable.reporter.bytes = {127, 0, 0, 9};
        QTest::newRow("unreachable") << unreachable << QColor(0xc8, 0x9c, 0xf0) << ""
                                     << "127.0.0.9";
        QTest::newRow("name") << ProbeOutcome::Failed(ProbeStatus::NameNotFound) << QColor(0x8c, 0xb8, 0xf4) << ""
                              << "找不到主机名";
        QTest::newRow("send") << ProbeOutcome::Failed(ProbeStatus::SendFailed) << QColor(0xc8, 0xa0, 0x78) << ""
                              << "发送失败";
        QTest::newRow("permitted") << ProbeOutcome::Failed(ProbeStatus::NotPermitted) << QColor(0x50, 0x50, 0x50) << ""
                                   << "不允许";
    }
    void cellStyle_outcomeAndRole_givesLook() {
        QFETCH(ProbeOutcome, outcome);
        QFETCH(QColor, background);
        QFETCH(QString, display);
        QFETCH(QString, tooltipPart);
        CellStyle style;
        for (const int role : {Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole}) {
            QVERIFY2(!style.Data(outcome, role).isValid(), "an option that is off adds nothing");
        }
        style.SetEnabled(true);
        QCOMPARE(BackgroundOf(style, outcome), background);
        QCOMPARE(style.Data(outcome, Qt::DisplayRole).toString(), display);
        QVERIFY2(style.Data(outcome, Qt::ToolTipRole).toString().contains(tooltipPart),
                 qPrintable(style.Data(outcome, Qt::ToolTipRole).toString()));
        const QColor text = style.Data(outcome, Qt::ForegroundRole).value<QBrush>().color();
        QVERIFY2(qAbs(qGray(text.rgb()) - qGray(background.rgb())) > 100, "text stays readable on its background");
    }

    void bands_text_parsesOrRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fast");  // 0: refused
        QTest::addColumn<int>("slow");
        QTest::newRow("default") << "50,150" << 50 << 150;
        QTest::newRow("spaces") << " 20 , 80 " << 20 << 80;
        QTest::newRow("reversed") << "150,50" << 0 << 0;
        QTest::newRow("equal") << "50,50" << 0 << 0;
        QTest::newRow("zero") << "0,50" << 0 << 0;
        QTest::newRow("one") << "50" << 0 << 0;
        QTest::newRow("three") << "1,2,3" << 0 << 0;
        QTest::newRow("words") << "fast,slow" << 0 << 0;
        QTest::newRow("huge") << "50,99999999" << 0 << 0;
    }
    void bands_text_parsesOrRefuses() {
        QFETCH(QString, text);
        QFETCH(int, fast);
        QFETCH(int, slow);
        const std::optional<LatencyBands> bands = tarvelin::ParseLatencyBands(text.toStdString());
        QCOMPARE(bands.has_value(), fast != 0);
        if (bands) QCOMPARE(*bands, (LatencyBands{fast, slow}));
    }

    // The grid must look exactly as before while the option is off; on, the same cells gain colours.
    void colouring_offThenOn_changesOnlyWithOption() {
        MainWindow& window = *m_window;
        Sample(2);
        const ResultsModel& model = *window.Model();
        const QModelIndex answered = model.index(0, 1);
        const QModelIndex failed = model.index(0, 2);
        QCOMPARE(answered.data().toString(), QStringLiteral("7ms"));
        QCOMPARE(failed.data().toString(), QString::fromUtf8("≥1000ms"));
        for (const int role : {Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole}) {
            QVERIFY(!answered.data(role).isValid());
            QVERIFY(!failed.data(role).isValid());
            QVERIFY(!model.index(0, 0).data(role).isValid());
        }
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(ViewMenuOf(window).ColourItem()->isChecked());
        // The roles the style adds carry the types views expect.
        QAbstractItemModelTester tester(window.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(answered.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xc8, 0xf0, 0xc8));
        QCOMPARE(failed.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xf4, 0x70, 0x70));
        QVERIFY(failed.data(Qt::ToolTipRole).toString().contains(QStringLiteral("超时")));
        QVERIFY2(!model.index(0, 0).data(Qt::BackgroundRole).isValid(), "the time column keeps its look");
        QCOMPARE(answered.data().toString(), QStringLiteral("7ms"));
        ViewMenuOf(window).SetBands(LatencyBands{5, 6});
        QCOMPARE(answered.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xff, 0xc0, 0x80));
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!answered.data(Qt::BackgroundRole).isValid());
    }

    void stats_resultsDelivered_tableShowsFigures() {
        MainWindow& window = *m_window;
        Sample(3);
        ViewMenu& view = ViewMenuOf(window);
        const StatsModel& stats = view.Stats();
        QCOMPARE(stats.rowCount(), 2);
        const tarvelin::TargetSummary a = stats.Summary(window.Targets().IdAt(1));
        QCOMPARE(a.sent, 3);
        QCOMPARE(a.received, 3);
        QCOMPARE(a.medianUs, std::optional<std::int64_t>(7000));
        QCOMPARE(a.jitterUs, std::optional<std::int64_t>(0));
        const tarvelin::TargetSummary b = stats.Summary(window.Targets().IdAt(2));
        QCOMPARE(b.sent, 3);
        QCOMPARE(b.lossPercent, 100.0);
        QCOMPARE(b.failureRun, 3);
        QTRY_COMPARE(stats.index(1, StatsModel::kSent).data().toString(), QStringLiteral("3"));
        QCOMPARE(stats.index(0, StatsModel::kTitle).data().toString(), QStringLiteral("a"));
        QCOMPARE(stats.index(0, StatsModel::kAverage).data().toString(), QStringLiteral("7.0"));
        QCOMPARE(stats.index(1, StatsModel::kLoss).data().toString(), QStringLiteral("100.0"));
        QCOMPARE(stats.index(1, StatsModel::kLast).data().toString(), QStringLiteral("超时"));
        QCOMPARE(stats.index(1, StatsModel::kAverage).data().toString(), QStringLiteral("—"));
    }

    void stats_sortByLoss_worstFirstThenRowClickSelectsColumn() {
        MainWindow& window = *m_window;
        Sample(2);
        ViewMenu& view = ViewMenuOf(window);
        QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
        QVERIFY(view.StatsDock()->isVisible());
        QTableView* table = view.StatsPanel()->Table();
        table->sortByColumn(StatsModel::kLoss, Qt::DescendingOrder);
        QCOMPARE(table->model()->index(0, StatsModel::kTitle).data().toString(), QStringLiteral("b"));
        const QRect first = table->visualRect(table->model()->index(0, StatsModel::kTitle));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());
        const QModelIndexList selected = window.View()->selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), window.Model()->rowCount());
        for (const QModelIndex& index : selected) QCOMPARE(index.column(), 2);
    }

    void stats_windowPicker_switchesWindow() {
        ViewMenu& view = ViewMenuOf(*m_window);
        QComboBox* picker = view.StatsPanel()->WindowPicker();
        picker->setCurrentIndex(picker->findData(static_cast<int>(tarvelin::StatsWindow::SinceStart)));
        QCOMPARE(view.Stats().Window(), tarvelin::StatsWindow::SinceStart);
    }

    // Catches rows too tall for a screen's worth of targets.
    void stats_fiftyTargets_fitInTheDock() {
        MainWindow& window = *m_window;
        for (int i = 0; i < 50; ++i) window.AddTarget(QString::number(i), QStringLiteral("a.example"), 66);
        ViewMenu& view = ViewMenuOf(window);
        view.StatsItem()->trigger();
        QTableView* table = view.StatsPanel()->Table();
        QCOMPARE(table->model()->rowCount(), 50);
        QTRY_VERIFY(table->isVisible());
        QVERIFY(table->rowHeight(0) <= table->fontMetrics().height() + 2);
        QVERIFY2(table->viewport()->height() >= 50 * table->rowHeight(0), "all fifty rows are on screen at once");
    }

    void copy_ctrlShiftC_putsSelectedRowsAsTabs() {
        MainWindow& window = *m_window;
        Sample(2);
        int colourDialogs = 0;
        window.SetColourDialogRunner([&](QWidget*) -> std::optional<QColor> {
            ++colourDialogs;
            return std::nullopt;
        });
        window.View()->setFocus();
        window.View()->selectRow(1);
        QApplication::clipboard()->clear();
        QTest::keyClick(window.View(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QString expected = window.Model()->CellText(1, 0) + QString::fromUtf8("\t7ms\t≥1000ms\n");
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QCOMPARE(colourDialogs, 0);
        QTest::keyClick(window.View(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(colourDialogs, 1);
    }

    void settings_oldFileThenSaved_restoresOption() {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("config.ini")).toStdString();
        {
            std::ofstream old(file);
            old << "[Internet_Check_Settings_And_URL]\r\nStart=1\r\n";
        }
        ViewMenu& view = ViewMenuOf(*m_window);
        view.RestoreSettings(file);
        QVERIFY(!view.Style().Enabled());
        QCOMPARE(view.Style().Bands(), LatencyBands{});
        view.SetColouring(true);
        view.SetBands(LatencyBands{20, 80});
        QVERIFY(view.SaveSettings(file));

        MainWindow other;
        ViewMenu& restored = ViewMenuOf(other);
        restored.RestoreSettings(file);
        QVERIFY(restored.Style().Enabled());
        QVERIFY(restored.ColourItem()->isChecked());
        QCOMPARE(restored.Style().Bands(), (LatencyBands{20, 80}));
    }

    void settings_unwritablePlace_saveSaysSo() {
        ViewMenu& view = ViewMenuOf(*m_window);
        QVERIFY(!view.SaveSettings("/nonexistent-directory/config.ini"));
    }

  private:
    // Two targets "a" (7 ms) and "b" (no answer), then ticks, each waiting until both results are in.
    void Sample(int ticks) {
        MainWindow& window = *m_window;
        if (window.Targets().TargetCount() == 0) {
            window.AddTarget(QStringLiteral("a"), QStringLiteral("a.example"), 66);
            window.AddTarget(QStringLiteral("b"), QStringLiteral("b.example"), 66);
        }
        QSignalSpy delivered(&window.Sampling(), &tarvelin::SamplingController::ResultDelivered);
        for (int i = 0; i < ticks; ++i) {
            window.Sampling().SampleTick();
            QTRY_COMPARE(delivered.size(), 2 * (i + 1));
        }
    }

    std::unique_ptr<MainWindow> m_window;
    std::int64_t m_second = 0;
};

QTEST_MAIN(ViewMenuTest)
#include "view_menu_test.moc"
