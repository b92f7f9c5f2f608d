/*
 * Turns one probe outcome into the grid's per-role values. The background comes from the status,
 * and for a round trip from comparing its microseconds with the two band limits. The text colour
 * is fixed per status, and the tooltip is a sentence from Reason. Display text comes only for
 * round trips under a millisecond. CellStyle::Data picks among these by role and gives an invalid
 * QVariant for every role while disabled. ReadableTextColour is a separate helper that weighs
 * black against white by contrast ratio.
 */
#include "app/cell_style.h"

#include <QBrush>
#include <QColor>
#include <cmath>

#include "monitor/ip_address.h"

namespace tarvelin {

namespace {

// Light backgrounds, so black text stays readable; each failure kind its own hue.
QColor BackgroundOf(const ProbeOutcome& outcome, const LatencyBands& bands) {
    switch (outcome.status) {
        case ProbeStatus::RoundTrip: {
            // Both limits compare strictly: with fastUs 20000 and slowUs 100000, 19999 µs is
            // green, 20000 is yellow and 100000 is orange.
            if (outcome.roundTripUs < bands.fastUs) return {0xc8, 0xf0, 0xc8};  // green
            if (outcome.roundTripUs < bands.slowUs) return {0xff, 0xec, 0x9c};  // yellow
            return {0xff, 0xc0, 0x80};                                          // orange
        }
        case ProbeStatus::Timeout:
            return {0xf4, 0x70, 0x70};  // red
        case ProbeStatus::Unreachable:
            return {0xc8, 0x9c, 0xf0};  // violet
        case ProbeStatus::NameNotFound:
            return {0x8c, 0xb8, 0xf4};  // blue
        case ProbeStatus::SendFailed:
            return {0xc8, 0xa0, 0x78};  // brown
        case ProbeStatus::NotPermitted:
            return {0x50, 0x50, 0x50};  // dark grey, with white text
    }
    return {};
}

}  // namespace

QColor ReadableTextColour(const QColor& background) {
    // Relative luminance as WCAG defines it; black text wins where its contrast is the higher one, which is
    // above about 0.18.
    const auto linear = [](double channel) {
        // This is the sRGB transfer curve applied to a 0..1 channel: a straight segment below
        // 0.04045, a power curve above it.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const double luminance =
        0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) + 0.0722 * linear(background.blueF());
    // Example with the dark grey 0x50 tile: each channel linearises to about 0.080, so luminance
    // is 0.080, black contrast is 0.130/0.05 ≈ 2.6 and white contrast is 1.05/0.130 ≈ 8.1, so
    // white wins. A tie goes to black.
    const double blackContrast = (luminance + 0.05) / 0.05;
    const double whiteContrast = 1.05 / (luminance + 0.05);
    return blackContrast >= whiteContrast ? QColor(Qt::black) : QColor(Qt::white);
}

std::optional<QString> SubMillisecondText(const ProbeOutcome& outcome) {
    // 0 µs is no measurement anyone makes; it is what a whole-millisecond source says for "0ms".
    if (outcome.status != ProbeStatus::RoundTrip || outcome.roundTripUs <= 0 || outcome.roundTripUs >= 1000) {
        return std::nullopt;
    }
    const double ms = static_cast<double>(outcome.roundTripUs) / 1000.0;
    // Below 10 µs two decimals would print "0.00ms", so a third is kept: 9 µs gives "0.009ms",
    // while 10 µs gives "0.01ms".
    const int decimals = outcome.roundTripUs < 10 ? 3 : 2;
    return QString::number(ms, 'f', decimals) + QStringLiteral("ms");
}

QVariant CellStyle::Data(const ProbeOutcome& outcome, int role) const {
    if (!m_enabled) return {};
    switch (role) {
        case Qt::DisplayRole:
            // Other outcomes fall back to the invalid variant, leaving the model's own text.
            if (const auto text = SubMillisecondText(outcome)) return *text;
            return {};
        case Qt::BackgroundRole:
            return QBrush(BackgroundOf(outcome, m_bands));
        case Qt::ForegroundRole:
            // The colour is fixed per status rather than computed: white only on the dark grey
            // NotPermitted tile, black on every light one.
            return QBrush(outcome.status == ProbeStatus::NotPermitted ? QColor(Qt::white) : QColor(Qt::black));
        case Qt::ToolTipRole:
            return Reason(outcome);
        default:
            return {};
    }
}

QString CellStyle::Reason(const ProbeOutcome& outcome) {
    switch (outcome.status) {
        case ProbeStatus::RoundTrip:
            // Three decimals show the full microsecond precision, so 1234 µs reads "1.234".
            return tr("往返 %1 毫秒").arg(static_cast<double>(outcome.roundTripUs) / 1000.0, 0, 'f', 3);
        case ProbeStatus::Timeout:
            return tr("超时：在时限内没有收到回复");
        case ProbeStatus::Unreachable: {
            QString text = tr("不可达：ICMP 类型 %1，代码 %2").arg(outcome.icmpType).arg(outcome.icmpCode);
            const QString reporter = QString::fromStdString(AddressText(outcome.reporter));
            // When AddressText gives an empty text for the reporter, the "reported by" clause is
            // left off.
            if (!reporter.isEmpty()) text += tr("，由 %1 报告").arg(reporter);
            return text;
        }
        case ProbeStatus::NameNotFound:
            return tr("找不到主机名：名称没有可用的地址");
        case ProbeStatus::SendFailed:
            return tr("发送失败：请求没能发出（例如没有路由）");
        case ProbeStatus::NotPermitted:
            return tr("不允许：本程序没有发送 ICMP 回显请求的权限");
    }
    return {};
}

}  // namespace tarvelin
