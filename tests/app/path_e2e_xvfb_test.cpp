// The path view in the real window on a real X server (its own Xvfb), on the routed path of
// tools/pathhosts.sh: the whole test runs inside the prober's namespace, a cell of the target's column is
// right-clicked with xdotool and the menu's mnemonic typed, and the view that opens shows every hop with its
// address and name, the silent hop as silent, the rate-limited one as rate-limited, and the route switched
// mid-run as a change; its rows reach the history. Skips, saying why, without root, Xvfb or xdotool.
#include <QApplication>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "../support/path_hosts.h"
#include "../support/xvfb_server.h"
#include "app/history_recorder.h"
#include "app/main_window.h"
#include "app/path_view.h"
#include "app/results_view.h"
#include "app/window_features.h"
#include "history/history.h"
#include "history/path_record.h"

using tarvelin::MainWindow;
using tarvelin::PathView;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;
std::unique_ptr<tarvelin::testing::PathHosts> g_hosts;
QString g_hostsProblem;

QString HopHeader(PathView& view, int hop) {
    return view.Model().headerData(hop, Qt::Horizontal, Qt::DisplayRole).toString();
}

}  // namespace

class PathE2eXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void gridMenu_routedPath_hopsSilentLimitedAndChangeShown() {
        if (!g_hostsProblem.isEmpty()) QSKIP(qPrintable(g_hostsProblem));
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        QVERIFY(tarvelin::SharedPathProber() != nullptr);
        QVERIFY(g_hosts->Reset());
        QTemporaryDir dir;
        MainWindow window;
        tarvelin::HistoryRecorder* recorder = tarvelin::InstallHistory(window, dir.path().toStdString());
        window.RunCreatedStep();
        window.AddTarget(QStringLiteral("path"), QStringLiteral("target.path.test"), 90);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A right click on a cell of the target's column, then the menu item's mnemonic once the menu is up.
        QTRY_VERIFY_WITH_TIMEOUT(window.Model()->rowCount() >= 1, 20000);
        QTableView* grid = window.View();
        const QPoint at = grid->viewport()->mapToGlobal(grid->visualRect(window.Model()->index(0, 1)).center());
        // The menu runs its own event loop until an item is chosen, so the key is typed from a timer that
        // fires inside that loop once the menu is up.
        QTimer typeMnemonic;
        QObject::connect(&typeMnemonic, &QTimer::timeout, [&typeMnemonic] {
            if (QWidget* menu = QApplication::activePopupWidget()) {
                typeMnemonic.stop();
                QTest::keyClick(menu, Qt::Key_P);
            }
        });
        typeMnemonic.start(50);
        QProcess click;
        click.start(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                     QString::number(at.y()), QStringLiteral("click"), QStringLiteral("3")});
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<PathView*>() != nullptr, 20000);
        QVERIFY(click.waitForFinished(10000));
        PathView& view = *window.findChild<PathView*>();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.Target(), window.Targets().IdAt(1));

        // Enough rows for r3's two answers to be spent and the judgement to see it. (A column beyond the target's
        // hop may stay from a first row whose answer from the target came late at hop 4.)
        QTRY_VERIFY2_WITH_TIMEOUT(
            view.Model().rowCount() >= 6 && view.Model().columnCount() >= 5 &&
                HopHeader(view, 3).contains(QStringLiteral("限速")),
            qPrintable(HopHeader(view, 3) + QStringLiteral(" / ") + view.Model().index(0, 0).data().toString() +
                       QStringLiteral(" columns %1").arg(view.Model().columnCount())),
            60000);
        qInfo("%s", qPrintable(HopHeader(view, 3)));
        QVERIFY2(HopHeader(view, 1).contains(QStringLiteral("198.19.1.1")), qPrintable(HopHeader(view, 1)));
        QTRY_VERIFY_WITH_TIMEOUT(HopHeader(view, 1).contains(QStringLiteral("r1.path.test")), 20000);
        QVERIFY2(HopHeader(view, 2).contains(QStringLiteral("静默")), qPrintable(HopHeader(view, 2)));
        QVERIFY2(HopHeader(view, 3).contains(QStringLiteral("198.19.3.2")), qPrintable(HopHeader(view, 3)));
        QVERIFY2(HopHeader(view, 4).contains(QStringLiteral("198.19.4.2")) &&
                     HopHeader(view, 4).contains(QStringLiteral("丢包 0%")),
                 qPrintable(HopHeader(view, 4)));
        QCOMPARE(view.Model().index(0, 2).data().toString(), QStringLiteral("静默"));

        QVERIFY(g_hosts->Switch());
        QTRY_VERIFY_WITH_TIMEOUT(view.Model().index(0, 0).data().toString().contains(QStringLiteral("路由改变")) ||
                                     view.Model().index(1, 0).data().toString().contains(QStringLiteral("路由改变")),
                                 60000);
        // Judged again from the change on: the new hop 3 answers every probe.
        QTRY_VERIFY_WITH_TIMEOUT(HopHeader(view, 3).contains(QStringLiteral("198.19.5.2")) &&
                                     HopHeader(view, 3).contains(QStringLiteral("r4.path.test")) &&
                                     HopHeader(view, 3).contains(QStringLiteral("丢包 0%")),
                                 20000);
        view.grab().save(QStringLiteral(TARVELIN_BINARY_DIR "/path_view.png"));

        // The rows went to the history while the view was open.
        const int shown = view.Model().rowCount();
        view.close();
        recorder->Store().Flush();
        const auto stored = recorder->Store().StoredIdOf(window.Targets().IdAt(1));
        QVERIFY(stored.has_value());
        std::string error;
        const auto rows =
            tarvelin::ReadStoredPaths(tarvelin::HistoryFileIn(dir.path().toStdString()), *stored, 0, INT64_MAX, error);
        QVERIFY2(static_cast<int>(rows.size()) >= shown, error.c_str());
        QVERIFY(
            std::any_of(rows.begin(), rows.end(), [](const tarvelin::PathRow& row) { return row.changedHop == 3; }));
    }
};

int main(int argc, char* argv[]) {
    // The path first, then the names and the namespace for this one thread, before any other starts: the
    // X server, the window and the probers all run inside the prober's namespace.
    g_hosts = std::make_unique<tarvelin::testing::PathHosts>();
    if (!g_hosts->Ready()) {
        g_hostsProblem = QString::fromStdString(g_hosts->Why());
    } else if (!g_hosts->UseNames() || !tarvelin::testing::PathHosts::Enter(g_hosts->Namespace("p"))) {
        g_hostsProblem = QStringLiteral("could not enter the path's namespace");
    }
    tarvelin::SharedPathProber();
    const int status = tarvelin::testing::RunOnOwnXServer<PathE2eXvfbTest>(argc, argv, g_server, g_serverUp);
    g_hosts.reset();
    return status;
}

#include "path_e2e_xvfb_test.moc"
