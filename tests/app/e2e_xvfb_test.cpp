// The real window on a real X server (its own Xvfb), driven by real keystrokes from xdotool: Ctrl+A opens
// the add dialog, a loopback target is typed in and confirmed with Enter, and its cells fill with the real
// probe's "0ms"; a real click on its header and "d" in the context menu delete it. Also keeps screenshots of the
// running window in the build directory for the docs. Skips, saying why, when Xvfb or xdotool is missing. Sends echo
// requests to 127.0.0.0/8 only.

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/sampling_doubles.h"
#include "../support/xvfb_server.h"
#include "app/main_window.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/window_settings.h"
#include "app_test_support.h"

using tarvelin::DisplayOption;
using tarvelin::MainWindow;
using tarvelin::testing::AddressOf;
using tarvelin::testing::TitleOf;
using tarvelin::testing::WhenOpened;

namespace {

// An Xvfb of our own on a display number nobody uses; stopped when the test ends.
tarvelin::testing::XvfbServer g_server;
bool g_serverUp = false;

// Runs xdotool commands one after another in the background, so that the program's own event loops (the
// add dialog's included) keep running while the keystrokes arrive.
void RunXdotoolScript(QProcess& process, const QStringList& commands) {
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), commands.join(QStringLiteral(" && "))});
}

// Whether the script has ended (waitForFinished alone says false for one that ended already), and well.
bool FinishedWell(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(10000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString SavePath(const char* name) {
    return QStringLiteral(TARVELIN_BINARY_DIR "/") + QString::fromLatin1(name);
}

// The title the X server holds for the window (_NET_WM_NAME, UTF-8), as a window manager would show it.
QString XWindowTitle(const QString& id) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), id, QStringLiteral("-notype"), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(20000)) return QStringLiteral("(xprop failed)");
    const QByteArray out = xprop.readAllStandardOutput().trimmed();
    const qsizetype open = out.indexOf('"');
    const qsizetype close = out.lastIndexOf('"');
    if (open < 0 || close <= open) return QString::fromLatin1(out);
    // xprop writes bytes outside ASCII as octal escapes unless its locale is UTF-8.
    QByteArray bytes;
    const QByteArray quoted = out.mid(open + 1, close - open - 1);
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 3 < quoted.size() && QByteArray("01234567").contains(quoted[i + 1])) {
            bytes.append(static_cast<char>(quoted.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
        } else {
            bytes.append(quoted[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Answers the message box that a command opens in its own event loop: act gets its text and clicks.
void WhenAsked(const char* objectName, std::function<void(QMessageBox&)> act) {
    tarvelin::testing::WhenOpened([objectName, act = std::move(act)](QWidget* opened) {
        auto* box = qobject_cast<QMessageBox*>(opened);
        QVERIFY2(box != nullptr, objectName);
        QCOMPARE(box->objectName(), QString::fromLatin1(objectName));
        act(*box);
    });
}

// A window manager for the part that needs one (the close button); stopped when it goes out of scope.
class Openbox {
  public:
    bool Start() { return m_started = g_server.StartWindowManager(); }
    ~Openbox() {
        if (m_started) g_server.StopWindowManager();
    }

  private:
    bool m_started = false;
};

}  // namespace

class E2eXvfbTest : public QObject {
    Q_OBJECT

  private slots:
    void addLoopbackTarget_realKeystrokes_cellsShowZeroMs() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        MainWindow window;
        window.RunCreatedStep();
        window.show();
        // A window manager on a loaded machine may take seconds to map a window.
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const QString id = QString::number(window.winId());

        QProcess keys;
        RunXdotoolScript(keys, {
                                   "xdotool windowfocus --sync " + id,
                                   QStringLiteral("xdotool key ctrl+a"),
                                   // The dialog gets the focus when it opens; typing starts in its title box
                                   // once the X server has given it the keyboard, however long that takes.
                                   QStringLiteral("xdotool search --sync --onlyvisible --name '添加域名' "
                                                  "windowfocus --sync"),
                                   QStringLiteral("xdotool type --delay 30 loopback"),
                                   QStringLiteral("xdotool key Tab"),
                                   QStringLiteral("xdotool type --delay 30 127.0.0.1"),
                                   QStringLiteral("xdotool key Return"),
                               });
        QTRY_COMPARE_WITH_TIMEOUT(window.Targets().TargetCount(), 1, 15000);
        QVERIFY(FinishedWell(keys));
        QCOMPARE(TitleOf(window, 1), QStringLiteral("loopback"));
        QCOMPARE(AddressOf(window, 1), QStringLiteral("127.0.0.1"));
        QCOMPARE(window.Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("loopback"));

        // A few ticks: every filled cell of the loopback column shows a round trip, not the no-answer text
        // (a probe that fails, or a result in the wrong cell, shows there); and loopback, answering within the
        // millisecond, shows "0ms" in some row. A busy machine may stretch the odd probe, so not in every row.
        QTRY_VERIFY_WITH_TIMEOUT(window.Model()->rowCount() >= 4 && !window.Model()->CellText(1, 1).isEmpty(), 15000);
        const QRegularExpression roundTrip(QStringLiteral("^[0-9]{1,3}ms$"));
        for (int row = 1; row < window.Model()->rowCount(); ++row) {
            const QString cell = window.Model()->CellText(row, 1);
            QVERIFY2(cell.isEmpty() || roundTrip.match(cell).hasMatch(), qPrintable(cell));
        }
        const auto anyZero = [&window] {
            for (int row = 0; row < window.Model()->rowCount(); ++row) {
                if (window.Model()->CellText(row, 1) == QStringLiteral("0ms")) return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(anyZero(), 15000);
        QVERIFY(window.grab().save(SavePath("screenshot.png")));

        // Grid lines and hot tracking, with the pointer resting on a row.
        window.Options().Run(DisplayOption::kLine);
        window.Options().Run(DisplayOption::kHot);
        const QPoint overRow = window.View()->viewport()->mapTo(
            &window, QPoint(40, window.View()->rowViewportPosition(2) + window.View()->rowHeight(2) / 2));
        QProcess pointer;
        RunXdotoolScript(pointer, {"xdotool mousemove --window " + id + " " + QString::number(overRow.x()) + " " +
                                   QString::number(overRow.y())});
        QVERIFY(FinishedWell(pointer));
        QTRY_VERIFY_WITH_TIMEOUT(window.View()->HotRow() >= 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(window.View()->selectionModel()->isRowSelected(window.View()->HotRow(), {}), 5000);
        QVERIFY(window.grab().save(SavePath("options.png")));

        // A real click on the first target's header opens its context menu; "d" deletes that target.
        // A second target by keystrokes alone: the keyboard is back in the window once the first dialog closed,
        // with no window manager to hand it back.
        QProcess moreKeys;
        RunXdotoolScript(moreKeys,
                         {QStringLiteral("xdotool key ctrl+a"),
                          QStringLiteral("xdotool search --sync --onlyvisible --name '添加域名' windowfocus --sync"),
                          QStringLiteral("xdotool type --delay 30 second"), QStringLiteral("xdotool key Tab"),
                          QStringLiteral("xdotool type --delay 30 127.0.0.2"), QStringLiteral("xdotool key Return")});
        QTRY_COMPARE_WITH_TIMEOUT(window.Targets().TargetCount(), 2, 15000);
        QVERIFY(FinishedWell(moreKeys));
        QCOMPARE(AddressOf(window, 2), QStringLiteral("127.0.0.2"));
        QHeaderView* header = window.View()->horizontalHeader();
        const QPoint overHeader =
            header->viewport()->mapTo(&window, QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
        QProcess click;
        QProcess menuKey;
        // "d" is typed once the menu is open, however long that takes on a busy machine; typed before, it would
        // reach the window instead.
        WhenOpened([&menuKey](QWidget*) { RunXdotoolScript(menuKey, {QStringLiteral("xdotool key d")}); }, true);
        RunXdotoolScript(click, {"xdotool mousemove --window " + id + " " + QString::number(overHeader.x()) + " " +
                                     QString::number(overHeader.y()),
                                 QStringLiteral("xdotool click 1")});
        QTRY_COMPARE_WITH_TIMEOUT(window.Targets().TargetCount(), 1, 20000);
        QVERIFY(FinishedWell(click));
        QVERIFY(FinishedWell(menuKey));
        QCOMPARE(TitleOf(window, 1), QStringLiteral("second"));
        QCOMPARE(window.Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("second"));
        QCOMPARE(window.ClickedColumn(), -1);
    }

    void userSession_realKeys_trimsHintsTitlesTellsFailedSaveAndAsksOnClose() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) QSKIP("xprop is not installed");
        QTemporaryDir dir;
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "config.ini";
        const std::string old = "[Internet_Check_Settings_And_URL]\r\nItem_Number=0\r\n";
        std::ofstream(file, std::ios::binary) << old;
        MainWindow window;
        window.Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 1; }));
        tarvelin::BindSettingsFile(window, file);
        window.RunCreatedStep();
        window.show();
        // A window manager on a loaded machine may take seconds to map a window.
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const QString id = QString::number(window.winId());

        // No targets: the grid says how to add one.
        QVERIFY(window.EmptyHint()->isVisible());
        QVERIFY(qobject_cast<QLabel*>(window.EmptyHint())->text().contains(QStringLiteral("Ctrl+A")));
        QVERIFY(window.grab().save(SavePath("empty.png")));

        // Spaces typed around the title and the address are dropped.
        QProcess keys;
        RunXdotoolScript(
            keys, {"xdotool windowfocus --sync " + id, QStringLiteral("xdotool key ctrl+a"),
                   QStringLiteral("xdotool search --sync --onlyvisible --name '添加域名' windowfocus --sync"),
                   QStringLiteral("xdotool type --delay 30 '  loop  back '"), QStringLiteral("xdotool key Tab"),
                   QStringLiteral("xdotool type --delay 30 ' 127.0.0.1  '"), QStringLiteral("xdotool key Return")});
        QTRY_COMPARE_WITH_TIMEOUT(window.Targets().TargetCount(), 1, 15000);
        QVERIFY(FinishedWell(keys));
        QCOMPARE(TitleOf(window, 1), QStringLiteral("loop  back"));
        QCOMPARE(AddressOf(window, 1), QStringLiteral("127.0.0.1"));
        QVERIFY(!window.EmptyHint()->isVisible());

        // F1 pauses, and the title on the X server says so until F1 resumes.
        QCOMPARE(XWindowTitle(id), QStringLiteral("Tarvelin"));
        QProcess pause;
        RunXdotoolScript(pause, {"xdotool windowfocus --sync " + id, QStringLiteral("xdotool key F1")});
        QTRY_COMPARE_WITH_TIMEOUT(XWindowTitle(id), QStringLiteral("Tarvelin - 已暂停"), 10000);
        QVERIFY(FinishedWell(pause));
        QProcess resume;
        RunXdotoolScript(resume, {QStringLiteral("xdotool key F1")});
        QTRY_COMPARE_WITH_TIMEOUT(XWindowTitle(id), QStringLiteral("Tarvelin"), 10000);
        QVERIFY(FinishedWell(resume));

        // Ctrl+S on a read-only config.ini: the message names the file and the reason; after the user
        // makes the file writable again, Retry saves.
        std::filesystem::permissions(file, std::filesystem::perms(0444));
        QString told;
        WhenAsked("SaveFailedNotice", [&](QMessageBox& box) {
            told = box.text();
            QCOMPARE(ReadFile(file), old);
            std::filesystem::permissions(file, std::filesystem::perms(0644));
            QTest::mouseClick(box.button(QMessageBox::Retry), Qt::LeftButton);
        });
        QProcess save;
        RunXdotoolScript(save, {QStringLiteral("xdotool key ctrl+s")});
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(file).find("Item_1=loop  back||127.0.0.1") != std::string::npos, 15000);
        QVERIFY(FinishedWell(save));
        QVERIFY2(told.contains(QString::fromStdString(file.string())), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("Permission denied")), qPrintable(told));

        // Saved: Esc would close at once; a new target makes it ask. Cancel keeps the window.
        QProcess more;
        RunXdotoolScript(more,
                         {QStringLiteral("xdotool key ctrl+a"),
                          QStringLiteral("xdotool search --sync --onlyvisible --name '添加域名' windowfocus --sync"),
                          QStringLiteral("xdotool type --delay 30 second"), QStringLiteral("xdotool key Tab"),
                          QStringLiteral("xdotool type --delay 30 127.0.0.2"), QStringLiteral("xdotool key Return")});
        QTRY_COMPARE_WITH_TIMEOUT(window.Targets().TargetCount(), 2, 15000);
        QVERIFY(FinishedWell(more));
        const std::string saved = ReadFile(file);
        int asked = 0;
        WhenAsked("UnsavedChangesQuestion", [&](QMessageBox& box) {
            ++asked;
            QTest::mouseClick(box.button(QMessageBox::Cancel), Qt::LeftButton);
        });
        QProcess escape;
        RunXdotoolScript(escape, {QStringLiteral("xdotool key Escape")});
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 15000);
        QVERIFY(FinishedWell(escape));
        QVERIFY(window.isVisible());
        QCOMPARE(window.Targets().TargetCount(), 2);

        // Esc again, Discard: the window closes and the file keeps what was saved.
        WhenAsked("UnsavedChangesQuestion", [&](QMessageBox& box) {
            ++asked;
            QTest::mouseClick(box.button(QMessageBox::Discard), Qt::LeftButton);
        });
        QProcess discard;
        RunXdotoolScript(discard, {"xdotool windowfocus --sync " + id, QStringLiteral("xdotool key Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 15000);
        QVERIFY(FinishedWell(discard));
        QCOMPARE(asked, 2);
        QCOMPARE(ReadFile(file), saved);
    }

    void closeButton_underOpenbox_asksAndSaves() {
        if (!g_serverUp) QSKIP(qPrintable(QStringLiteral("no X server for the test: ") + g_server.Problem()));
        Openbox wm;
        if (!wm.Start()) QSKIP("openbox or xprop is not installed, or openbox did not start");
        QTemporaryDir dir;
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "config.ini";
        MainWindow window;
        window.Sampling().SetSubmit(tarvelin::fakes::AnsweringSubmit([](const std::string&) { return 1; }));
        tarvelin::BindSettingsFile(window, file);
        window.RunCreatedStep();
        window.show();
        // A window manager on a loaded machine may take seconds to map a window.
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const QString id = QString::number(window.winId());
        window.AddTarget(QStringLiteral("kept"), QStringLiteral("127.0.0.1"), 66);

        // The window manager's close (what its close button does): asked, Cancel keeps the window.
        int asked = 0;
        WhenAsked("UnsavedChangesQuestion", [&](QMessageBox& box) {
            ++asked;
            QTest::mouseClick(box.button(QMessageBox::Cancel), Qt::LeftButton);
        });
        QProcess first;
        RunXdotoolScript(first, {"xdotool windowactivate --sync " + id, QStringLiteral("xdotool key alt+F4")});
        QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 15000);
        QVERIFY(FinishedWell(first));
        QVERIFY(window.isVisible());

        // Again, Save: the target reaches the file and the window closes.
        WhenAsked("UnsavedChangesQuestion", [&](QMessageBox& box) {
            ++asked;
            QTest::mouseClick(box.button(QMessageBox::Save), Qt::LeftButton);
        });
        QProcess second;
        RunXdotoolScript(second, {"xdotool windowactivate --sync " + id, QStringLiteral("xdotool key alt+F4")});
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 15000);
        QVERIFY(FinishedWell(second));
        QCOMPARE(asked, 2);
        QVERIFY(ReadFile(file).find("Item_1=kept||127.0.0.1") != std::string::npos);
    }
};

int main(int argc, char* argv[]) {
    return tarvelin::testing::RunOnOwnXServer<E2eXvfbTest>(argc, argv, g_server, g_serverUp);
}

#include "e2e_xvfb_test.moc"
