// The probe engine: the process's ICMP sockets and one thread that sends every echo request, looks names
// up without blocking, matches each reply to its request and expires each request at its own deadline.
// A tick hands it all its requests at once; the engine spreads their sends over at most the first half
// second, each request at its place in the tick's list, so that no link sees the whole tick as one burst
// and a target keeps its phase from tick to tick. Every request comes back exactly once, as a ProbeResult,
// to the sink given with it (unless the engine is destroyed first). Submit is safe from any thread; the
// sinks run on the engine's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/engine_problem.h"
#include "monitor/probe_outcome.h"

namespace tarvelin {

class ProbeEngine {
  public:
    // Which socket a family is probed over: none (not allowed here), the unprivileged datagram socket
    // (net.ipv4.ping_group_range), or a raw one (CAP_NET_RAW).
    enum class SocketKind { None, Datagram, Raw };

    // The most requests of one address family in flight at once (sent, neither answered nor expired); one
    // more fails as SendFailed. A target has at most two in flight (a request lives up to a second, a tick
    // comes every second), so half of this is the most targets a prober may keep.
    static constexpr std::size_t kMostInFlight = std::size_t{4} * 65536;

    struct OpenResult {
        std::unique_ptr<ProbeEngine> engine;  // empty when neither an IPv4 nor an IPv6 socket could be made
        EngineProblem why;                    // when empty: why, for the program to tell in its own words
    };

    // Opens the sockets in the calling thread's network namespace with the privileges it has now; call it
    // before dropping privileges. The engine's thread starts at the first Submit and takes that caller's
    // privileges and namespaces (its name lookups use them).
    static OpenResult Open();

    // Stops the thread at once; requests still in flight are abandoned and their sinks not called.
    ~ProbeEngine();
    ProbeEngine(const ProbeEngine&) = delete;
    ProbeEngine& operator=(const ProbeEngine&) = delete;

    // Starts every request: a name lookup where the cached answer has run out, one echo request each, sent
    // at its place in the tick and answered by a result at the latest timeoutMs after its send (a timeoutMs
    // of 0 or less fails at once as a timeout).
    void Submit(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink);

    SocketKind Kind(IpFamily family) const;

    struct Impl;

  private:
    explicit ProbeEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The engine every part of this process shares, opened at the first call; nothing while no ICMP socket
// can be opened (every call then tries again). Never destroyed: probes may be in flight at exit.
ProbeEngine* SharedProbeEngine();

// Why the shared engine could not be opened, as a sentence for the user naming the command that gives the
// right; nothing when it is open.
std::optional<std::string> SharedProbeEngineProblem();
// The same in parts; nothing when the engine is open.
std::optional<EngineProblem> SharedProbeEngineFailure();

}  // namespace tarvelin
