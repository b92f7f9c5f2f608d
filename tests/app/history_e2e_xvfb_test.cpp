// Last run's samples on screen after a restart, in the real window on a real X server (its own Xvfb): a
// run samples two loopback targets, the window closes, a second run starts in the same folder, and the
// statistics, the plot (opened with a real Ctrl+P from xdotool) and an export of the range show the first
// run's values with the time the program was closed as a gap, counted as neither failure nor loss. Keeps a screenshot
// in the build directory for the docs. Skips, saying why, when Xvfb or xdotool is missing. Sends echo requests to
// 127.0.0.1 and 127.0.0.2 only.

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "../support/xvfb_server.h"
#include "app/export_command.h"
#include "app/history_recorder.h"
#include "app/history_view.h"
#include "app/latency_plot.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/stats_view.h"
#include "app/view_menu.h"
#include "app/window_features.h"
#include "history/history.h"

using tarvelin::MainWindow;
using tarvelin::ViewMenu;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;

// The window as the program starts it (the real probe engine), with its history in folder, sampling the two
// loopback targets.
void StartLike(MainWindow& window, const std::filesystem::path& folder) {
    tarvelin::InstallHistory(window, folder);
    window.findChild<ViewMenu*>()->Export().SetHistoryFile(tarvelin::HistoryFileIn(folder));
    window.RunCreatedStep();
    window.AddTarget(QStringLiteral("loopback"), QStringLiteral("127.0.0.1"), 66);
    window.AddTarget(QStringLiteral("loopback 2"), QStringLiteral("127.0.0.2"), 66);
    window.show();
}

bool RowAnswered(const MainWindow& window, int row) {
    return window.Model()->CellText(row, 1).endsWith(QLatin1String("ms")) &&
           window.Model()->CellText(row, 2).endsWith(QLatin1String("ms"));
}

}  // namespace

class HistoryE2eXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void restart_earlierRunInStatisticsPlotAndExport_timeBetweenNoLoss() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        QTemporaryDir dir;
        const std::filesystem::path folder(dir.path().toStdString());
        std::int64_t firstRunStart = 0;
        std::int64_t firstRunEnd = 0;
        {
            MainWindow first;
            StartLike(first, folder);
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            QTRY_VERIFY_WITH_TIMEOUT(first.Model()->rowCount() >= 6 && RowAnswered(first, 1), 30000);
            const int rows = first.Model()->rowCount();
            firstRunStart = first.Model()->RowTime(rows - 1)->WallSeconds();
            firstRunEnd = first.Model()->RowTime(0)->WallSeconds();
            first.close();
        }
        // The program is closed for a while: the second run's first tick is seconds after the first's last.
        QTRY_VERIFY_WITH_TIMEOUT(tarvelin::DateTime::Now().WallSeconds() >= firstRunEnd + 4, 10000);

        MainWindow second;
        StartLike(second, folder);
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        ViewMenu& view = *second.findChild<ViewMenu*>();
        QTRY_VERIFY_WITH_TIMEOUT(second.Model()->rowCount() >= 2 && RowAnswered(second, 1), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!view.SeedLoader().Busy(), 30000);
        const std::int64_t secondRunStart = second.Model()->RowTime(second.Model()->rowCount() - 1)->WallSeconds();
        QVERIFY(secondRunStart > firstRunEnd + 2);

        // Statistics of the last ten minutes: the first run's answers and the second's, the time between
        // counted as nothing.
        const tarvelin::TargetId loopback = second.Targets().IdAt(1);
        const tarvelin::TargetSummary summary = view.Stats().Summary(loopback);
        const std::int64_t firstRunTicks = firstRunEnd - firstRunStart + 1;
        QVERIFY2(
            summary.received >= firstRunTicks,
            qPrintable(
                QStringLiteral("%1 answers, the first run alone had %2").arg(summary.received).arg(firstRunTicks)));
        QCOMPARE(summary.lossPercent, 0.0);
        QCOMPARE(summary.failureRun, std::int64_t{0});

        // The plot, opened by its key: the first run's line, then nothing until the second run.
        const QString id = QString::number(second.winId());
        QProcess keys;
        keys.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), "xdotool windowfocus --sync " + id + " && xdotool key ctrl+p"});
        tarvelin::LatencyPlotWindow* plotWindow = view.PlotWindow();
        QTRY_VERIFY_WITH_TIMEOUT(plotWindow->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keys.state(), QProcess::NotRunning, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!plotWindow->Loader().Busy(), 30000);
        const tarvelin::LatencyPlot& plot = *plotWindow->Plot();
        const auto at = [](std::int64_t second) { return static_cast<double>(second); };
        const tarvelin::ColumnSummary earlier = plot.SummaryOf(loopback, at(firstRunStart), at(firstRunEnd - 1));
        QVERIFY2(earlier.anyRoundTrip && !earlier.anyFailure, "the first run's line is drawn");
        const tarvelin::ColumnSummary between = plot.SummaryOf(loopback, at(firstRunEnd + 1), at(secondRunStart));
        QVERIFY2(!between.anyRoundTrip && !between.anyFailure, "the time the program was closed is a gap");
        QVERIFY(plot.From() <= at(firstRunStart));
        QVERIFY(!plot.SourceNote().isEmpty());
        QTest::qWait(300);
        QVERIFY(plotWindow->grab().save(QStringLiteral(TARVELIN_BINARY_DIR "/plot-history.png")));

        // The export of a range from the first run's start into the second run: the first run's rows with
        // their round trips, then the second run's, and no row at all for the time in between.
        const QString csv = dir.filePath(QStringLiteral("earlier.csv"));
        tarvelin::ExportCommand& command = view.Export();
        command.SetChooser([&](QWidget*, bool, bool&) {
            return std::optional<tarvelin::ExportCommand::Choice>(
                {csv, tarvelin::ExportFormat::Csv,
                 tarvelin::ExportCommand::HistoryRange{firstRunStart * 1000, (secondRunStart + 1) * 1000}});
        });
        command.Run();
        QCOMPARE(command.LastMessage(), QString());
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.front().startsWith(QStringLiteral("time,loopback,loopback 2")),
                 qPrintable(lines.value(0)));
        std::int64_t firstRunRows = 0;
        std::int64_t firstRunAnswers = 0;
        bool secondRunRow = false;
        for (const QString& line : lines.mid(1)) {
            const QStringList cells = line.split(QLatin1Char(','));
            const std::int64_t second = QDateTime::fromString(cells.value(0), Qt::ISODate).toSecsSinceEpoch();
            QVERIFY2(second <= firstRunEnd || second >= secondRunStart, qPrintable("a row between the runs: " + line));
            if (second >= secondRunStart) {
                secondRunRow = true;
                continue;
            }
            ++firstRunRows;
            bool number = false;
            cells.value(1).toDouble(&number);
            if (number) ++firstRunAnswers;
        }
        // Every tick of the first run; the newest may have closed before its answers came.
        QVERIFY2(firstRunRows >= firstRunTicks - 1 && firstRunAnswers >= firstRunTicks - 1,
                 qPrintable(QStringLiteral("%1 rows, %2 answered, of %3 ticks")
                                .arg(firstRunRows)
                                .arg(firstRunAnswers)
                                .arg(firstRunTicks)));
        QVERIFY(secondRunRow);
    }
};

int main(int argc, char* argv[]) {
    return tarvelin::testing::RunOnOwnXServer<HistoryE2eXvfbTest>(argc, argv, g_server, g_serverUp);
}

#include "history_e2e_xvfb_test.moc"
