// An X server of the test's own (Xvfb on a display number nobody uses), optionally with the openbox window
// manager on it, for end-to-end tests of the real window. Stopped when the test ends. Start() says why it
// could not start, so that a test can skip with that reason.
#pragma once

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin::testing {

class XvfbServer {
  public:
    ~XvfbServer() { Stop(); }

    // withWindowManager: also run openbox and wait until it manages the screen. screen: Xvfb's
    // WIDTHxHEIGHTxDEPTH, in device pixels.
    bool Start(bool withWindowManager = false, const char* screen = "1024x768x24") {
        m_screen = screen;
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return Fail("Xvfb is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            return Fail("xdotool is not installed");
        }
        if (withWindowManager && (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
                                  QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())) {
            return Fail("openbox or xprop (Debian packages openbox, x11-utils) is not installed");
        }
        for (int display = 70 + getpid() % 50; display < 200; ++display) {
            const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
            if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
            if (Launch(display, socket)) {
                if (!withWindowManager || StartWindowManager()) return true;
                Stop();
                return false;
            }
        }
        return Fail("no X display could be started");
    }
    void Stop() {
        StopChild(m_windowManagerPid);
        StopChild(m_pid);
    }
    QString Display() const { return m_display; }
    QString Problem() const { return m_problem; }

    // Runs openbox on the running server until StopWindowManager (or Stop); false, saying why, when it
    // could not be started.
    bool StartWindowManager() {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            return Fail("openbox or xprop (Debian packages openbox, x11-utils) is not installed");
        }
        // A window manager that ran before leaves its announcement on the root window; without removing it,
        // the wait below could end before this one manages the screen, and a window shown then may never be
        // exposed.
        QProcess forget;
        forget.start(QStringLiteral("xprop"), {QStringLiteral("-display"), m_display, QStringLiteral("-root"),
                                               QStringLiteral("-remove"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        forget.waitForFinished(20000);
        const std::string display = m_display.toStdString();
        m_windowManagerPid = fork();
        if (m_windowManagerPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // A window manager announces itself on the root window once it has taken over the screen.
        bool exited = false;
        bool announced = false;
        for (int waited = 0; waited < 200 && !exited && !announced; ++waited) {
            announced = Tool("xprop", {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                            .contains("window id");
            exited = !announced && waitpid(m_windowManagerPid, nullptr, WNOHANG) == m_windowManagerPid;
            if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Openbox announces itself before it has finished starting, and what it reads from the server meanwhile
        // (a window's map request, say) it only handles once some later event wakes it: a window shown in that
        // gap stays unmapped. So it counts as started only once it has answered a request in its event loop.
        if (announced && Answers()) return true;
        if (exited) m_windowManagerPid = -1;
        StopWindowManager();
        return Fail("openbox did not start");
    }
    void StopWindowManager() { StopChild(m_windowManagerPid); }

  private:
    // Output of an X tool run against the server (empty when it failed).
    QByteArray Tool(const char* program, QStringList arguments) const {
        QProcess process;
        process.start(QString::fromLatin1(program), QStringList{QStringLiteral("-display"), m_display} + arguments);
        if (!process.waitForFinished(20000) || process.exitCode() != 0) return {};
        return process.readAllStandardOutput();
    }

    int DesktopCount() const {
        const QByteArray out = Tool("xprop", {QStringLiteral("-root"), QStringLiteral("_NET_NUMBER_OF_DESKTOPS")});
        const qsizetype equals = out.indexOf('=');
        return equals < 0 ? 0 : out.mid(equals + 1).trimmed().toInt();
    }

    // Asks the window manager to set the number of desktops (an EWMH request it answers by changing the
    // root property) until it has, for up to 30 s. Each request is sent anew, so that it also wakes a window
    // manager sitting on events it read before its event loop began.
    bool SetDesktopCount(int count) {
        for (int waited = 0; waited < 300; ++waited) {
            if (DesktopCount() == count) return true;
            if (WindowManagerExited()) return false;
            QProcess request;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), m_display);
            request.setProcessEnvironment(environment);
            request.start(QStringLiteral("xdotool"), {QStringLiteral("set_num_desktops"), QString::number(count)});
            request.waitForFinished(20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool WindowManagerExited() {
        if (waitpid(m_windowManagerPid, nullptr, WNOHANG) != m_windowManagerPid) return false;
        m_windowManagerPid = -1;
        return true;
    }

    // Whether the window manager answers requests: one more desktop, then back to as many as before. It
    // publishes the number of desktops some time after its announcement.
    bool Answers() {
        int count = DesktopCount();
        for (int waited = 0; waited < 300 && count == 0 && !WindowManagerExited(); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            count = DesktopCount();
        }
        return count > 0 && SetDesktopCount(count + 1) && SetDesktopCount(count);
    }

    bool Launch(int display, const std::string& socket) {
        const std::string name = ":" + std::to_string(display);
        m_pid = fork();
        if (m_pid == 0) {
            // The server goes with the test even when the test dies (a crash, the test runner's watchdog):
            // left behind it would hold the runner's output pipe open, and the runner would wait forever.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", m_screen.c_str(), "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // Up to 20 s: a busy machine may take seconds to start the server, and giving up here skips the test.
        for (int waited = 0; waited < 400; ++waited) {
            if (std::filesystem::exists(socket)) {
                m_display = QString::fromStdString(name);
                return true;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) break;  // it gave up (display taken meanwhile)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        StopChild(m_pid);
        return false;
    }

    static void StopChild(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    bool Fail(const char* problem) {
        m_problem = QString::fromLatin1(problem);
        return false;
    }

    pid_t m_pid = -1;
    pid_t m_windowManagerPid = -1;
    QString m_display;
    QString m_problem;
    std::string m_screen = "1024x768x24";
};

// The main() of a test on an X server of its own: starts server (with openbox when asked, at screen's size),
// points Qt at it (xcb, and QT_SCALE_FACTOR when scale is given), runs the Test object's slots and stops the
// server. up tells the slots whether the server runs; one that needs it skips with server.Problem().
template <typename Test>
int RunOnOwnXServer(int argc, char* argv[], XvfbServer& server, bool& up, bool withWindowManager = false,
                    const char* screen = "1024x768x24", const char* scale = nullptr) {
    up = server.Start(withWindowManager, screen);
    if (up) {
        qputenv("DISPLAY", server.Display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (scale != nullptr) qputenv("QT_SCALE_FACTOR", scale);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        Test test;
        status = QTest::qExec(&test, argc, argv);
    }
    server.Stop();
    return status;
}

}  // namespace tarvelin::testing
