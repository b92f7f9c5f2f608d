// Where windows open, on a real window manager (openbox on the test's own Xvfb) at QT_SCALE_FACTOR=2 on a
// screen of 3200x2000 device pixels, which the program sees as 1600x1000: a main window saved larger than
// that (as a run at scale 1 saves it) comes back cut to the screen; the statistics and plot windows open
// on the screen, beside the main window where there is room, and come back where the user put them. Skips,
// saying why, when Xvfb, xdotool or openbox is missing.

#include <QApplication>
#include <QDockWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <fstream>
#include <memory>

#include "../support/sampling_doubles.h"
#include "../support/xvfb_server.h"
#include "app/latency_plot.h"
#include "app/main_window.h"
#include "app/view_menu.h"
#include "app/window_settings.h"

using tarvelin::MainWindow;
using tarvelin::ViewMenu;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;

QString Text(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.left()).arg(rect.top()).arg(rect.width()).arg(rect.height());
}

std::unique_ptr<MainWindow> Start(const std::filesystem::path& file) {
    auto window = std::make_unique<MainWindow>();
    window->Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 5; }));
    tarvelin::BindSettingsFile(*window, file);
    window->RunCreatedStep();
    return window;
}

// Shows a top-level widget (or waits for one shown by a command) until the window manager has framed it.
bool Framed(QWidget& widget) {
    if (!QTest::qWaitForWindowExposed(&widget, 20000)) return false;
    // A floating dock draws its own title bar: the window manager gives it no frame.
    if (widget.windowHandle()->flags() & Qt::FramelessWindowHint) return true;
    return QTest::qWaitFor([&widget] { return !widget.windowHandle()->frameMargins().isNull(); }, 20000);
}

// The outer rectangle; a window without a frame (a floating dock draws its own title bar) is its geometry,
// since the frame X reports for it can be nonsense while it is being mapped.
QRect Outer(const QWidget& widget) {
    return widget.windowFlags() & Qt::FramelessWindowHint ? widget.geometry() : widget.frameGeometry();
}

ViewMenu& ViewMenuOf(MainWindow& window) {
    return *window.findChild<ViewMenu*>();
}

}  // namespace

class WindowPlaceE2eXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server with a window manager: ") + g_server.Problem()));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1600, 1000));
    }

    void restore_savedLargerThanTheScreen_comesBackOnIt() {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "config.ini";
        {
            std::ofstream out(file, std::ios::binary);
            out << "[Internet_Check_Settings_And_URL]\nLeft=20\nTop=30\nWidth=3120\nHeight=1880\nState=0\n";
        }
        auto window = Start(file);
        window->show();
        QVERIFY(Framed(*window));
        const QRect area = window->screen()->availableGeometry();
        // The window manager may still be moving it; it must settle inside the screen.
        const bool inside = QTest::qWaitFor([&] { return area.contains(window->frameGeometry()); }, 10000);
        QVERIFY2(inside, qPrintable(Text(window->frameGeometry()) + " on " + Text(area)));
    }

    void statsAndPlot_open_onScreenBesideTheWindowThenWhereTheUserPutThem() {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "config.ini";
        QRect statsPut;
        QRect plotPut;
        {
            auto window = Start(file);
            window->SetOuterRect(QRect(0, 0, tarvelin::kMainWindowWidth, tarvelin::kMainWindowHeight));
            window->show();
            QVERIFY(Framed(*window));
            for (int k = 1; k <= 3; ++k)
                window->AddTarget(QStringLiteral("t%1").arg(k), QStringLiteral("127.0.0.1"), 66);
            const QRect main = window->frameGeometry();
            const QRect area = window->screen()->availableGeometry();
            ViewMenu& view = ViewMenuOf(*window);

            view.StatsItem()->trigger();
            QDockWidget* stats = view.StatsDock();
            QVERIFY(Framed(*stats));
            QVERIFY2(QTest::qWaitFor([&] { return area.contains(Outer(*stats)); }, 10000),
                     qPrintable(Text(Outer(*stats))));
            // Right of the main window there is room for it, so it covers none of the grid.
            QVERIFY2(!Outer(*stats).intersects(main), qPrintable(Text(Outer(*stats)) + " over " + Text(main)));

            view.PlotItem()->trigger();
            tarvelin::LatencyPlotWindow* plot = view.PlotWindow();
            QVERIFY(Framed(*plot));
            QVERIFY2(QTest::qWaitFor([&] { return area.contains(Outer(*plot)); }, 10000),
                     qPrintable(Text(Outer(*plot))));

            // The user moves both elsewhere, then saves.
            stats->move(400, 700);
            plot->move(60, 500);
            QVERIFY(QTest::qWaitFor([&] { return stats->pos() == QPoint(400, 700) && plot->pos() == QPoint(60, 500); },
                                    10000));
            QTest::qWait(200);  // whatever else the window manager has to say arrives first
            statsPut = Outer(*stats);
            plotPut = Outer(*plot);
            QVERIFY(window->SaveSettingsCommand());
            window->close();
        }
        auto window = Start(file);
        window->show();
        QVERIFY(Framed(*window));
        ViewMenu& view = ViewMenuOf(*window);
        view.StatsItem()->trigger();
        QVERIFY(Framed(*view.StatsDock()));
        view.PlotItem()->trigger();
        QVERIFY(Framed(*view.PlotWindow()));
        const bool back = QTest::qWaitFor(
            [&] { return Outer(*view.StatsDock()) == statsPut && Outer(*view.PlotWindow()) == plotPut; }, 10000);
        QVERIFY2(back, qPrintable(Text(Outer(*view.StatsDock())) + " for " + Text(statsPut) + "; " +
                                  Text(Outer(*view.PlotWindow())) + " for " + Text(plotPut)));
    }
};

int main(int argc, char* argv[]) {
    return tarvelin::testing::RunOnOwnXServer<WindowPlaceE2eXvfbTest>(argc, argv, g_server, g_serverUp,
                                                                      /*withWindowManager=*/true, "3200x2000x24", "2");
}

#include "window_place_e2e_xvfb_test.moc"
