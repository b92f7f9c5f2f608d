// The real window under a real window manager (openbox on the test's own Xvfb): the place and size that a
// save stores come back unchanged at the next start, however often the user saves and restarts. A window
// manager adds its frame only after the window is shown, which is where a stored outer rectangle can turn
// into a larger or displaced one. A minimised or hidden grid, left alone as rows arrive, is laid out and painted once
// when shown again. Skips, saying why, when Xvfb, xdotool or openbox is missing.

#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>

#include "../support/sampling_doubles.h"
#include "../support/xvfb_server.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/window_settings.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

using tarvelin::MainWindow;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;

QRect StoredRect(const std::filesystem::path& file) {
    auto value = [&file](std::string_view key) {
        return QString::fromStdString(tarvelin::ReadProfileString(file, tarvelin::kSettingsSection, key, "x")).toInt();
    };
    return {value(tarvelin::kKeyLeft), value(tarvelin::kKeyTop), value(tarvelin::kKeyWidth),
            value(tarvelin::kKeyHeight)};
}

// One run of the program: start (restoring from file), show, let the window manager frame and place the
// window, save, close. Returns the outer rectangle the window had when it was saved. The window manager
// answers asynchronously, so the run waits (generously) until the window looks as expected before saving;
// a window that never does is saved as it is and fails the comparison.
QRect RunOnce(const std::filesystem::path& file, const std::function<bool(const QRect&)>& expected) {
    auto window = std::make_unique<MainWindow>();
    window->Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 5; }));
    tarvelin::BindSettingsFile(*window, file);
    window->RunCreatedStep();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return {};
    if (!QTest::qWaitFor([&window] { return !window->windowHandle()->frameMargins().isNull(); }, 10000)) return {};
    (void)QTest::qWaitFor([&] { return expected(window->OuterRect()); }, 10000);
    // Whatever else the window manager still had to say arrives before the save.
    QTest::qWait(200);
    window->SaveSettingsCommand();
    const QRect outer = window->OuterRect();
    window->close();
    return outer;
}

}  // namespace

class E2eWindowManagerTest : public QObject {
    Q_OBJECT

  private slots:
    void SaveAndRestart_TenTimesUnderOpenbox_OuterRectangleStaysPut() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server with a window manager: ") + g_server.Problem()));
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "config.ini";

        // The first start has no file: the window opens centred at its designed size.
        const QSize designed(tarvelin::kMainWindowWidth, tarvelin::kMainWindowHeight);
        const QRect first = RunOnce(file, [&designed](const QRect& outer) { return outer.size() == designed; });
        QCOMPARE(first.size(), designed);
        QCOMPARE(StoredRect(file), first);
        for (int restart = 1; restart <= 10; ++restart) {
            const QRect outer = RunOnce(file, [&first](const QRect& rect) { return rect == first; });
            QVERIFY2(outer == first, qPrintable(QStringLiteral("restart %1: %2,%3 %4x%5")
                                                    .arg(restart)
                                                    .arg(outer.left())
                                                    .arg(outer.top())
                                                    .arg(outer.width())
                                                    .arg(outer.height())));
            QCOMPARE(StoredRect(file), first);
        }
    }

    // Minimised, or hidden as the tray hides it, the grid neither measures nor moves its rows as they arrive;
    // shown again, it is laid out and painted once: what the screen holds is what a full paint draws, and
    // the scroll bar spans every row.
    void NotOnScreen_RowsArrive_ShownAgainAsAFullPaintDrawsIt_data() {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("minimised") << false;
        QTest::newRow("hidden in the tray") << true;
    }
    void NotOnScreen_RowsArrive_ShownAgainAsAFullPaintDrawsIt() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server with a window manager: ") + g_server.Problem()));
        QFETCH(bool, hidden);
        MainWindow window;
        window.Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 5; }));
        window.RunCreatedStep();
        window.AddTarget(QStringLiteral("a"), QStringLiteral("a.test"), 66);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        tarvelin::ResultsView& view = *window.View();
        QTRY_VERIFY_WITH_TIMEOUT(window.Model()->rowCount() >= 2, 10000);
        if (hidden) {
            window.hide();
        } else {
            window.showMinimized();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.windowHandle()->isExposed(), 10000);
        // More rows than the grid shows, so that the scroll bar's range has to grow while nobody sees it.
        const int shown = view.viewport()->height() / view.rowHeight(0) + 2;
        const int rangeBefore = view.verticalScrollBar()->maximum();
        for (int tick = 0; tick < shown; ++tick) window.Sampling().SampleTick();
        QVERIFY(!window.windowHandle()->isExposed());
        QCOMPARE(view.verticalScrollBar()->maximum(), rangeBefore);  // nothing measured meanwhile
        if (hidden) {
            window.show();
        } else {
            window.showNormal();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);  // the window manager's own redraws
        const int rows = window.Model()->rowCount();
        QCOMPARE(view.verticalScrollBar()->maximum(), rows * view.rowHeight(0) - view.viewport()->height());
        QCOMPARE(view.verticalScrollBar()->value(), 0);
        const QImage full = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto onScreen = [&view] {
            const QPoint at = view.viewport()->mapTo(view.window(), QPoint(0, 0));
            const QPixmap shot = view.screen()->grabWindow(view.window()->winId());
            return shot.copy(QRect(at, view.viewport()->size())).toImage().convertToFormat(QImage::Format_RGB32);
        };
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(), full, 10000);
    }
};

int main(int argc, char* argv[]) {
    return tarvelin::testing::RunOnOwnXServer<E2eWindowManagerTest>(argc, argv, g_server, g_serverUp,
                                                                    /*withWindowManager=*/true);
}

#include "e2e_window_manager_test.moc"
