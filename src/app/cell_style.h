// How result cells look while "按延迟着色" is on: a background by round-trip band (fast, medium, slow; the
// user sets the two limits), a colour per failure kind, the reason in the tooltip, and decimals for a round
// trip under a millisecond, which the integer text would show as "0ms". While the option is off it adds
// nothing and the grid looks as before. UI thread only.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <optional>

#include "monitor/probe_outcome.h"
#include "settings/latency_bands.h"

namespace tarvelin {

// Black or white, whichever reads better on background: the grid's text is black on the usual light
// colours, and white once the user picks a dark text background, where black would vanish.
QColor ReadableTextColour(const QColor& background);

// Decimals a cell shows for a round trip under a millisecond: "0.12ms", "0.005ms"; nothing otherwise.
std::optional<QString> SubMillisecondText(const ProbeOutcome& outcome);

class CellStyle {
    Q_DECLARE_TR_FUNCTIONS(CellStyle)
  public:
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    const LatencyBands& Bands() const { return m_bands; }
    void SetBands(const LatencyBands& bands) { m_bands = bands; }

    // What a target cell with this outcome gives for Qt::DisplayRole (only sub-millisecond decimals),
    // Qt::BackgroundRole, Qt::ForegroundRole and Qt::ToolTipRole; an invalid QVariant means "as before",
    // which is every role while the option is off.
    QVariant Data(const ProbeOutcome& outcome, int role) const;

    // The sentence a tooltip gives for an outcome.
    static QString Reason(const ProbeOutcome& outcome);

  private:
    bool m_enabled = false;
    LatencyBands m_bands;
};

}  // namespace tarvelin
