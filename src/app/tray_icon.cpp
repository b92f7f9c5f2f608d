#include "app/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <utility>

#include "app/app_icon.h"
#include "app/event_watch.h"
#include "app/sampling_controller.h"

namespace tarvelin {

namespace {

QColor ColourOf(TrayState state) {
    switch (state) {
        case TrayState::AllAnswering:
            return {0x2e, 0x7d, 0x32};
        case TrayState::SomeFailing:
            return {0xe0, 0x8e, 0x00};
        case TrayState::AllFailing:
            return {0xc6, 0x28, 0x28};
        case TrayState::NotSampling:
            break;
    }
    return {0x75, 0x75, 0x75};
}

}  // namespace

TrayState TrayStateOf(bool sampling, int watched, int answering) {
    if (!sampling || watched <= 0) return TrayState::NotSampling;
    if (answering >= watched) return TrayState::AllAnswering;
    return answering > 0 ? TrayState::SomeFailing : TrayState::AllFailing;
}

TrayIcon::TrayIcon(QWidget& window, SamplingController& sampling, EventWatch& events,
                   std::function<bool()> closeForGood)
    : QObject(&window), m_window(window), m_sampling(sampling), m_closeForGood(std::move(closeForGood)) {
    m_icon = new QSystemTrayIcon(this);
    m_menu = new QMenu(&window);
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    m_showItem = m_menu->addAction(tr("显示窗口(&W)"), this, &TrayIcon::ShowWindow);
    m_pauseItem = m_menu->addAction(tr("暂停采样(&P)"));
    m_pauseItem->setCheckable(true);
    // The item reads the period back rather than flipping its own tick, so it never disagrees with it.
    connect(m_pauseItem, &QAction::triggered, this, [this] {
        m_sampling.ToggleSampling();
        m_pauseItem->setChecked(m_sampling.Period() == 0);
    });
    m_logItem = m_menu->addAction(tr("中断记录(&L)"), this, &TrayIcon::OutageLogRequested);
    m_menu->addSeparator();
    m_quitItem = m_menu->addAction(tr("退出(&Q)"), this, &TrayIcon::Quit);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) ShowWindow();
    });
    connect(&events, &EventWatch::TickWatched, this,
            [this](int watched, int answering, qint64) { OnTick(watched, answering); });
    connect(&sampling, &SamplingController::PeriodChanged, this, &TrayIcon::OnPeriodChanged);
    OnPeriodChanged(sampling.Period());
    m_icon->show();
}

void TrayIcon::OnTick(int watched, int answering) {
    // A tick that completes after a pause belongs to the sampling that was.
    if (m_sampling.Period() == 0) return;
    const TrayState state = TrayStateOf(true, watched, answering);
    if (state == TrayState::NotSampling) {
        Show(state, tr("Tarvelin：没有目标"));
        return;
    }
    Show(state,
         tr("Tarvelin：%n 个目标，%1 个有应答，%2 个无应答", nullptr, watched).arg(answering).arg(watched - answering));
}

void TrayIcon::OnPeriodChanged(int periodMs) {
    m_pauseItem->setChecked(periodMs == 0);
    // Until the first tick after a start there is nothing to tell.
    Show(TrayState::NotSampling, periodMs == 0 ? tr("Tarvelin：已暂停") : tr("Tarvelin：正在采样"));
}

void TrayIcon::Show(TrayState state, const QString& toolTip) {
    if (state != m_state || m_icon->icon().isNull()) m_icon->setIcon(TintedAppIcon(ColourOf(state)));
    m_state = state;
    m_icon->setToolTip(toolTip);
}

bool TrayIcon::PutAwayInstead() {
    if (!m_keepOnClose || !m_icon->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    // The program ends by "quit" alone while its window is away, not when some other window of it closes.
    QApplication::setQuitOnLastWindowClosed(false);
    m_window.hide();
    return true;
}

void TrayIcon::ShowWindow() {
    QApplication::setQuitOnLastWindowClosed(true);
    if (m_window.isMinimized()) m_window.showNormal();
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void TrayIcon::Quit() {
    const bool wasAway = m_window.isHidden();
    if (!m_closeForGood()) return;
    // A window closed while hidden is no last window closing: end the event loop as that would have.
    if (wasAway) {
        QApplication::setQuitOnLastWindowClosed(true);
        QCoreApplication::quit();
    }
}

}  // namespace tarvelin
