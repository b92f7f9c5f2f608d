// Helpers shared by the window tests: waiting for a modal dialog or popup that a command opens inside its
// own event loop, reading targets as QStrings, and filling the grid with sample rows; the local time zone
// of tests/support. UI thread only.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "../support/time_zone.h"
#include "app/display_options_menu.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "timefmt/date_time.h"

namespace tarvelin::testing {

// Runs act on the first modal dialog (or, with popup, the first popup) once it is open. Call it before the
// command that opens the window; the command's own event loop then runs act. Gives up after twenty seconds
// (far more than a busy machine needs to open a window) so a missing window fails the test instead of hanging.
inline void WhenOpened(std::function<void(QWidget*)> act, bool popup = false) {
    auto* poll = new QTimer(qApp);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, act = std::move(act), popup] {
        QWidget* opened = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (opened == nullptr && clock.elapsed() < 20000) return;
        poll->stop();
        poll->deleteLater();
        // A window that act leaves open is closed later, so the test fails instead of hanging; late enough
        // that act's own waits on a busy machine are over first.
        if (opened != nullptr) QTimer::singleShot(15000, opened, [opened] { opened->close(); });
        act(opened);
    });
    poll->start(10);
}

// Types text into widget one character at a time as key presses carrying that text, which also covers
// characters that QTest::keyClicks cannot name (it knows ASCII only).
inline void TypeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// Target k's title and address as the window's lists hold them.
inline QString TitleOf(const MainWindow& window, int k) {
    return FromUtf8(window.Targets().TargetTitle(k));
}
inline QString AddressOf(const MainWindow& window, int k) {
    return FromUtf8(window.Targets().TargetAddress(k));
}

// Inserts count rows at the top, the first one stamped 2024-05-01 12:00:00 and each later one a second on.
inline void InsertRows(ResultsModel& model, int count, int firstSecond = 0) {
    const DateTime base = *DateTime::FromFields(2024, 5, 1, 12, 0, 0);
    for (int i = 0; i < count; ++i) model.InsertTopRow(DateTime::FromWallSeconds(base.WallSeconds() + firstSecond + i));
}

}  // namespace tarvelin::testing
