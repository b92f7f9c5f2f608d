// Desktop notifications of what the window's EventWatch sees: a target's outage or slow spell, or every
// target failing (the user's own link), when it begins and when it ends, through the session bus's
// org.freedesktop.Notifications. The events of one moment make one notification ("3 targets down: a, b,
// c…"), and those that follow within a few seconds update that notification in place (replaces_id) instead
// of stacking more. Nothing is shown while one of the program's windows is in front, where the user sees the
// grid, or while the switch "notifications" is off. No call waits on the bus; without a notification service
// the first failure is told once (stderr and the switch's tip), later ones not at all. UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include "monitor/event_detector.h"

namespace tarvelin {

class EventWatch;
class TargetList;

// The targets named in a notification, and what happened to them, gathered over one short moment.
struct NotificationStory {
    bool linkDown = false;  // every target failing began
    bool linkBack = false;  // and ended with answers
    QStringList down;       // outages begun, by target title, in the order they came
    QStringList slow;       // high-latency episodes begun
    QStringList back;       // outages ended with answers
    QStringList notSlow;    // episodes ended with the average back in bounds

    // Adds what the event says, the target under title; false when it is nothing to tell (an end because
    // the target was removed, the watch stopped or an outage took the episode over).
    bool Add(const WatchEvent& event, const QString& title);
    bool Empty() const;

    // The notification's text: the weightiest line as the summary (the link, then outages, slow spells,
    // and the ends), the others as the body, a few targets named on each line.
    struct Text {
        QString summary;
        QString body;
    };
    Text Compose() const;
};

// How many targets a line names before it ends with "…".
inline constexpr int kNamedTargets = 3;
// How long after the last update of a notification new events still update it rather than make another.
inline constexpr int kStoryMs = 10000;

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    // Whether the user is looking at the program (default: one of its windows is the active one).
    using InFront = std::function<bool()>;

    DesktopNotifier(EventWatch& events, const TargetList& targets, QObject* parent = nullptr);

    void SetEnabled(bool on) { m_enabled = on; }
    bool Enabled() const { return m_enabled; }
    void SetInFront(InFront inFront) { m_inFront = std::move(inFront); }
    void SetStoryMs(int ms) { m_storyMs = ms; }

    // The events of a tick, as EventWatch::EventsDetected gives them.
    void Take(const std::vector<WatchEvent>& events);
    // True while a notification waits to be sent or for the service's answer.
    bool Sending() const { return m_inFlight || m_sendSoon.isActive(); }

  signals:
    // The notification service answered a notification with its id (what Notify returned).
    void Delivered(quint32 id);
    // No notification could be shown; text says why and what to do. Emitted once.
    void Unavailable(const QString& text);

  private:
    void Send();
    void OnReply(quint64 story, quint32 id, const QString& error);

    const TargetList& m_targets;
    bool m_enabled = true;
    InFront m_inFront;
    int m_storyMs = kStoryMs;
    NotificationStory m_story;
    quint64 m_storyNumber = 0;  // which story the notification on screen tells
    quint32 m_shownId = 0;      // the server's id of the story's notification, once it has answered
    QElapsedTimer m_sinceUpdate;
    QTimer m_sendSoon;  // gathers the events of one pass of the event loop into one call
    bool m_inFlight = false;
    bool m_sendAgain = false;
    bool m_toldUnavailable = false;
};

}  // namespace tarvelin
