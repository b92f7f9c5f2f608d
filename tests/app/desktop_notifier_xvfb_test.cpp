// Desktop notifications as a real notification server receives them: the window's notifier on a private
// session bus with dunst on the test's own X server, fed the events EventWatch emits. Fifty targets failing
// in one tick make one notification, their end updates it in place (or, once its moment is over, makes a
// new one), nothing comes while a window of the program is in front or while the switch is off (a later
// notification that does come shows nothing was held back), and without a service the user is told once.
// The texts themselves are checked in both languages. Skips, saying why, without Xvfb, dbus-daemon or dunst.

#include <QAction>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <filesystem>

#include "../support/xvfb_server.h"
#include "app/desktop_notifier.h"
#include "app/event_watch.h"
#include "app/main_window.h"
#include "app/window_features.h"
#include "notification_server.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

using tarvelin::DesktopNotifier;
using tarvelin::EventEnd;
using tarvelin::EventKind;
using tarvelin::MainWindow;
using tarvelin::NotificationStory;
using tarvelin::WatchEvent;
using tarvelin::testing::ReceivedNotification;

namespace {

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;
tarvelin::testing::DesktopSession g_session;
bool g_busUp = false;

WatchEvent Begin(EventKind kind, std::uint64_t target) {
    WatchEvent event;
    event.kind = kind;
    event.target = target;
    event.startMs = 1000;
    return event;
}

WatchEvent End(EventKind kind, std::uint64_t target, EventEnd reason) {
    WatchEvent event = Begin(kind, target);
    event.endMs = 5000;
    event.end = reason;
    return event;
}

// Outages of targets first to first + count - 1 of window, begun or ended with answers.
std::vector<WatchEvent> Outages(const MainWindow& window, int first, int count, bool begin) {
    std::vector<WatchEvent> events;
    for (int k = first; k < first + count; ++k) {
        const std::uint64_t id = window.Targets().IdAt(k);
        events.push_back(begin ? Begin(EventKind::Outage, id) : End(EventKind::Outage, id, EventEnd::Answered));
    }
    return events;
}

}  // namespace

class DesktopNotifierXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        if (!g_busUp) QSKIP(qPrintable(g_session.Problem()));
        m_busUp = true;
        m_window = std::make_unique<MainWindow>();
        for (int k = 1; k <= 50; ++k)
            m_window->AddTarget(QStringLiteral("t%1").arg(k), QStringLiteral("127.0.0.1"), 66);
        m_settings = std::filesystem::path(m_dir.path().toStdString()) / "config.ini";
        m_notifier = tarvelin::InstallNotifications(*m_window, m_settings);
    }

    void compose_events_namesAFewTargets_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<std::vector<WatchEvent>>("events");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        std::vector<WatchEvent> fifty;
        for (std::uint64_t k = 1; k <= 50; ++k) fifty.push_back(Begin(EventKind::Outage, k));
        const auto slow = Begin(EventKind::HighLatency, 2);
        QTest::newRow("fifty down") << false << fifty << "50 个目标无应答：t1、t2、t3…"
                                    << "";
        QTest::newRow("fifty down, en") << true << fifty << "50 targets down: t1, t2, t3…"
                                        << "";
        QTest::newRow("one down, en") << true << std::vector{fifty[0]} << "1 target down: t1"
                                      << "";
        QTest::newRow("link first, then slow") << false << std::vector{slow, Begin(EventKind::AllFailing, 0)}
                                               << "所有目标都无应答：本机的网络连接可能已断开"
                                               << "1 个目标延迟过高：t2";
        QTest::newRow("back and no longer slow")
            << false
            << std::vector{End(EventKind::Outage, 1, EventEnd::Answered), End(EventKind::Outage, 3, EventEnd::Answered),
                           End(EventKind::HighLatency, 2, EventEnd::Normal)}
            << "2 个目标恢复应答：t1、t3"
            << "1 个目标延迟恢复正常：t2";
        QTest::newRow("link back, en") << true << std::vector{End(EventKind::AllFailing, 0, EventEnd::Answered)}
                                       << "Network back: the targets answer again"
                                       << "";
        // Ends the user made or that another event tells are no news.
        QTest::newRow("removed, stopped, taken over")
            << false
            << std::vector{End(EventKind::Outage, 1, EventEnd::Removed), End(EventKind::Outage, 2, EventEnd::Stopped),
                           End(EventKind::HighLatency, 3, EventEnd::Failing),
                           End(EventKind::AllFailing, 0, EventEnd::Stopped)}
            << ""
            << "";
    }
    void compose_events_namesAFewTargets() {
        QFETCH(bool, english);
        QFETCH(std::vector<WatchEvent>, events);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        QTranslator translator;
        if (english) {
            QVERIFY(translator.load(QStringLiteral(":/i18n/tarvelin_en.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        const auto uninstall = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        NotificationStory story;
        for (const WatchEvent& event : events) story.Add(event, QStringLiteral("t%1").arg(event.target));
        const NotificationStory::Text text = story.Compose();
        QCOMPARE(text.summary, summary);
        QCOMPARE(text.body, body);
        QCOMPARE(story.Empty(), summary.isEmpty());
    }

    // Before dunst runs nobody owns the name: the first failure is told, the next ones not.
    void send_noService_toldOnce() {
        if (!m_busUp) QSKIP("no bus");
        m_notifier->SetInFront([] { return false; });
        m_notifier->SetStoryMs(0);
        QSignalSpy unavailable(m_notifier, &DesktopNotifier::Unavailable);
        for (int round = 0; round < 3; ++round) {
            emit m_window->Events().EventsDetected(Outages(*m_window, 1, 1, true));
            QTRY_VERIFY_WITH_TIMEOUT(!m_notifier->Sending(), 20000);
        }
        QCOMPARE(unavailable.count(), 1);
        QVERIFY(unavailable.first().first().toString().contains(QLatin1String("dunst")));
        const QAction* item = m_window->findChild<QAction*>(QStringLiteral("NotificationsSwitch"));
        QCOMPARE(item->toolTip(), unavailable.first().first().toString());
    }

    void startServer() {
        if (!m_busUp) QSKIP("no bus");
        if (!g_session.StartNotifications()) QSKIP(qPrintable(g_session.Problem()));
        m_serverUp = true;
    }

    // Fifty targets failing in one tick: one notification; their end, a moment later, updates it in place.
    void fiftyTogether_beginThenEnd_oneNotificationUpdated() {
        if (!m_serverUp) QSKIP("no notification server");
        const std::size_t before = g_session.Received().size();
        m_notifier->SetStoryMs(600000);
        emit m_window->Events().EventsDetected(Outages(*m_window, 1, 50, true));
        QTRY_COMPARE_WITH_TIMEOUT(g_session.Received().size(), before + 1, 20000);
        emit m_window->Events().EventsDetected(Outages(*m_window, 1, 50, false));
        QTRY_COMPARE_WITH_TIMEOUT(g_session.Received().size(), before + 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_notifier->Sending(), 20000);
        const std::vector<ReceivedNotification> received = g_session.Received();
        QCOMPARE(received.size(), before + 2);
        const ReceivedNotification& begun = received[before];
        const ReceivedNotification& updated = received[before + 1];
        QCOMPARE(begun.summary, QStringLiteral("50 个目标无应答：t1、t2、t3…"));
        QCOMPARE(begun.body, QString());
        QCOMPARE(updated.id, begun.id);
        QCOMPARE(updated.summary, begun.summary);
        QCOMPARE(updated.body, QStringLiteral("50 个目标恢复应答：t1、t2、t3…"));
    }

    // Once the moment is over, the end is a notification of its own.
    void end_afterItsMoment_newNotification() {
        if (!m_serverUp) QSKIP("no notification server");
        const std::size_t before = g_session.Received().size();
        m_notifier->SetStoryMs(0);
        emit m_window->Events().EventsDetected(Outages(*m_window, 4, 2, true));
        QTRY_COMPARE_WITH_TIMEOUT(g_session.Received().size(), before + 1, 20000);
        emit m_window->Events().EventsDetected(Outages(*m_window, 4, 2, false));
        QTRY_COMPARE_WITH_TIMEOUT(g_session.Received().size(), before + 2, 20000);
        const std::vector<ReceivedNotification> received = g_session.Received();
        QCOMPARE(received[before].summary, QStringLiteral("2 个目标无应答：t4、t5"));
        QCOMPARE(received[before + 1].summary, QStringLiteral("2 个目标恢复应答：t4、t5"));
        QVERIFY(received[before + 1].id != received[before].id);
    }

    // While the window is in front nothing is shown; the next notification, once it is away, names only the
    // target of its own events.
    void windowInFront_events_nothingShown() {
        if (!m_serverUp) QSKIP("no notification server");
        m_notifier->SetInFront([] { return QApplication::activeWindow() != nullptr; });
        m_notifier->SetStoryMs(600000);
        const std::size_t before = g_session.Received().size();
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        emit m_window->Events().EventsDetected(Outages(*m_window, 10, 5, true));
        QTRY_VERIFY_WITH_TIMEOUT(!m_notifier->Sending(), 20000);
        m_window->hide();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == nullptr, 20000);
        emit m_window->Events().EventsDetected(Outages(*m_window, 20, 1, true));
        QTRY_COMPARE_WITH_TIMEOUT(g_session.Received().size(), before + 1, 20000);
        QCOMPARE(g_session.Received().back().summary, QStringLiteral("1 个目标无应答：t20"));
    }

    // Switched off in the menu: nothing, and the choice is in config.ini; switched on again, notifications
    // come back.
    void switchOff_events_nothingShownAndStored() {
        if (!m_serverUp) QSKIP("no notification server");
        m_notifier->SetInFront([] { return false; });
        m_notifier->SetStoryMs(0);
        QAction* item = m_window->findChild<QAction*>(QStringLiteral("NotificationsSwitch"));
        QVERIFY(item->isChecked());
        const std::size_t before = g_session.Received().size();
        item->trigger();
        QVERIFY(!m_notifier->Enabled());
        QCOMPARE(
            tarvelin::ReadProfileString(m_settings, tarvelin::kSettingsSection, tarvelin::kKeyDesktopNotifications, ""),
            std::string("0"));
        emit m_window->Events().EventsDetected(Outages(*m_window, 30, 3, true));
        QTRY_VERIFY_WITH_TIMEOUT(!m_notifier->Sending(), 20000);
        item->trigger();
        QCOMPARE(
            tarvelin::ReadProfileString(m_settings, tarvelin::kSettingsSection, tarvelin::kKeyDesktopNotifications, ""),
            std::string("1"));
        emit m_window->Events().EventsDetected(Outages(*m_window, 40, 1, true));
        QTRY_COMPARE_WITH_TIMEOUT(g_session.Received().size(), before + 1, 20000);
        QCOMPARE(g_session.Received().back().summary, QStringLiteral("1 个目标无应答：t40"));

        // A window made later reads the switch from the file.
        item->trigger();
        MainWindow next;
        QVERIFY(!tarvelin::InstallNotifications(next, m_settings)->Enabled());
    }

    void cleanupTestCase() { m_window.reset(); }

  private:
    QTemporaryDir m_dir;
    std::filesystem::path m_settings;
    std::unique_ptr<MainWindow> m_window;
    DesktopNotifier* m_notifier = nullptr;
    bool m_busUp = false;
    bool m_serverUp = false;
};

int main(int argc, char* argv[]) {
    g_busUp = g_session.StartBus();
    return tarvelin::testing::RunOnOwnXServer<DesktopNotifierXvfbTest>(argc, argv, g_server, g_serverUp);
}

#include "desktop_notifier_xvfb_test.moc"
