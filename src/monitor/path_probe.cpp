/*
 * Plans and judges one second's traceroute-style sweep of a path, without any sockets. PathTick
 * says which hop to send next. PathReach carries the hop where the target last answered from one
 * row into the next tick's PathTick. SummarizeHops folds many rows into per-hop counts, times and
 * states. PathJudge compares each new row's hop addresses with the ones before to mark the first
 * changed hop.
 */
#include "monitor/path_probe.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tarvelin {

PathTick::PathTick(int lastReachedHop, int cap) {
    // Example: cap 40 with lastReachedHop 12 gives limit 30 and planned 12; an unknown reach (0)
    // or a negative one gives the whole limit.
    const int limit = std::clamp(cap, 1, kMostPathHops);
    m_planned = lastReachedHop > 0 ? std::min(lastReachedHop, limit) : limit;
}

std::optional<int> PathTick::NextHop() const {
    // Hops go out strictly in order, so the next hop is always one past the highest sent.
    const int next = m_sent + 1;
    if (next > m_planned) return std::nullopt;
    // Once the target has answered at hop 5, hop 6 and beyond are never sent in this tick.
    if (m_targetHop != 0 && next > m_targetHop) return std::nullopt;
    return next;
}

void PathTick::Sent(int hop) {
    // Taking the maximum keeps m_sent from moving back if hops are reported out of order.
    m_sent = std::max(m_sent, hop);
}

void PathTick::Answered(int hop, bool fromTarget) {
    // Only the lowest hop the target answered at counts, since a later answer at a higher hop says
    // nothing new.
    if (fromTarget && (m_targetHop == 0 || hop < m_targetHop)) m_targetHop = hop;
}

void PathReach::Record(const PathRow& row) {
    if (row.reached && !row.hops.empty()) {
        m_hop = row.hops.back().hop;
        m_misses = 0;
        return;
    }
    // With no known reach there is nothing to keep or forget.
    if (m_hop == 0) return;
    // A router answering where the target used to: the target is further away now.
    const bool routerThere = std::any_of(row.hops.begin(), row.hops.end(), [&](const HopResult& hop) {
        return hop.hop >= m_hop && hop.outcome.status == ProbeStatus::RoundTrip;
    });
    // Example: three rows in a row that do not reach the target and show no router at or past the
    // hop clear it, so the next tick plans the full cap.
    if (routerThere || ++m_misses >= kMissesBeforeForgetting) {
        m_hop = 0;
        m_misses = 0;
    }
}

std::vector<HopSummary> SummarizeHops(std::span<const PathRow> rows) {
    std::vector<HopSummary> hops;
    std::vector<std::int64_t> newestMs;
    std::vector<std::int64_t> totalUs;
    for (const PathRow& row : rows) {
        for (const HopResult& result : row.hops) {
            if (result.hop < 1 || result.hop > kMostPathHops) continue;
            const auto index = static_cast<std::size_t>(result.hop - 1);
            if (hops.size() <= index) {
                const std::size_t before = hops.size();
                hops.resize(index + 1);
                // INT64_MIN lets the first answering row set the address and time, whatever its
                // timeMs.
                newestMs.resize(index + 1, INT64_MIN);
                totalUs.resize(index + 1, 0);
                for (std::size_t i = before; i < hops.size(); ++i) hops[i].hop = static_cast<int>(i + 1);
            }
            HopSummary& hop = hops[index];
            ++hop.sent;
            if (result.outcome.status != ProbeStatus::RoundTrip) continue;
            ++hop.answered;
            totalUs[index] += result.outcome.roundTripUs;
            // The >= means that on equal times the row later in the span wins.
            if (row.timeMs >= newestMs[index]) {
                newestMs[index] = row.timeMs;
                hop.address = result.address;
                hop.lastUs = result.outcome.roundTripUs;
            }
        }
    }
    for (std::size_t i = 0; i < hops.size(); ++i) {
        if (hops[i].answered > 0) hops[i].averageUs = totalUs[i] / hops[i].answered;
    }
    // Loss that does not go on beyond a hop is that router's own: it answers probes for others, addressed
    // through it, but limits (or never sends) the reports about itself. The least loss at any later hop
    // is the loss the path really has from there on.
    double lossBeyond = 100.0;
    bool answeredBeyond = false;
    // Walking from the highest hop down makes lossBeyond the least loss of every later hop that
    // was sent. Example: hop 3 loses 50% while hop 5 loses 0%, so hop 3 is RateLimited.
    for (std::size_t i = hops.size(); i-- > 0;) {
        HopSummary& hop = hops[i];
        const double loss = hop.LossPercent();
        if (hop.answered == hop.sent) {
            hop.state = HopState::Answering;
        } else if (hop.answered == 0) {
            hop.state = answeredBeyond ? HopState::Silent : HopState::Lossy;
        } else {
            hop.state = loss > lossBeyond ? HopState::RateLimited : HopState::Lossy;
        }
        // Hops with nothing sent, such as gaps filled by resize, do not lower the loss beyond.
        if (hop.sent > 0) lossBeyond = std::min(lossBeyond, loss);
        answeredBeyond = answeredBeyond || hop.answered > 0;
    }
    return hops;
}

void PathJudge::Judge(PathRow& row) {
    row.changedHop = 0;
    for (const HopResult& result : row.hops) {
        if (result.outcome.status != ProbeStatus::RoundTrip || result.address.family == IpFamily::None) continue;
        if (result.hop < 1 || result.hop > kMostPathHops) continue;
        const auto index = static_cast<std::size_t>(result.hop - 1);
        if (m_lastAddress.size() <= index) m_lastAddress.resize(index + 1);
        IpAddress& last = m_lastAddress[index];
        // Only the first differing hop is recorded, but every answering hop still updates its
        // stored address.
        if (last.family != IpFamily::None && last != result.address && row.changedHop == 0) {
            row.changedHop = result.hop;
        }
        last = result.address;
    }
}

}  // namespace tarvelin
