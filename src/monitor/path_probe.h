// Where on the path: TTL-limited echo requests to one target, one per hop a second, and what their answers
// say. This header holds the platform-free part: a hop's outcome, a row of one tick, which hops a tick sends
// to (stop at the target, a cap on hops), and the judgement over recent rows (a silent hop, a hop that
// rate-limits its ICMP answers, a route change). The sockets and the thread live behind PathProber (one
// file per system). The values are plain and safe to copy between threads; PathTick and PathJudge are
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor/ip_address.h"
#include "monitor/probe_outcome.h"

namespace tarvelin {

// The most hops a path is followed to, unless the caller asks for fewer.
inline constexpr int kMostPathHops = 30;
// A tick's sends are spread over its first half second, as the echo probes are.
inline constexpr int kPathSendSpreadMs = 500;
// Each hop probe waits this long for its answer.
inline constexpr int kPathTimeoutMs = 1000;

// One hop of one tick. outcome is a RoundTrip (the time-exceeded report, or the target's echo reply, came
// back from address) or a Timeout (no answer from that hop; address then has no family).
struct HopResult {
    int hop = 0;  // the TTL (IPv4) or hop limit (IPv6) it was sent with, from 1
    ProbeOutcome outcome = ProbeOutcome::Failed(ProbeStatus::Timeout);
    IpAddress address;

    bool operator==(const HopResult&) const = default;
};

// One tick of one path, as the view shows it and the history keeps it.
struct PathRow {
    std::int64_t timeMs = 0;                       // when the tick began, milliseconds since 1970 (UTC)
    IpAddress target;                              // the address probed; no family when the name gave none
    ProbeStatus failure = ProbeStatus::RoundTrip;  // anything else: the tick sent nothing, for this reason
    std::vector<HopResult> hops;                   // hop 1 up to the last hop sent, in order
    bool reached = false;                          // the target's own echo reply came, at the last hop
    int changedHop = 0;  // set by PathJudge: the first hop whose address differs from before, 0 for none
};

// The hops of one tick, in the order they are sent: hop 1 first; a hop only while the target has not
// answered at a lower one; no further than the target was reached last time (when it was), else the cap.
class PathTick {
  public:
    // lastReachedHop: where the target answered in recent ticks, 0 when unknown. cap: 1..kMostPathHops.
    PathTick(int lastReachedHop, int cap);

    // The hop to send next, nothing when the tick has sent all it should.
    std::optional<int> NextHop() const;
    void Sent(int hop);
    // An answer for hop: from the target itself (reached) or from a router on the way.
    void Answered(int hop, bool fromTarget);
    // The planned number of hops, for spacing the sends.
    int Planned() const { return m_planned; }

  private:
    int m_planned = 0;
    int m_sent = 0;
    int m_targetHop = 0;  // the lowest hop the target answered at in this tick
};

// Where the next tick should stop, from the ticks so far: the hop the target answered at, kept through a
// few ticks without its answer (a lost reply should not make the next tick probe all 30 hops); forgotten
// when a router answers at or beyond it (the path grew longer).
class PathReach {
  public:
    void Record(const PathRow& row);
    int LastReachedHop() const { return m_hop; }

  private:
    static constexpr int kMissesBeforeForgetting = 3;
    int m_hop = 0;
    int m_misses = 0;
};

// What a hop looks like over recent rows.
enum class HopState : std::uint8_t {
    Answering,    // answered every probe that counted
    Lossy,        // lost answers, and the loss goes on to the end of the path: a fault
    RateLimited,  // lost answers here but not beyond: the router limits its ICMP answers
    Silent,       // never answered, while hops beyond it did: a router that sends no time-exceeded
};

struct HopSummary {
    int hop = 0;
    int sent = 0;
    int answered = 0;
    IpAddress address;            // the latest address that answered at this hop
    std::int64_t lastUs = -1;     // the latest round trip, -1 for none
    std::int64_t averageUs = -1;  // over the answered probes, -1 for none
    HopState state = HopState::Answering;

    double LossPercent() const { return sent > 0 ? 100.0 * (sent - answered) / sent : 0.0; }
};

// The hops of rows (any order of time), one summary per hop number from 1 to the highest sent.
std::vector<HopSummary> SummarizeHops(std::span<const PathRow> rows);

// Marks route changes as rows arrive, oldest first: a row whose hop answered from another address than the
// same hop last did.
class PathJudge {
  public:
    // Sets row.changedHop.
    void Judge(PathRow& row);

  private:
    std::vector<IpAddress> m_lastAddress;  // by hop - 1
};

// Follows paths: one thread that owns its ICMP sockets (datagram where the system allows, raw otherwise),
// sends each watched path's hop probes once a second and hands each row, once its last probe has answered
// or expired, to the watch's sink. Add and Remove are safe from any thread; the sinks run on the prober's
// thread, must be quick and must not wait on the thread that calls Remove.
class PathProber {
  public:
    struct Sinks {
        std::function<void(PathRow row)> row;
        // A hop's name, looked up once per address in the background (empty when it has none).
        std::function<void(IpAddress address, std::string name)> name;
    };

    struct OpenResult {
        std::unique_ptr<PathProber> prober;
        std::string problem;  // why none could be opened, a sentence for the user; else ""
    };

    // Opens the sockets in the calling thread's namespace with its privileges now (call it before
    // dropping privileges); the thread starts at the first Add.
    static OpenResult Open();
    ~PathProber();  // stops at once; rows in flight are dropped
    PathProber(const PathProber&) = delete;
    PathProber& operator=(const PathProber&) = delete;

    // Starts following host (an address or a name, looked up once) with at most cap hops; the first tick
    // starts at once. The returned number removes it.
    std::uint64_t Add(std::string host, int cap, Sinks sinks);
    // Stops following; its sinks are not called after Remove returns.
    void Remove(std::uint64_t watch);

    // Datagram or raw, as the engine names them: for the measurement notes.
    bool UsesRawSockets(IpFamily family) const;

    struct Impl;

  private:
    explicit PathProber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The prober this process shares, opened at the first call (call it first before dropping privileges);
// nothing while no socket could be opened.
PathProber* SharedPathProber();

}  // namespace tarvelin
