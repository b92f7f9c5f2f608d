/*
 * Gathers EventWatch's events into a NotificationStory and shows it through one Notify call on the
 * session bus. Take merges each batch into the current story, or into a fresh one once m_storyMs
 * has passed since the last update. It then starts a zero-interval single-shot timer, so that all
 * batches of one event-loop pass lead to one Send. Send allows only one call in flight. OnReply
 * keeps the returned id as replaces_id for later updates of the same story, and sends again if
 * news came meanwhile. m_storyNumber ties each reply to its story, so a late reply cannot lend its
 * id to a newer story.
 */
#include "app/desktop_notifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QtGlobal>

#include "app/event_watch.h"
#include "app/menu_texts.h"
#include "app/qt_text.h"
#include "monitor/targets.h"

namespace tarvelin {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// The urgency hint is a byte; in the Desktop Notifications spec 0 is low, 1 normal and 2 critical.
constexpr char kUrgencyNormal = 1;

void AddOnce(QStringList& list, const QString& title) {
    // A target that goes down, comes back and goes down again within one story appears once in
    // down and once in back.
    if (!list.contains(title)) list << title;
}

// The first few titles, then "…" for the rest.
QString Names(const QStringList& titles) {
    // With five titles a to e, this gives "a、b、c…", while the line's count still says 5.
    QString names = titles.mid(0, kNamedTargets).join(DesktopNotifier::tr("、"));
    if (titles.size() > kNamedTargets) names += QStringLiteral("…");
    return names;
}

}  // namespace

bool NotificationStory::Add(const WatchEvent& event, const QString& title) {
    const bool begins = event.end == EventEnd::Open;
    switch (event.kind) {
        case EventKind::AllFailing:
            // The assignment's value is true, so the begin of all-failing is always news.
            if (begins) return linkDown = true;
            if (event.end == EventEnd::Answered) return linkBack = true;
            return false;
        case EventKind::Outage:
            if (begins) {
                AddOnce(down, title);
                return true;
            }
            if (event.end != EventEnd::Answered) return false;
            AddOnce(back, title);
            return true;
        case EventKind::HighLatency:
            if (begins) {
                AddOnce(slow, title);
                return true;
            }
            // Latency ends other than Normal tell nothing, for example when an outage takes the
            // episode over.
            if (event.end != EventEnd::Normal) return false;
            AddOnce(notSlow, title);
            return true;
    }
    return false;
}

bool NotificationStory::Empty() const {
    return !linkDown && !linkBack && down.isEmpty() && slow.isEmpty() && back.isEmpty() && notSlow.isEmpty();
}

NotificationStory::Text NotificationStory::Compose() const {
    QStringList lines;
    // The order of these lines sets the summary. With linkDown and two slow targets, the link line
    // is the summary and the slow line the body.
    if (linkDown) lines << DesktopNotifier::tr("所有目标都无应答：本机的网络连接可能已断开");
    if (!down.isEmpty())
        lines << DesktopNotifier::tr("%n 个目标无应答：%1", nullptr, static_cast<int>(down.size())).arg(Names(down));
    if (!slow.isEmpty())
        lines << DesktopNotifier::tr("%n 个目标延迟过高：%1", nullptr, static_cast<int>(slow.size())).arg(Names(slow));
    if (linkBack) lines << DesktopNotifier::tr("网络已恢复：目标重新有应答");
    if (!back.isEmpty())
        lines << DesktopNotifier::tr("%n 个目标恢复应答：%1", nullptr, static_cast<int>(back.size())).arg(Names(back));
    if (!notSlow.isEmpty()) {
        lines << DesktopNotifier::tr("%n 个目标延迟恢复正常：%1", nullptr, static_cast<int>(notSlow.size()))
                     .arg(Names(notSlow));
    }
    if (lines.isEmpty()) return {};
    // The servers that show markup read the body as it; one that does not shows it as it stands.
    QStringList body;
    // Only the body is escaped, since the spec reads the summary as plain text.
    for (const QString& line : lines.mid(1)) body << line.toHtmlEscaped();
    return {lines.front(), body.join(QLatin1Char('\n'))};
}

DesktopNotifier::DesktopNotifier(EventWatch& events, const TargetList& targets, QObject* parent)
    : QObject(parent), m_targets(targets), m_inFront([] { return QApplication::activeWindow() != nullptr; }) {
    // A single shot with no interval fires once after the current events are handled, however
    // often Take restarts it before then.
    m_sendSoon.setSingleShot(true);
    m_sendSoon.setInterval(0);
    connect(&m_sendSoon, &QTimer::timeout, this, &DesktopNotifier::Send);
    connect(&events, &EventWatch::EventsDetected, this, &DesktopNotifier::Take);
}

void DesktopNotifier::Take(const std::vector<WatchEvent>& events) {
    if (!m_enabled || m_inFront()) {
        // What the user saw on the grid is no news; a later notification starts afresh, even over a call
        // still on its way.
        m_story = {};
        m_shownId = 0;
        // A reply still pending for the old number then fails the story check in OnReply, so it
        // cannot set m_shownId.
        ++m_storyNumber;
        return;
    }
    // An invalid timer means no story has started yet. With 10000 ms, a batch 4 s after the last
    // update joins it; one 12 s later starts afresh.
    const bool storyOver = !m_sinceUpdate.isValid() || m_sinceUpdate.elapsed() > m_storyMs;
    // Work happens on a copy, so that a batch with nothing to tell returns below without touching
    // m_story or the timer.
    NotificationStory story = storyOver ? NotificationStory{} : m_story;
    bool news = false;
    for (const WatchEvent& event : events) {
        // Add goes first in the expression so that every event is added even after news is already
        // true.
        news = story.Add(event, FromUtf8(m_targets.TargetTitle(m_targets.NumberOf(event.target)))) || news;
    }
    if (!news) return;
    if (storyOver) {
        ++m_storyNumber;
        // Id 0 makes the next Notify open a new notification instead of replacing the previous
        // story's.
        m_shownId = 0;
    }
    m_story = std::move(story);
    // The timer restarts on every update, so the story window counts from the last update, not the
    // first.
    m_sinceUpdate.start();
    m_sendSoon.start();
}

void DesktopNotifier::Send() {
    if (m_story.Empty()) return;
    // One call at a time: an update must know the id the last call got, or it would stack a second one.
    if (m_inFlight) {
        m_sendAgain = true;
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // A missing bus goes through the same path as a failed reply, so it too is told only once.
        OnReply(m_storyNumber, 0, bus.lastError().message());
        return;
    }
    const NotificationStory::Text text = m_story.Compose();
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(kUrgencyNormal))}};
    // These are Notify's arguments in the spec's order: app name, replaces_id (0 for new), no
    // icon, summary, body, no actions, hints, and an expire timeout of -1, which leaves the
    // timeout to the server.
    call << QString::fromUtf8(kWindowCaption) << m_shownId << QString() << text.summary << text.body << QStringList()
         << hints << -1;
    m_inFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The number is captured now, because Take may start a new story before the reply comes.
    const quint64 story = m_storyNumber;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, story](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        finished->deleteLater();
        OnReply(story, reply.isError() ? 0 : reply.value(), reply.isError() ? reply.error().message() : QString());
    });
}

void DesktopNotifier::OnReply(quint64 story, quint32 id, const QString& error) {
    m_inFlight = false;
    if (!error.isEmpty() || id == 0) {
        // Only the message is held back after the first failure; later stories still try to send.
        m_sendAgain = false;
        if (m_toldUnavailable) return;
        m_toldUnavailable = true;
        const QString text = tr("无法显示桌面通知（%1）。请安装并启动一个桌面通知服务（例如 dunst，或桌面环境自带的），"
                                "或在“设置”菜单中关闭“桌面通知”。")
                                 .arg(error.isEmpty() ? tr("通知服务没有给出编号") : error);
        qWarning("%s", qPrintable(text));
        emit Unavailable(text);
        return;
    }
    // A reply for a story already given up still counts as delivered, but its id is not kept.
    if (story == m_storyNumber) m_shownId = id;
    emit Delivered(id);
    if (m_sendAgain) {
        m_sendAgain = false;
        // This sends the story as it now stands, carrying the id just learned, so it replaces the
        // notification rather than stacking another.
        Send();
    }
}

}  // namespace tarvelin
