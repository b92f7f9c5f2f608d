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
#include <QInputDialog>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <fstream>
#include <memory>
#include <mutex>

#include "../support/sampling_doubles.h"
#include "app/cell_style.h"
#include "app/latency_plot.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/stats_view.h"
#include "app_test_support.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

using tarvelin::CellStyle;
using tarvelin::LatencyBands;
using tarvelin::MainWindow;
using tarvelin::ProbeOutcome;
using tarvelin::ProbeStatus;
using tarvelin::ResultsModel;
using tarvelin::StatsModel;
using tarvelin::ViewMenu;
using tarvelin::testing::WhenOpened;

namespace {

// The pointer from findChild is dereferenced as it comes back, so every test relies on the main
// window building a ViewMenu somewhere among its children.
ViewMenu& ViewMenuOf(MainWindow& window) {
    return *window.findChild<ViewMenu*>();
}

// Reads the brush the style gives for the background role and returns its colour; it is meaningful
// only once the style is enabled, since an off style returns no value at all.
QColor BackgroundOf(const CellStyle& style, const ProbeOutcome& outcome) {
    return style.Data(outcome, Qt::BackgroundRole).value<QBrush>().color();
}

// The argument is microseconds: Trip(120) is 0.12 ms and Trip(49'999) is one microsecond short of
// 50 ms.
ProbeOutcome Trip(std::int64_t us) {
    return ProbeOutcome::RoundTripOf(us);
}

}  // namespace

// Each slot gets a fresh main window from init and loses it in cleanup, so menu state, bands and
// targets never carry from one test to the next.
class ViewMenuTest : public QObject {
    Q_OBJECT

  private slots:
    // The submit double returns -1 for "b.example", which stands for no answer, and 7 for every
    // other host.
    void init() {
        m_window = std::make_unique<MainWindow>();
        // No test here sends a packet: the probe answers at once, 7 ms for "a", no answer for "b".
        m_window->Sampling().SetSubmit(
            tarvelin::fakes::AnsweringSubmit([](const std::string& host) { return host == "b.example" ? -1 : 7; }));
        // Reset here so that every test's clock starts from the same wall second.
        m_second = 0;
        // Each call of the local clock returns one second later than the call before, starting
        // from a fixed wall time, so successive readings never share a second.
        m_window->Sampling().SetLocalClock([this] {
            return tarvelin::DateTime::FromWallSeconds(
                tarvelin::DateTime::FromFields(2024, 5, 1, 12, 0, 0)->WallSeconds() + m_second++);
        });
        m_window->show();
        // Keyboard shortcuts such as Ctrl+R and Ctrl+T only reach the window once it is active, so
        // setup fails here rather than in a later key click.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    // The menu bar holds exactly two entries. The view menu starts with colouring off and the
    // statistics dock hidden, which is what the other tests assume before they switch either on.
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

    // Rows trace the default limits of 50 and 150 ms: below 50 is green, from 50 up to just under
    // 150 is yellow, and from 150 on is orange. Each failure kind has its own colour.
    void cellStyle_outcomeAndRole_givesLook_data() {
        QTest::addColumn<ProbeOutcome>("outcome");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QString>("display");  // "" = the model's own text
        QTest::addColumn<QString>("tooltipPart");
        const QColor green(0xc8, 0xf0, 0xc8), yellow(0xff, 0xec, 0x9c), orange(0xff, 0xc0, 0x80);
        // 120 µs is displayed as 0.12ms with the trailing zero dropped, while the tooltip keeps
        // three decimals as 0.120.
        QTest::newRow("sub-ms") << Trip(120) << green << "0.12ms"
                                << "0.120";
        QTest::newRow("few-us") << Trip(5) << green << "0.005ms"
                                << "0.005";
        // 49,999 µs is still below the fast limit, so the cell is green and the empty display
        // leaves the model's own text in place.
        QTest::newRow("49.999ms-fast") << Trip(49'999) << green << ""
                                       << "49.999";
        // Exactly 50,000 µs is already yellow, so a limit belongs to the band above it.
        QTest::newRow("50ms-medium") << Trip(50'000) << yellow << ""
                                     << "50.000";
        QTest::newRow("149ms-medium") << Trip(149'000) << yellow << ""
                                      << "149";
        QTest::newRow("150ms-slow") << Trip(150'000) << orange << ""
                                    << "150";
        QTest::newRow("timeout") << ProbeOutcome::Failed(ProbeStatus::Timeout) << QColor(0xf4, 0x70, 0x70) << ""
                                 << "超时";
        // An unreachable outcome carries the ICMP type and code and the address that reported it.
        // The tooltip must name that reporter, here 127.0.0.9.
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
    // The style adds nothing while it is off: all four roles are invalid. Once it is on, it
    // supplies the background, the display override, the tooltip and a foreground chosen for
    // contrast.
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
        // qGray runs from 0 to 255. For the darkest background, 0x50 grey (gray level 80), the
        // text must be lighter than 180 or else darker than zero, which cannot happen, so it must
        // be light.
        QVERIFY2(qAbs(qGray(text.rgb()) - qGray(background.rgb())) > 100, "text stays readable on its background");
    }

    // The text is in milliseconds and the expected limits are in microseconds, so "0.02,0.04"
    // gives 20 and 40. A row refused by the parser has 0 in both columns.
    void bands_text_parsesOrRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fast");  // microseconds; 0: refused
        QTest::addColumn<int>("slow");
        QTest::newRow("default") << "50,150" << 50000 << 150000;
        QTest::newRow("spaces") << " 20 , 80 " << 20000 << 80000;
        QTest::newRow("LAN fractions") << "0.02,0.04" << 20 << 40;
        QTest::newRow("reversed") << "150,50" << 0 << 0;
        QTest::newRow("equal") << "50,50" << 0 << 0;
        QTest::newRow("zero") << "0,50" << 0 << 0;
        QTest::newRow("one") << "50" << 0 << 0;
        QTest::newRow("three") << "1,2,3" << 0 << 0;
        QTest::newRow("words") << "fast,slow" << 0 << 0;
        // Even a well-ordered pair is refused when the slow limit is this large, so the parser has
        // an upper bound as well.
        QTest::newRow("huge") << "50,99999999" << 0 << 0;
    }
    void bands_text_parsesOrRefuses() {
        QFETCH(QString, text);
        QFETCH(int, fast);
        QFETCH(int, slow);
        const std::optional<LatencyBands> bands = tarvelin::ParseLatencyBands(text.toStdString());
        QCOMPARE(bands.has_value(), fast != 0);
        // The braced value is wrapped in parentheses so that its comma does not split the macro's
        // arguments.
        if (bands) QCOMPARE(*bands, (LatencyBands{fast, slow}));
    }

    // A LAN's round trips are fractions of a millisecond: the limits typed into the bands dialog may be too,
    // and a cell of 0.03 ms then falls between them.
    void bandsDialog_typedFractions_colourSubMillisecondTrips() {
        ViewMenu& view = ViewMenuOf(*m_window);
        // Colouring is switched on first, otherwise BackgroundOf would read an unset role.
        view.SetColouring(true);
        QString shown;
        // The handler is registered before the command opens the dialog. It records the pre-filled
        // text and then answers with LAN fractions.
        WhenOpened([&shown](QWidget* opened) {
            auto* ask = qobject_cast<QInputDialog*>(opened);
            QVERIFY(ask != nullptr);
            shown = ask->textValue();
            ask->setTextValue(QStringLiteral("0.02,0.04"));
            ask->accept();
        });
        view.BandsCommand();
        // Before anything is typed, the dialog offers the defaults in whole milliseconds.
        QCOMPARE(shown, QStringLiteral("50,150"));
        QCOMPARE(view.Style().Bands(), (LatencyBands{20, 40}));
        // With limits of 20 and 40 µs, 10 µs falls below the fast limit (green), 30 lies between
        // the two (yellow), and 40 equals the slow limit (orange).
        QCOMPARE(BackgroundOf(view.Style(), Trip(10)), QColor(0xc8, 0xf0, 0xc8));
        QCOMPARE(BackgroundOf(view.Style(), Trip(30)), QColor(0xff, 0xec, 0x9c));
        QCOMPARE(BackgroundOf(view.Style(), Trip(40)), QColor(0xff, 0xc0, 0x80));
        // Opened again, the dialog shows the limits as they were typed.
        WhenOpened([&shown](QWidget* opened) {
            auto* ask = qobject_cast<QInputDialog*>(opened);
            QVERIFY(ask != nullptr);
            shown = ask->textValue();
            // Rejecting leaves the bands as they were; only the text the dialog was pre-filled
            // with matters here.
            ask->reject();
        });
        view.BandsCommand();
        QCOMPARE(shown, QStringLiteral("0.02,0.04"));
    }

    // What a version that knows whole milliseconds only reads from the file this one saved, and what this
    // one reads from a file that such a version saved since.
    void settings_fractionsSaved_olderReaderGetsNearestWholeLimits() {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("config.ini")).toStdString();
        ViewMenu& view = ViewMenuOf(*m_window);
        view.SetBands(LatencyBands{20, 40});
        QVERIFY(view.SaveSettings(file));
        // The whole key gets 1,2 rather than 0,0, because the whole-number parser refuses a zero
        // limit and equal limits. The fractions are kept only in the exact key.
        QCOMPARE(tarvelin::ReadProfileString(file, tarvelin::kSettingsSection, tarvelin::kLatencyBandsKey, ""),
                 std::string("1,2"));
        QCOMPARE(tarvelin::ReadProfileString(file, tarvelin::kSettingsSection, tarvelin::kLatencyBandsExactKey, ""),
                 std::string("0.02,0.04"));
        {
            // A second window reads the same file and recovers the exact microsecond limits rather
            // than the whole ones.
            MainWindow other;
            ViewMenu& restored = ViewMenuOf(other);
            restored.RestoreSettings(file);
            QCOMPARE(restored.Style().Bands(), (LatencyBands{20, 40}));
        }
        // An older version saves 30,90 over the whole key and leaves the exact one alone.
        QVERIFY(tarvelin::WriteProfileString(file, tarvelin::kSettingsSection, tarvelin::kLatencyBandsKey, "30,90"));
        MainWindow other;
        ViewMenu& restored = ViewMenuOf(other);
        restored.RestoreSettings(file);
        // The exact key still says 0.02,0.04, but it no longer matches 30,90, so the whole key
        // wins and gives 30,000 and 90,000 µs.
        QCOMPARE(restored.Style().Bands(), (LatencyBands{30000, 90000}));
    }

    // The grid must look exactly as before while the option is off; on, the same cells gain colours.
    void colouring_offThenOn_changesOnlyWithOption() {
        MainWindow& window = *m_window;
        Sample(2);
        const ResultsModel& model = *window.Model();
        // Row 0 is the first tick. Column 1 is target "a", column 2 is target "b", and column 0
        // holds the time.
        const QModelIndex answered = model.index(0, 1);
        const QModelIndex failed = model.index(0, 2);
        QCOMPARE(answered.data().toString(), QStringLiteral("7ms"));
        QCOMPARE(failed.data().toString(), QString::fromUtf8("≥1000ms"));
        for (const int role : {Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole}) {
            QVERIFY(!answered.data(role).isValid());
            QVERIFY(!failed.data(role).isValid());
            QVERIFY(!model.index(0, 0).data(role).isValid());
        }
        // Ctrl+R toggles colouring, and the menu's check mark has to follow the key.
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(ViewMenuOf(window).ColourItem()->isChecked());
        // The roles the style adds carry the types views expect.
        QAbstractItemModelTester tester(window.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(answered.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xc8, 0xf0, 0xc8));
        QCOMPARE(failed.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xf4, 0x70, 0x70));
        QVERIFY(failed.data(Qt::ToolTipRole).toString().contains(QStringLiteral("超时")));
        QVERIFY2(!model.index(0, 0).data(Qt::BackgroundRole).isValid(), "the time column keeps its look");
        QCOMPARE(answered.data().toString(), QStringLiteral("7ms"));
        // With limits of 5,000 and 6,000 µs, the 7 ms cell (7,000 µs) is past the slow limit, so
        // it turns orange at once without any new sample.
        ViewMenuOf(window).SetBands(LatencyBands{5000, 6000});
        QCOMPARE(answered.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xff, 0xc0, 0x80));
        // A second Ctrl+R switches colouring off, and the background role becomes invalid again.
        QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!answered.data(Qt::BackgroundRole).isValid());
    }

    void stats_resultsDelivered_tableShowsFigures() {
        MainWindow& window = *m_window;
        // After three ticks, "a" has three identical 7 ms answers, so its median is 7,000 µs and
        // its jitter is zero. "b" has three failures in a row and 100% loss.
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
        // This waits instead of comparing at once, since the table's text may update later than
        // the summary read above.
        QTRY_COMPARE(stats.index(1, StatsModel::kSent).data().toString(), QStringLiteral("3"));
        QCOMPARE(stats.index(0, StatsModel::kTitle).data().toString(), QStringLiteral("a"));
        QCOMPARE(stats.index(0, StatsModel::kAverage).data().toString(), QStringLiteral("7.0"));
        QCOMPARE(stats.index(1, StatsModel::kLoss).data().toString(), QStringLiteral("100.0"));
        QCOMPARE(stats.index(1, StatsModel::kLast).data().toString(), QStringLiteral("超时"));
        // With nothing received for "b", the average column shows a dash rather than a number.
        QCOMPARE(stats.index(1, StatsModel::kAverage).data().toString(), QStringLiteral("—"));
    }

    // "Failing rur" and "Send f..." were what an English user read, with no unit anywhere: every caption
    // and the widest text a column shows must fit it, and the millisecond columns say so, in both languages.
    void stats_eitherLanguage_captionsWholeWithUnitsAndTextsFit_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("zh") << false;
        QTest::newRow("en") << true;
    }
    void stats_eitherLanguage_captionsWholeWithUnitsAndTextsFit() {
        QFETCH(bool, english);
        QTranslator translator;
        if (english) {
            // The English translation is loaded from the resources and installed only for the "en"
            // row.
            QVERIFY(translator.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        // The guard runs in both rows and removes the translator before it is destroyed. In the
        // "zh" row it was never installed.
        const auto uninstall = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        // The window is built after the translator is installed, so its captions are translated
        // when it is constructed.
        MainWindow window;
        ViewMenu& view = ViewMenuOf(window);
        QTableView* table = view.StatsPanel()->Table();
        const QHeaderView* header = table->horizontalHeader();
        const QString unit = english ? QStringLiteral("(ms)") : QStringLiteral("(毫秒)");
        // The columns from kLast through kJitter are treated as the millisecond columns, so they
        // must be contiguous in StatsModel's order.
        for (int column = StatsModel::kLast; column <= StatsModel::kJitter; ++column) {
            const QString caption = view.Stats().headerData(column, Qt::Horizontal).toString();
            QVERIFY2(caption.endsWith(unit), qPrintable(caption));
        }
        for (int column = 0; column < StatsModel::kColumns; ++column) {
            const QString caption = view.Stats().headerData(column, Qt::Horizontal).toString();
            // The caption, its margins and the sort mark, as the header itself measures them.
            QVERIFY2(table->columnWidth(column) >= header->sectionSizeHint(column),
                     qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(caption)
                                    .arg(table->columnWidth(column))
                                    .arg(header->sectionSizeHint(column))));
        }
        for (const ProbeStatus status : {ProbeStatus::Timeout, ProbeStatus::Unreachable, ProbeStatus::NameNotFound,
                                         ProbeStatus::SendFailed, ProbeStatus::NotPermitted}) {
            const QString text = tarvelin::OutcomeShortText(ProbeOutcome::Failed(status));
            // The six extra pixels leave room for the cell's margins around the widest failure
            // text.
            QVERIFY2(table->columnWidth(StatsModel::kLast) > table->fontMetrics().horizontalAdvance(text) + 6,
                     qPrintable(text));
        }
    }

    // The plot opened on ten minutes with forty seconds of samples in its right tenth: it opens on the
    // shortest range that holds the run (up to ten minutes), until the user picks one.
    void plot_open_rangeFitsTheRunUntilUserPicks_data() {
        // Ranges are in seconds. A 40 s run fits within one minute. A 90 s run overflows one
        // minute, and the expected range that holds it is ten minutes.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("range");
        QTest::newRow("40 s") << 40 << qint64(60);
        QTest::newRow("a minute and a half") << 90 << qint64(600);
    }
    void plot_open_rangeFitsTheRunUntilUserPicks() {
        QFETCH(int, seconds);
        QFETCH(qint64, range);
        Sample(seconds);
        ViewMenu& view = ViewMenuOf(*m_window);
        view.PlotItem()->trigger();
        tarvelin::LatencyPlotWindow* plot = view.PlotWindow();
        QVERIFY(plot->isVisible());
        QCOMPARE(plot->RangePicker()->currentData().value<qint64>(), range);
        // The plot's span, from From to To, is in seconds and equals the chosen range.
        QCOMPARE(plot->Plot()->To() - plot->Plot()->From(), static_cast<double>(range));
        // Once the user has picked a range, opening the plot again keeps it.
        plot->hide();
        const int hour = plot->RangePicker()->findData(QVariant::fromValue<qint64>(3600));
        QVERIFY(hour >= 0);
        plot->RangePicker()->setCurrentIndex(hour);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice.
        // Emitting it by hand is what marks the range as picked by the user.
        emit plot->RangePicker()->activated(hour);
        view.PlotItem()->trigger();
        // After the user's pick, reopening the plot no longer fits the range to the run.
        QCOMPARE(plot->RangePicker()->currentData().value<qint64>(), qint64(3600));
    }

    void stats_sortByLoss_worstFirstThenRowClickSelectsColumn() {
        MainWindow& window = *m_window;
        Sample(2);
        ViewMenu& view = ViewMenuOf(window);
        // Ctrl+T shows the statistics dock.
        QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
        QVERIFY(view.StatsDock()->isVisible());
        QTableView* table = view.StatsPanel()->Table();
        // Sorting by loss in descending order puts "b", with 100% loss, above "a", with none.
        table->sortByColumn(StatsModel::kLoss, Qt::DescendingOrder);
        QCOMPARE(table->model()->index(0, StatsModel::kTitle).data().toString(), QStringLiteral("b"));
        const QRect first = table->visualRect(table->model()->index(0, StatsModel::kTitle));
        // Clicking the first sorted row has to map back through the sort to target "b".
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());
        const QModelIndexList selected = window.View()->selectionModel()->selectedIndexes();
        // Every row of the grid is selected, and every selected index lies in "b"'s column 2, so
        // the whole column is selected.
        QCOMPARE(selected.size(), window.Model()->rowCount());
        for (const QModelIndex& index : selected) QCOMPARE(index.column(), 2);
    }

    void stats_windowPicker_switchesWindow() {
        ViewMenu& view = ViewMenuOf(*m_window);
        QComboBox* picker = view.StatsPanel()->WindowPicker();
        // The picker's item data holds the StatsWindow value cast to int, so findData must be
        // given an int as well.
        picker->setCurrentIndex(picker->findData(static_cast<int>(tarvelin::StatsWindow::SinceStart)));
        QCOMPARE(view.Stats().Window(), tarvelin::StatsWindow::SinceStart);
    }

    // Catches rows too tall for a screen's worth of targets.
    void stats_fiftyTargets_fitInTheDock() {
        MainWindow& window = *m_window;
        // Fifty targets on one host are enough to exceed most screens if rows keep their default
        // height.
        for (int i = 0; i < 50; ++i) window.AddTarget(QString::number(i), QStringLiteral("a.example"), 66);
        ViewMenu& view = ViewMenuOf(window);
        view.StatsItem()->trigger();
        QTableView* table = view.StatsPanel()->Table();
        QCOMPARE(table->model()->rowCount(), 50);
        QTRY_VERIFY(table->isVisible());
        // A row must be no taller than the font's height plus two pixels.
        QVERIFY(table->rowHeight(0) <= table->fontMetrics().height() + 2);
        // All fifty rows at once where the screen is tall enough; else as many as the screen holds, since the
        // window must stay on it.
        const QRect area = view.StatsDock()->screen()->availableGeometry();
        const QRect outer = view.StatsDock()->frameGeometry();
        QVERIFY2(area.contains(outer), "the window lies on its screen");
        // Either the viewport holds all 50 rows at that height, or the dock has grown to the full
        // available height of its screen.
        QVERIFY2(table->viewport()->height() >= 50 * table->rowHeight(0) || outer.height() == area.height(),
                 "all fifty rows are on screen at once, or the window is as tall as the screen");
    }

    void copy_ctrlShiftC_putsSelectedRowsAsTabs() {
        MainWindow& window = *m_window;
        Sample(2);
        int colourDialogs = 0;
        // Returning nullopt makes each colour dialog act as if the user cancelled it; the counter
        // shows which shortcut opened one.
        window.SetColourDialogRunner([&](QWidget*) -> std::optional<QColor> {
            ++colourDialogs;
            return std::nullopt;
        });
        window.View()->setFocus();
        window.View()->selectRow(1);
        // The clipboard is cleared first, so leftover text cannot satisfy the comparison.
        QApplication::clipboard()->clear();
        QTest::keyClick(window.View(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // The time cell is taken from the model, since it depends on the fake clock. The other
        // cells are "a"'s 7ms and "b"'s timeout text, separated by tabs, with a newline after the
        // row.
        const QString expected = window.Model()->CellText(1, 0) + QString::fromUtf8("\t7ms\t≥1000ms\n");
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QCOMPARE(colourDialogs, 0);
        // Plain Ctrl+C opens the colour dialog once, while Ctrl+Shift+C opened none.
        QTest::keyClick(window.View(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(colourDialogs, 1);
    }

    void settings_oldFileThenSaved_restoresOption() {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("config.ini")).toStdString();
        {
            std::ofstream old(file);
            // This file holds only a Start key in the settings section, with CRLF line ends and
            // none of the view keys.
            old << "[Internet_Check_Settings_And_URL]\r\nStart=1\r\n";
        }
        ViewMenu& view = ViewMenuOf(*m_window);
        view.RestoreSettings(file);
        QVERIFY(!view.Style().Enabled());
        // With the view keys absent, restoring leaves colouring off and the bands at their
        // default-constructed value.
        QCOMPARE(view.Style().Bands(), LatencyBands{});
        view.SetColouring(true);
        view.SetBands(LatencyBands{20, 80});  // 0.02 and 0.08 ms
        QVERIFY(view.SaveSettings(file));

        MainWindow other;
        ViewMenu& restored = ViewMenuOf(other);
        // A fresh window restores both the style and the menu's check mark from the file just
        // saved.
        restored.RestoreSettings(file);
        QVERIFY(restored.Style().Enabled());
        QVERIFY(restored.ColourItem()->isChecked());
        QCOMPARE(restored.Style().Bands(), (LatencyBands{20, 80}));
    }

    void settings_unwritablePlace_saveSaysSo() {
        ViewMenu& view = ViewMenuOf(*m_window);
        // The directory does not exist, so the write fails and SaveSettings reports false.
        QVERIFY(!view.SaveSettings("/nonexistent-directory/config.ini"));
    }

  private:
    // Two targets "a" (7 ms) and "b" (no answer), then ticks, each waiting until both results are in.
    void Sample(int ticks) {
        MainWindow& window = *m_window;
        // Targets are added only when the window has none.
        if (window.Targets().TargetCount() == 0) {
            window.AddTarget(QStringLiteral("a"), QStringLiteral("a.example"), 66);
            window.AddTarget(QStringLiteral("b"), QStringLiteral("b.example"), 66);
        }
        int delivered = 0;
        // The connection is tied to this local object and ends when the function returns, so the
        // lambda never touches `delivered` after it goes out of scope.
        QObject context;
        QObject::connect(&window.Sampling(), &tarvelin::SamplingController::ResultsApplied, &context,
                         [&delivered](const std::vector<tarvelin::SampleResult>& batch) {
                             delivered += static_cast<int>(batch.size());
                         });
        for (int i = 0; i < ticks; ++i) {
            // Each tick yields one result per target. Waiting for 2*(i+1) in total keeps a tick
            // from starting before the previous tick's pair is in.
            window.Sampling().SampleTick();
            QTRY_COMPARE(delivered, 2 * (i + 1));
        }
    }

    // Created in init and destroyed in cleanup.
    std::unique_ptr<MainWindow> m_window;
    // Seconds added to the fixed wall time by the local clock; it is advanced on every clock
    // reading.
    std::int64_t m_second = 0;
};

// QTEST_MAIN creates the application and runs each private slot, with init and cleanup around each
// one. The moc include is needed because the class with Q_OBJECT is declared in this file.
QTEST_MAIN(ViewMenuTest)
#include "view_menu_test.moc"
