// The window program and its rights: installed set-user-ID and set-group-ID root and run by another user, it
// opens its sockets and then runs as that user alone, with no capability and no way to gain one; when the
// drop fails it says so on standard error in the interface's language, before any application object
// exists. Installing the copy needs root; that case is skipped without it.
#include "app/privilege_notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr char kChildArgument[] = "--tell-privileges-kept";

QMap<QString, QString> StatusFields(const QString& file) {
    QMap<QString, QString> fields;
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly)) return fields;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            fields.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    return fields;
}

class PrivilegeNoticeTest : public QObject {
    Q_OBJECT

  private slots:
    void tellPrivilegesKept_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("opening");
        QTest::newRow("English") << "en"
                                 << "Tarvelin did not start: it could not give up the rights it was started with";
        QTest::newRow("Chinese") << "zh"
                                 << "Tarvelin 没有启动：无法放弃启动时得到的权限";
    }

    // The sentence is made where the program makes it: before QApplication, from the built-in translation.
    void tellPrivilegesKept() {
        QFETCH(QString, language);
        QFETCH(QString, opening);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(tarvelin::kLanguageVariable), language);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 1);
        const QString text = QString::fromUtf8(child.readAllStandardError()).trimmed();
        QVERIFY2(text.startsWith(opening), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8(std::strerror(EPERM))), qPrintable(text));
        // The commands name this very program, so they can be pasted as they are.
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        QVERIFY2(text.contains(QStringLiteral("sudo setcap cap_net_raw+ep ") + program), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("sudo chmod u-s,g-s ") + program), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
    }

    void setIdWindow_runByNobody_realIdsOnlyNoCapabilityNoNewPrivileges() {
        if (geteuid() != 0) QSKIP("installing a program for another user needs root");
        if (access("/usr/bin/setpriv", X_OK) != 0) QSKIP("setpriv (util-linux) is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        struct statvfs fs {};
        if (statvfs(QFile::encodeName(dir.path()).constData(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) {
            QSKIP("the temporary folder is mounted nosuid");
        }
        const QString program = dir.filePath(QStringLiteral("tarvelin"));
        QVERIFY(QFile::copy(QStringLiteral(TARVELIN_BINARY_DIR "/tarvelin"), program));
        const QByteArray path = QFile::encodeName(program);
        QCOMPARE(chown(path.constData(), 0, 0), 0);
        QCOMPARE(chmod(path.constData(), 06755), 0);

        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), dir.path());
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral("/usr/bin/setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), program});
        QVERIFY(window.waitForStarted(60000));
        const auto stop = qScopeGuard([&window] {
            window.kill();
            window.waitForFinished(30000);
        });
        const QString proc = QStringLiteral("/proc/%1").arg(window.processId());
        // The drop sets no_new_privs last; generous, for a busy machine.
        QElapsedTimer waited;
        waited.start();
        while (StatusFields(proc + QStringLiteral("/status")).value(QStringLiteral("NoNewPrivs")) !=
                   QLatin1String("1") &&
               window.state() == QProcess::Running && waited.elapsed() < 30000) {
            QThread::msleep(20);
        }
        QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());
        const QStringList tasks = QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(!tasks.isEmpty());
        for (const QString& task : tasks) {
            const auto fields = StatusFields(proc + QStringLiteral("/task/") + task + QStringLiteral("/status"));
            QCOMPARE(fields.value(QStringLiteral("Uid")), QStringLiteral("65534\t65534\t65534\t65534"));
            QCOMPARE(fields.value(QStringLiteral("Gid")), QStringLiteral("65534\t65534\t65534\t65534"));
            for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
                QVERIFY2(fields.value(QString::fromLatin1(set)) == QLatin1String("0000000000000000"), set);
            }
            QCOMPARE(fields.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
        }
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    // The child: what the program does when the drop fails, with no application object yet.
    if (argc > 1 && std::strcmp(argv[1], kChildArgument) == 0) {
        return tarvelin::TellPrivilegesKept(std::error_code(EPERM, std::generic_category()));
    }
    QCoreApplication app(argc, argv);
    PrivilegeNoticeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "privilege_notice_test.moc"
