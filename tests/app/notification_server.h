// A desktop session of the test's own on its X server: a private D-Bus session bus (dbus-daemon, no service
// activation, so a name nobody owns fails at once) that this process's session bus becomes, the dunst
// notification daemon on it, and the Freedesktop tray trayer. Dunst runs a script for every notification it
// shows, which appends the moment (ns since 1970), dunst's id, the summary and the body to a record that
// Received() reads back. Stopped when the object goes. StartBus must come before the application object.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin::testing {

struct ReceivedNotification {
    std::int64_t atNs = 0;  // when dunst showed it, by the system clock
    quint32 id = 0;         // dunst's id: an update in place keeps it
    QString summary;
    QString body;
};

class DesktopSession {
  public:
    ~DesktopSession() {
        StopTray();
        StopNotifications();
        Stop(m_busPid);
    }

    // The private bus, made this process's session bus. False, saying why, when dbus-daemon is missing.
    bool StartBus() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            return Fail("dbus-daemon (Debian package dbus-daemon) is not installed");
        }
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        WriteFile(config,
                  QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                 "send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n")
                      .arg(socket));
        m_busPid = Spawn({"dbus-daemon", "--nofork", "--config-file=" + config.toStdString()});
        // Before the application object exists, whose platform parts connect to the session bus at once.
        bool listening = false;
        for (int waited = 0; waited < 400 && !listening; ++waited) {
            listening = QFile::exists(socket);
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!listening) return Fail("dbus-daemon did not start");
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).toUtf8());
        return true;
    }

    // Dunst on the bus and the X server of DISPLAY, until StopNotifications; true once it owns the name.
    bool StartNotifications() {
        if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty()) {
            return Fail("dunst (Debian package dunst) is not installed");
        }
        const QString script = m_dir.filePath(QStringLiteral("record.sh"));
        // The body's lines are kept apart by a record separator, so that one notification is one line.
        WriteFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\t%s\\t%s\\t%s\\n' \"$(date +%s%N)\" \"$DUNST_ID\" "
                                         "\"$DUNST_SUMMARY\" \"$(printf '%s' \"$DUNST_BODY\" | tr '\\n' '\\036')\""
                                         " >> %1\n")
                              .arg(RecordFile()));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString config = m_dir.filePath(QStringLiteral("dunstrc"));
        WriteFile(config, QStringLiteral("[global]\n    notification_limit = 0\n"
                                         "[record]\n    appname = \"*\"\n    script = %1\n")
                              .arg(script));
        m_dunstPid = Spawn({"dunst", "-config", config.toStdString()});
        const bool owned = QTest::qWaitFor(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.Notifications"));
            },
            20000);
        return owned || Fail("dunst did not take the name org.freedesktop.Notifications");
    }
    void StopNotifications() { Stop(m_dunstPid); }

    // Trayer, the system tray, on DISPLAY; true once it owns the tray's selection (Qt sees a tray).
    bool StartTray(const std::function<bool()>& available) {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
            return Fail("trayer (Debian package trayer) is not installed");
        }
        m_trayPid = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
        return QTest::qWaitFor(available, 20000) || Fail("trayer did not take the system tray");
    }
    void StopTray() { Stop(m_trayPid); }

    // What dunst has shown so far, oldest first.
    std::vector<ReceivedNotification> Received() const {
        std::vector<ReceivedNotification> received;
        QFile file(RecordFile());
        if (!file.open(QIODevice::ReadOnly)) return received;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 4) continue;
            received.push_back({fields[0].toLongLong(), fields[1].toUInt(), QString::fromUtf8(fields[2]),
                                QString::fromUtf8(fields[3]).replace(QChar(0x1e), QLatin1Char('\n'))});
        }
        return received;
    }

    QString Problem() const { return m_problem; }
    QString RecordFile() const { return m_dir.filePath(QStringLiteral("received.tsv")); }

  private:
    static pid_t Spawn(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    static void Stop(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    static void WriteFile(const QString& path, const QString& text) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
    }
    bool Fail(const char* problem) {
        m_problem = QString::fromLatin1(problem);
        return false;
    }

    QTemporaryDir m_dir;
    pid_t m_busPid = -1;
    pid_t m_dunstPid = -1;
    pid_t m_trayPid = -1;
    QString m_problem;
};

}  // namespace tarvelin::testing
