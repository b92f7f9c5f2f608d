// The dialog of "查看(&V)" that sets when the window calls a run of failures an outage and a slow spell
// high latency: N, M, the latency limit (empty: it follows the slow colour band) and the latency window,
// each within the ranges config.ini accepts (settings/event_thresholds.h). UI thread only.
#pragma once

#include <optional>

#include "monitor/event_detector.h"
#include "settings/event_thresholds.h"
#include "settings/latency_bands.h"

class QWidget;

namespace tarvelin {

// The detector's rules for the thresholds, the limit following bands' slow band while none is set. The
// window ticks once a second, so the window's seconds are ticks.
EventRules RulesOf(const EventThresholds& thresholds, const LatencyBands& bands);

// Asks for new thresholds, showing the band's limit the latency limit follows while its field is empty; a
// limit that is no whole number from 1 to 60000 is refused with a word and the dialog stays. Nothing when
// the user cancels.
std::optional<EventThresholds> AskEventThresholds(QWidget* parent, const EventThresholds& current,
                                                  const LatencyBands& bands);

}  // namespace tarvelin
