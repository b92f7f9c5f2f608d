// The real window program asked to stop from outside: Ctrl+C in its terminal (SIGINT), the terminal closing
// (SIGHUP) and the session's end (SIGTERM) end it as closing the window does. It exits normally, its history
// is closed with every row it had written (no write-ahead log left behind for the next start to recover), and
// config.ini is not rewritten, since nobody was asked whether to save. A copy of the program runs in a
// temporary folder of its own, offscreen, sampling 127.0.0.1 only. A second Ctrl+C during the last close
// ends the process at once.
#include "port/stop_signals.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdint>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

#include "../support/private_network.h"
#include "history/history_reader.h"

namespace {

std::optional<std::string> g_networkProblem;  // why no namespace of the test's own could be made

// Rows (ticks) in the history file, read as the program's own readers read it; nothing while there is none.
std::optional<std::int64_t> HistoryRows(const QString& file) {
    tarvelin::HistoryReader reader;
    if (!reader.Open(QFile::encodeName(file).toStdString())) return std::nullopt;
    return reader.RowCount(INT64_MIN, INT64_MAX);
}

// A copy of the program in a temporary folder with `settings` as its config.ini, started offscreen as a
// user starts it (its history beside it); killed, if still running, when the run goes.
struct WindowRun {
    QTemporaryDir dir;
    QProcess window;
    QString history = dir.filePath(QStringLiteral("history.sqlite3"));

    // Empty when started, else why not.
    QString Start(const QByteArray& settings) {
        if (!dir.isValid()) return QStringLiteral("no temporary folder");
        const QString program = dir.filePath(QStringLiteral("tarvelin"));
        if (!QFile::copy(QStringLiteral(TARVELIN_BINARY_DIR "/tarvelin"), program)) return QStringLiteral("no copy");
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) return file.errorString();
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), dir.path());
        window.setProcessEnvironment(environment);
        window.start(program, {});
        return window.waitForStarted(60000) ? QString() : window.errorString();
    }
    ~WindowRun() {
        window.kill();
        window.waitForFinished(30000);
    }
};

}  // namespace

class StopSignalsTest : public QObject {
    Q_OBJECT

  private slots:
    void stopSignal_whileSampling_endsNormallyHistoryClosedSettingsUntouched_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void stopSignal_whileSampling_endsNormallyHistoryClosedSettingsUntouched() {
        QFETCH(int, signal);
        const QByteArray settings =
            "[Internet_Check_Settings_And_URL]\r\nItem_1=loopback||127.0.0.1\r\nItem_Width_1=66\r\nItem_Number=1\r\n";
        WindowRun run;
        const QString problem = run.Start(settings);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QProcess& window = run.window;
        const QString& history = run.history;
        // Two rows on disk: the program is sampling and its history open. Generous, for a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(HistoryRows(history).value_or(0) >= 2 || window.state() != QProcess::Running, 60000);
        QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());
        const std::int64_t rowsBefore = HistoryRows(history).value_or(0);

        QCOMPARE(kill(static_cast<pid_t>(window.processId()), signal), 0);
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        QVERIFY2(!QFile::exists(history + QStringLiteral("-wal")), "the history was closed");
        QVERIFY(HistoryRows(history).value_or(0) >= rowsBefore);
        QFile file(run.dir.filePath(QStringLiteral("config.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), settings);
    }

    // An outage still going on when the program is stopped is filed as ended ("stopped", at the last tick)
    // with every failure it counted, not left open for the next start to end from its beginning's record.
    void stopSignal_duringAnOutage_outageFiledEndedWithItsFailures() {
        if (g_networkProblem) QSKIP(g_networkProblem->c_str());
        const QByteArray settings =
            "[Internet_Check_Settings_And_URL]\r\nItem_1=loopback||127.0.0.1\r\n"
            "Item_Width_1=66\r\nItem_2=silent||" +
            QByteArray(tarvelin::testing::kSilentAddress) + "\r\nItem_Width_2=66\r\nItem_Number=2\r\n";
        WindowRun run;
        const QString problem = run.Start(settings);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QProcess& window = run.window;
        const QString& history = run.history;
        const auto events = [&history] {
            tarvelin::HistoryReader reader;
            if (!reader.Open(QFile::encodeName(history).toStdString())) return std::vector<tarvelin::StoredEvent>{};
            return reader.Events(INT64_MIN, INT64_MAX, 10);
        };

        // The outage begins at the third timeout in a row; two rows more, so it has counted on since.
        QTRY_VERIFY_WITH_TIMEOUT(!events().empty() || window.state() != QProcess::Running, 60000);
        const std::int64_t begun = HistoryRows(history).value_or(0);
        QTRY_VERIFY_WITH_TIMEOUT(HistoryRows(history).value_or(0) >= begun + 2 || window.state() != QProcess::Running,
                                 60000);
        QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());

        QCOMPARE(kill(static_cast<pid_t>(window.processId()), SIGTERM), 0);
        QVERIFY(window.waitForFinished(30000));
        QCOMPARE(window.exitCode(), 0);
        const std::vector<tarvelin::StoredEvent> filed = events();
        QCOMPARE(filed.size(), std::size_t{1});
        const tarvelin::WatchEvent& outage = filed[0].event;
        QCOMPARE(outage.kind, tarvelin::EventKind::Outage);
        QVERIFY2(outage.endMs.has_value(), "left open");
        QCOMPARE(outage.end, tarvelin::EventEnd::Stopped);
        QVERIFY2(outage.Failures(tarvelin::ProbeStatus::Timeout) >= 5,
                 qPrintable(QString::number(outage.Failures(tarvelin::ProbeStatus::Timeout))));
    }

    // Once the window has gone and only the history's close is left, a second Ctrl+C ends the process at
    // once, while the terminal closing or the session's end still only asks, so a close they interrupt
    // completes. Run in a child process, whose signals the test may change.
    void interruptEndsAtOnce_afterTheWindowHasGone_hangupStillOnlyAsks() {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            tarvelin::Status status;
            const std::optional<int> fd = tarvelin::InstallStopSignals(status);
            if (!fd) _exit(10);
            char byte = 0;
            raise(SIGINT);  // handled before raise returns: a byte on the pipe
            if (read(*fd, &byte, 1) != 1) _exit(11);
            tarvelin::InterruptEndsAtOnce();
            raise(SIGHUP);
            raise(SIGTERM);
            if (read(*fd, &byte, 1) != 1 || read(*fd, &byte, 1) != 1) _exit(12);
            raise(SIGINT);
            _exit(13);  // the interrupt did not end the process
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("exit %1").arg(WEXITSTATUS(status))));
        QCOMPARE(WTERMSIG(status), SIGINT);
    }
};

int main(int argc, char* argv[]) {
    // Before any thread starts: the programs this test starts probe inside a namespace of its own.
    g_networkProblem = tarvelin::testing::EnterPrivateNetwork();
    QCoreApplication app(argc, argv);
    StopSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "stop_signals_test.moc"
