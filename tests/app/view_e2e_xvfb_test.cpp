// The view menu in the real window on a real X server (its own Xvfb), driven by real keystrokes from
// xdotool: Ctrl+R colours the cells, Ctrl+T opens the statistics table, Ctrl+P the latency plot (whose keys
// zoom and show the whole run), Ctrl+Shift+C copies the selected rows and Ctrl+E exports the log. One target
// answers from the real loopback; the other's probe is replaced by one that never answers, since no address
// this test may use fails on its own. Keeps screenshots in the build directory for the docs. Skips, saying
// why, when Xvfb or xdotool is missing. Sends echo requests to 127.0.0.1 only.

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QDockWidget>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/sampling_doubles.h"
#include "../support/xvfb_server.h"
#include "app/export_command.h"
#include "app/latency_plot.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/stats_view.h"
#include "app/view_menu.h"
#include "monitor/probe_engine.h"

using tarvelin::MainWindow;
using tarvelin::ViewMenu;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;

// Runs xdotool commands one after another in the background, so that the program's own event loops (the
// add dialog's included) keep running while the keystrokes arrive.
void RunXdotoolScript(QProcess& process, const QStringList& commands) {
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), commands.join(QStringLiteral(" && "))});
}

QString SavePath(const char* name) {
    return QStringLiteral(TARVELIN_BINARY_DIR "/") + QString::fromLatin1(name);
}

}  // namespace

class ViewE2eXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void viewMenu_realKeystrokes_statsColoursPlotCopyExport() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        MainWindow window;
        // Loopback through the real engine; the other target never answers, as a silent host would.
        const tarvelin::SubmitProbes unanswered =
            tarvelin::fakes::AnsweringSubmit([](const std::string&) { return -1; });
        window.Sampling().SetSubmit([unanswered](std::vector<tarvelin::ProbeRequest> requests, int timeoutMs,
                                                 std::shared_ptr<const tarvelin::ProbeSink> sink) {
            std::vector<tarvelin::ProbeRequest> loopback;
            std::vector<tarvelin::ProbeRequest> others;
            for (tarvelin::ProbeRequest& request : requests) {
                (request.host == "127.0.0.1" ? loopback : others).push_back(std::move(request));
            }
            unanswered(std::move(others), timeoutMs, sink);
            if (loopback.empty()) return;
            if (tarvelin::ProbeEngine* engine = tarvelin::SharedProbeEngine()) {
                engine->Submit(std::move(loopback), timeoutMs, sink);
            } else {
                unanswered(std::move(loopback), timeoutMs, sink);
            }
        });
        window.RunCreatedStep();
        window.AddTarget(QStringLiteral("loopback"), QStringLiteral("127.0.0.1"), 66);
        window.AddTarget(QStringLiteral("silent"), QStringLiteral("silent.test"), 66);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ViewMenu& view = *window.findChild<ViewMenu*>();
        const QString id = QString::number(window.winId());
        QTRY_VERIFY_WITH_TIMEOUT(window.Model()->rowCount() >= 4 && window.Model()->CellText(1, 1) == "0ms", 20000);

        QProcess keys;
        RunXdotoolScript(keys, {"xdotool windowfocus --sync " + id, QStringLiteral("xdotool key ctrl+r"),
                                QStringLiteral("xdotool key ctrl+t")});
        QVERIFY(keys.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(view.ColourItem()->isChecked(), 5000);
        QCOMPARE(window.Model()->index(1, 2).data(Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(0xf4, 0x70, 0x70));
        QTRY_VERIFY_WITH_TIMEOUT(view.StatsDock()->isVisible(), 5000);
        const tarvelin::TargetSummary silent = view.Stats().Summary(window.Targets().IdAt(2));
        QVERIFY(silent.sent >= 3);
        QCOMPARE(silent.lossPercent, 100.0);
        QVERIFY(view.Stats().Summary(window.Targets().IdAt(1)).received >= 3);
        QTest::qWait(300);
        // The table's top, where its rows are; the dock is sized for fifty.
        QVERIFY(view.StatsDock()->grab(QRect(0, 0, view.StatsDock()->width(), 140)).save(SavePath("statistics.png")));
        QVERIFY(window.grab().save(SavePath("coloured.png")));

        // The plot: Ctrl+P opens it with the keyboard in it; "-" widens the span, Home follows the whole run.
        const QString plotId = QString::number(view.PlotWindow()->winId());
        QProcess plotKeys;
        RunXdotoolScript(
            plotKeys,
            {"xdotool windowfocus --sync " + id, QStringLiteral("xdotool key ctrl+p"),
             // No window manager hands the keyboard to a new window: xdotool does.
             QStringLiteral("xdotool search --sync --onlyvisible --name '延迟曲线' windowfocus --sync"),
             QStringLiteral("sleep 0.3"), QStringLiteral("xdotool key minus"), QStringLiteral("xdotool key Home")});
        // The event loop runs while the keys arrive: the plot window must open before xdotool can focus it.
        tarvelin::LatencyPlotWindow* plot = view.PlotWindow();
        QTRY_VERIFY_WITH_TIMEOUT(plot->isVisible(), 5000);
        // Home: the whole run, which is under a minute here, where the plot opened on the last ten minutes.
        QTRY_VERIFY_WITH_TIMEOUT(plot->Plot()->Following() && plot->Plot()->To() - plot->Plot()->From() < 120, 10000);
        // It may have ended while the loop ran, when waiting for it would report false.
        QTRY_COMPARE_WITH_TIMEOUT(plotKeys.state(), QProcess::NotRunning, 10000);
        QCOMPARE(plotKeys.exitCode(), 0);
        QTest::qWait(300);
        QVERIFY(plot->grab().save(SavePath("plot.png")));
        plot->close();

        // Copy: the newest two rows selected, Ctrl+Shift+C; Ctrl+E exports to the place the chooser names.
        window.activateWindow();
        window.View()->setFocus();
        window.View()->selectRow(1);
        window.View()->selectionModel()->select(window.Model()->index(2, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTemporaryDir dir;
        const QString exported = dir.filePath(QStringLiteral("log.csv"));
        view.Export().SetChooser([&](QWidget*, bool haveSelection, bool& selectionOnly) {
            selectionOnly = haveSelection;
            return std::optional<tarvelin::ExportCommand::Choice>({exported, tarvelin::ExportFormat::Csv});
        });
        const QString row1 = window.Model()->CellText(1, 0);
        QProcess copyKeys;
        RunXdotoolScript(copyKeys, {"xdotool windowfocus --sync " + id, QStringLiteral("xdotool key ctrl+shift+c"),
                                    QStringLiteral("sleep 0.3"), QStringLiteral("xdotool key ctrl+e")});
        QVERIFY(copyKeys.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::clipboard()->text().startsWith(row1 + QLatin1Char('\t')), 5000);
        QCOMPARE(QApplication::clipboard()->text().count(QLatin1Char('\n')), 2);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(exported), 5000);
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);  // the header and the two selected rows
        QCOMPARE(lines[0], QStringLiteral("time,loopback,silent"));
        QVERIFY2(lines[1].endsWith(QStringLiteral(",timeout")), qPrintable(lines[1]));
    }
};

int main(int argc, char* argv[]) {
    return tarvelin::testing::RunOnOwnXServer<ViewE2eXvfbTest>(argc, argv, g_server, g_serverUp);
}

#include "view_e2e_xvfb_test.moc"
