// The tray icon in a real system tray (trayer) on the test's own X server: the icon is embedded in the tray,
// its colour and tooltip follow the watched ticks and the pause, its menu shows the window, pauses and asks
// for the outage log, and with the option on closing the window (its box or Esc) puts it into the tray, while
// "quit" still goes through the close question. With the option off, or without a tray, close ends as it
// always has. Skips, saying why, without Xvfb, xdotool or trayer.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "../support/xvfb_server.h"
#include "app/event_watch.h"
#include "app/main_window.h"
#include "app/tray_icon.h"
#include "app/window_features.h"
#include "notification_server.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

using tarvelin::MainWindow;
using tarvelin::TrayIcon;
using tarvelin::TrayState;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;

// What an X tool prints about window id (empty when it failed).
QString XTool(const char* program, const QStringList& arguments) {
    QProcess tool;
    tool.start(QString::fromLatin1(program), arguments);
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0) return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The windows above id up to the root, nearest first.
QStringList Ancestors(const QString& id) {
    QStringList ancestors;
    QString window = id;
    for (int depth = 0; depth < 20; ++depth) {
        const QString tree = XTool("xwininfo", {QStringLiteral("-children"), QStringLiteral("-id"), window});
        static const QLatin1String kParent("Parent window id: ");
        const qsizetype at = tree.indexOf(kParent);
        if (at < 0) break;
        window = tree.mid(at + kParent.size()).section(QLatin1Char(' '), 0, 0);
        if (!window.startsWith(QLatin1String("0x")) || window == QLatin1String("0x0")) break;
        ancestors << window;
    }
    return ancestors;
}

// The X window Qt shows the tray icon in (its own widget, embedded by the tray).
QWidget* TrayIconWidget() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->inherits("QSystemTrayIconSys")) return widget;
    }
    return nullptr;
}

QColor TileColour(const TrayIcon& tray) {
    return tray.Icon().icon().pixmap(32, 32).toImage().pixelColor(8, 8);
}

}  // namespace

class TrayIconXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        if (!m_session.StartTray([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
            QSKIP(qPrintable(m_session.Problem()));
        }
        m_trayUp = true;
    }

    void init() {
        if (!m_trayUp) QSKIP("no system tray");
        m_window = std::make_unique<MainWindow>();
        m_settings = std::filesystem::path(m_dir.path().toStdString()) / "config.ini";
        std::filesystem::remove(m_settings);
        m_tray = tarvelin::InstallTrayIcon(*m_window, m_settings);
    }
    void cleanup() {
        m_window.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void show_trayRunning_iconEmbeddedInTheTray() {
        QTRY_VERIFY_WITH_TIMEOUT(m_tray->Icon().isVisible() && TrayIconWidget() != nullptr, 20000);
        const QString icon = QStringLiteral("0x%1").arg(TrayIconWidget()->winId(), 0, 16);
        // Trayer reparents the icon's window into its panel: one of the windows above it is trayer's.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& ancestor : Ancestors(icon)) {
                    if (XTool("xprop", {QStringLiteral("-id"), ancestor, QStringLiteral("WM_CLASS")})
                            .contains(QLatin1String("trayer"))) {
                        return true;
                    }
                }
                return false;
            }(),
            20000);
    }

    void tick_counts_colourAndTooltip_data() {
        QTest::addColumn<int>("watched");
        QTest::addColumn<int>("answering");
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("all answering") << 12 << 12 << int(TrayState::AllAnswering) << QColor(0x2e, 0x7d, 0x32)
                                       << "Tarvelin：12 个目标，12 个有应答，0 个无应答";
        QTest::newRow("some failing") << 12 << 10 << int(TrayState::SomeFailing) << QColor(0xe0, 0x8e, 0x00)
                                      << "Tarvelin：12 个目标，10 个有应答，2 个无应答";
        QTest::newRow("all failing") << 3 << 0 << int(TrayState::AllFailing) << QColor(0xc6, 0x28, 0x28)
                                     << "Tarvelin：3 个目标，0 个有应答，3 个无应答";
        QTest::newRow("no targets") << 0 << 0 << int(TrayState::NotSampling) << QColor(0x75, 0x75, 0x75)
                                    << "Tarvelin：没有目标";
    }
    void tick_counts_colourAndTooltip() {
        QFETCH(int, watched);
        QFETCH(int, answering);
        QFETCH(int, state);
        QFETCH(QColor, colour);
        QFETCH(QString, toolTip);
        m_window->Sampling().SetPeriod(1000);
        emit m_window->Events().TickWatched(watched, answering, 0);
        QCOMPARE(int(m_tray->State()), state);
        QCOMPARE(TileColour(*m_tray), colour);
        QCOMPARE(m_tray->Icon().toolTip(), toolTip);

        // Paused: grey, and a tick that completes after the pause changes nothing.
        m_tray->PauseItem()->trigger();
        QCOMPARE(m_window->Sampling().Period(), 0);
        QVERIFY(m_tray->PauseItem()->isChecked());
        emit m_window->Events().TickWatched(watched, answering, 0);
        QCOMPARE(m_tray->State(), TrayState::NotSampling);
        QCOMPARE(TileColour(*m_tray), QColor(0x75, 0x75, 0x75));
        QCOMPARE(m_tray->Icon().toolTip(), QStringLiteral("Tarvelin：已暂停"));
        m_tray->PauseItem()->trigger();
        QCOMPARE(m_window->Sampling().Period(), 1000);
        QVERIFY(!m_tray->PauseItem()->isChecked());
    }

    void menu_items_showWindowAndAskForTheLog() {
        QSignalSpy log(m_tray, &TrayIcon::OutageLogRequested);
        m_tray->OutageLogItem()->trigger();
        QCOMPARE(log.count(), 1);
        QVERIFY(m_window->isHidden());
        m_tray->ShowItem()->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_tray->Menu()->actions().size(), 5);  // show, pause, log, a separator, quit
    }

    // Option off (the default): the close box and Esc end the window as always, tray or not.
    void close_optionOff_windowCloses() {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(m_window->close());
        QVERIFY(m_window->isHidden());
        QVERIFY(QApplication::quitOnLastWindowClosed());
    }

    // Option on: the close box and Esc put the window in the tray, sampling on; "show" brings it back and
    // "quit" asks about unsaved changes, then closes.
    void close_optionOn_windowIntoTrayUntilQuit() {
        QAction* option = m_window->findChild<QAction*>(QStringLiteral("CloseToTraySwitch"));
        QVERIFY(option != nullptr && !option->isChecked());
        option->trigger();
        QVERIFY(m_tray->KeepOnClose());
        QCOMPARE(tarvelin::ReadProfileString(m_settings, tarvelin::kSettingsSection, tarvelin::kKeyCloseToTray, ""),
                 std::string("1"));
        QTRY_VERIFY_WITH_TIMEOUT(m_tray->Icon().isVisible(), 20000);
        m_window->Sampling().SetPeriod(1000);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        QVERIFY(!m_window->close());
        QVERIFY(m_window->isHidden());
        QCOMPARE(m_window->Sampling().Period(), 1000);
        QVERIFY(!QApplication::quitOnLastWindowClosed());

        m_tray->ShowItem()->trigger();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden(), 20000);

        bool asked = false;
        m_window->SetUnsavedChangesCheck([] { return true; });
        m_window->SetCloseQuestionRunner([&asked](QWidget*) {
            asked = true;
            return tarvelin::CloseChoice::kCancel;
        });
        m_tray->QuitItem()->trigger();
        QVERIFY(asked);
        QVERIFY(m_window->isHidden());  // cancelled: still in the tray, still sampling
        QCOMPARE(m_window->Sampling().Period(), 1000);
        m_window->SetCloseQuestionRunner([](QWidget*) { return tarvelin::CloseChoice::kDiscard; });
        m_tray->QuitItem()->trigger();
        QVERIFY(QApplication::quitOnLastWindowClosed());  // closed for good: the program's loop ends

        // A later window reads the option back.
        MainWindow next;
        QVERIFY(tarvelin::InstallTrayIcon(next, m_settings)->KeepOnClose());
    }

    // Without a tray the window could not be reached again: close ends it, option or not.
    void close_optionOnNoTray_windowCloses() {
        m_window->findChild<QAction*>(QStringLiteral("CloseToTraySwitch"))->trigger();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_session.StopTray();
        m_trayUp = false;
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 20000);
        QVERIFY(m_window->close());
        QVERIFY(m_window->isHidden());
    }

  private:
    tarvelin::testing::DesktopSession m_session;
    QTemporaryDir m_dir;
    std::filesystem::path m_settings;
    std::unique_ptr<MainWindow> m_window;
    TrayIcon* m_tray = nullptr;
    bool m_trayUp = false;
};

int main(int argc, char* argv[]) {
    // The tray over XEmbed, as the tray on the test's X server speaks it, not a desktop's bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return tarvelin::testing::RunOnOwnXServer<TrayIconXvfbTest>(argc, argv, g_server, g_serverUp);
}

#include "tray_icon_xvfb_test.moc"
