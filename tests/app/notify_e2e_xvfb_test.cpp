// An outage from end to end, in the real window on the test's own X server: the process runs in a network
// namespace of its own, joined by a veth pair to a second one that holds the one target. The window samples
// it with the real probe engine and sits in the tray (trayer), closed there with its option; dunst is the
// notification server on a private session bus. The target's namespace drops echo requests (nftables) and
// then lets them through again: EventWatch sees the outage begin and end, and dunst shows a notification for
// each, and the outage log opened from the tray lists the outage as over. The log gives the time from the first failed
// request to the notification on screen. Needs root; skips, saying why, without it or without Xvfb, dbus-daemon, dunst,
// trayer or nft. Sends echo requests only to the namespaced target.

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "../support/xvfb_server.h"
#include "app/desktop_notifier.h"
#include "app/event_watch.h"
#include "app/main_window.h"
#include "app/outage_log.h"
#include "app/results_model.h"
#include "app/tray_icon.h"
#include "app/view_menu.h"
#include "app/window_features.h"
#include "notification_server.h"

using tarvelin::EventEnd;
using tarvelin::EventKind;
using tarvelin::MainWindow;
using tarvelin::WatchEvent;

namespace {

constexpr char kTargetAddress[] = "198.18.90.2";

tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;
tarvelin::testing::DesktopSession g_session;
bool g_busUp = false;
std::string g_space;  // this process's namespace; the target's is its name with "-t"
std::string g_noNamespace;

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The two namespaces and the link between them, then this process in the first: every probe it sends,
// and every process it starts, stays in there.
bool EnterOwnNamespace() {
    if (geteuid() != 0) {
        g_noNamespace = "network namespaces for the test target need root (CI runs as root)";
        return false;
    }
    const std::string space = "tvn" + std::to_string(getpid());
    const std::string target = space + "-t";
    const bool made = Run("ip netns add " + space) && Run("ip netns add " + target) &&
                      Run("ip -n " + space + " link set lo up") && Run("ip -n " + target + " link set lo up") &&
                      Run("ip -n " + space + " link add eth0 type veth peer name eth0 netns " + target) &&
                      Run("ip -n " + space + " addr add 198.18.90.1/24 dev eth0") &&
                      Run("ip -n " + target + " addr add " + kTargetAddress + "/24 dev eth0") &&
                      Run("ip -n " + space + " link set eth0 up") && Run("ip -n " + target + " link set eth0 up");
    g_space = space;
    if (!made) {
        g_noNamespace = "could not make the test's network namespaces (ip netns, veth)";
        return false;
    }
    const int fd = open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    if (!entered) g_noNamespace = "could not enter the test's network namespace";
    return entered;
}

void RemoveNamespaces() {
    if (g_space.empty()) return;
    Run("ip netns del " + g_space + "-t");
    Run("ip netns del " + g_space);
}

// In the target's namespace: drop every echo request, or let them through again.
bool DropEchoes(bool drop) {
    const std::string in = "ip netns exec " + g_space + "-t nft ";
    if (!drop) return Run(in + "delete table inet tvdrop");
    return Run(in + "add table inet tvdrop") &&
           Run(in + "'add chain inet tvdrop in { type filter hook input priority 0; policy accept; }'") &&
           Run(in + "add rule inet tvdrop in icmp type echo-request drop");
}

bool Mentions(const std::vector<tarvelin::testing::ReceivedNotification>& received, const QString& text) {
    return std::any_of(received.begin(), received.end(), [&](const tarvelin::testing::ReceivedNotification& n) {
        return n.summary.contains(text) || n.body.contains(text);
    });
}

}  // namespace

class NotifyE2eXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void outage_targetDownThenUp_loggedAndNotifiedBothWays() {
        if (!g_noNamespace.empty()) QSKIP(g_noNamespace.c_str());
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        if (!g_busUp) QSKIP(qPrintable(g_session.Problem()));
        if (!Run("command -v nft")) QSKIP("nft (Debian package nftables) is not installed");
        if (!g_session.StartNotifications()) QSKIP(qPrintable(g_session.Problem()));
        if (!g_session.StartTray([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
            QSKIP(qPrintable(g_session.Problem()));
        }

        QTemporaryDir dir;
        const std::filesystem::path settings = std::filesystem::path(dir.path().toStdString()) / "config.ini";
        MainWindow window;
        tarvelin::DesktopNotifier* notifier = tarvelin::InstallNotifications(window, settings);
        tarvelin::TrayIcon* tray = tarvelin::InstallTrayIcon(window, settings);
        window.findChild<QAction*>(QStringLiteral("CloseToTraySwitch"))->trigger();

        // When each row was made (its requests went out then), and when the watch told of each event.
        std::map<qint64, qint64> rowMadeMs;
        QObject::connect(window.Model(), &QAbstractItemModel::rowsInserted, &window,
                         [&] { rowMadeMs.emplace(window.Model()->SerialOf(0), QDateTime::currentMSecsSinceEpoch()); });
        std::map<qint64, qint64> failedRows;  // serial -> made, for rows whose request failed
        QObject::connect(
            &window.Sampling(), &tarvelin::SamplingController::ResultsApplied, &window,
            [&](const std::vector<tarvelin::SampleResult>& batch) {
                for (const tarvelin::SampleResult& result : batch) {
                    const auto made = rowMadeMs.find(static_cast<qint64>(result.row));
                    if (result.outcome.status != tarvelin::ProbeStatus::RoundTrip && made != rowMadeMs.end()) {
                        failedRows.emplace(made->first, made->second);
                    }
                }
            });
        std::vector<WatchEvent> events;
        qint64 outageKnownMs = 0;
        QObject::connect(&window.Events(), &tarvelin::EventWatch::EventsDetected, &window,
                         [&](const std::vector<WatchEvent>& detected) {
                             for (const WatchEvent& event : detected) {
                                 if (event.kind == EventKind::Outage && event.end == EventEnd::Open) {
                                     outageKnownMs = QDateTime::currentMSecsSinceEpoch();
                                 }
                                 events.push_back(event);
                             }
                         });

        qint64 answeredMs = 0;  // when the server first answered a Notify call
        QObject::connect(notifier, &tarvelin::DesktopNotifier::Delivered, &window, [&] {
            if (answeredMs == 0) answeredMs = QDateTime::currentMSecsSinceEpoch();
        });

        window.RunCreatedStep();
        window.AddTarget(QStringLiteral("namespaced"), QString::fromLatin1(kTargetAddress), 66);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(tray->Icon().isVisible(), 20000);
        QVERIFY(!window.close());  // into the tray, sampling on
        QVERIFY(window.isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(tray->State(), tarvelin::TrayState::AllAnswering, 30000);

        const qint64 downMs = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(DropEchoes(true));
        QTRY_VERIFY_WITH_TIMEOUT(Mentions(g_session.Received(), QStringLiteral("1 个目标无应答：namespaced")), 30000);
        QCOMPARE(tray->State(), tarvelin::TrayState::AllFailing);
        const qint64 shownMs = [&]() -> qint64 {
            for (const auto& n : g_session.Received()) {
                if (n.summary.contains(QStringLiteral("无应答"))) return n.atNs / 1000000;
            }
            return 0;
        }();

        QVERIFY(DropEchoes(false));
        QTRY_VERIFY_WITH_TIMEOUT(Mentions(g_session.Received(), QStringLiteral("1 个目标恢复应答：namespaced")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tray->State(), tarvelin::TrayState::AllAnswering, 30000);

        // The watch saw the outage begin and end with answers.
        const auto outage = [&](EventEnd end) {
            return std::any_of(events.begin(), events.end(), [&](const WatchEvent& event) {
                return event.kind == EventKind::Outage && event.target == window.Targets().IdAt(1) && event.end == end;
            });
        };
        QVERIFY(outage(EventEnd::Open));
        QVERIFY(outage(EventEnd::Answered));

        // The outage log, opened from the tray's menu as the program wires it, lists it as over.
        auto* viewMenu = window.findChild<tarvelin::ViewMenu*>();
        QVERIFY(viewMenu != nullptr);
        QObject::connect(tray, &tarvelin::TrayIcon::OutageLogRequested, viewMenu, &tarvelin::ViewMenu::ShowOutageLog);
        tray->OutageLogItem()->trigger();
        tarvelin::OutageLogWindow& log = *viewMenu->OutageLog();
        QTRY_VERIFY_WITH_TIMEOUT(log.isVisible(), 20000);
        const tarvelin::OutageLogModel& entries = log.Model();
        const auto logged = [&] {
            for (int row = 0; row < entries.rowCount(); ++row) {
                const tarvelin::OutageLogEntry& entry = entries.Entry(row);
                if (entry.title == QStringLiteral("namespaced") && entry.event.kind == EventKind::Outage &&
                    entry.event.end == EventEnd::Answered) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 20000);

        // The figures: from the first request that failed to the notification on screen (the detector waits
        // for three failed ticks, the last of them a full timeout), and from the moment the watch knew.
        // A request sent up to a timeout before the drop began may already have been dropped; one that
        // failed earlier (a slow answer on a busy machine) is no part of this outage.
        qint64 firstFailedMs = 0;
        for (const auto& [serial, madeMs] : failedRows) {
            if (madeMs >= downMs - 1000 && (firstFailedMs == 0 || madeMs < firstFailedMs)) firstFailedMs = madeMs;
        }
        QVERIFY(firstFailedMs != 0);
        qInfo(
            "first failed request -> notification on screen: %lld ms (outage after %d failed ticks); "
            "outage known -> server answered the call: %lld ms, -> on screen: %lld ms",
            static_cast<long long>(shownMs - firstFailedMs), window.Events().Rules().outageFailures,
            static_cast<long long>(answeredMs - outageKnownMs), static_cast<long long>(shownMs - outageKnownMs));
        QVERIFY(notifier->Enabled());
    }
};

int main(int argc, char* argv[]) {
    // The namespace before any thread or socket, the bus before the application object.
    if (EnterOwnNamespace()) g_busUp = g_session.StartBus();
    const int status = tarvelin::testing::RunOnOwnXServer<NotifyE2eXvfbTest>(argc, argv, g_server, g_serverUp);
    RemoveNamespaces();
    return status;
}

#include "notify_e2e_xvfb_test.moc"
