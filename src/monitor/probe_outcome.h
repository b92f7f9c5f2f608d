// What one echo probe came to, as a value: a round trip in microseconds, or why there was none. The probe
// engine hands these to its caller; the results log stores them in two bytes a cell; the grid model shows
// them. Plain values, safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

enum class IpFamily : std::uint8_t { None, V4, V6 };

// An IPv4 (first four bytes) or IPv6 address in network byte order.
struct IpAddress {
    IpFamily family = IpFamily::None;
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const IpAddress&) const = default;
};

enum class ProbeStatus : std::uint8_t {
    RoundTrip,     // an echo reply came from the probed address within the timeout
    Timeout,       // nothing that counts came back within the timeout
    Unreachable,   // an ICMP error answered the request: icmpType, icmpCode and reporter say which and who
    NameNotFound,  // the host name gave no usable address
    SendFailed,    // the request could not be sent (no route, for instance)
    NotPermitted,  // this process may not send echo requests of that family
};

// The failure kinds in the order summaries count them and the prober's metrics list them.
inline constexpr std::array<ProbeStatus, 5> kFailureKinds = {ProbeStatus::Timeout, ProbeStatus::Unreachable,
                                                             ProbeStatus::NameNotFound, ProbeStatus::SendFailed,
                                                             ProbeStatus::NotPermitted};

// A failure kind as every file, metric and tool writes it ("timeout", "unreachable", "name-not-found",
// "send-failed", "not-permitted"); "" for a round trip. Exports written before keep reading the same: these
// are the spellings the history's export and its SQL view have always used.
constexpr std::string_view FailureKindName(ProbeStatus status) {
    switch (status) {
        case ProbeStatus::RoundTrip:
            return "";
        case ProbeStatus::Timeout:
            return "timeout";
        case ProbeStatus::Unreachable:
            return "unreachable";
        case ProbeStatus::NameNotFound:
            return "name-not-found";
        case ProbeStatus::SendFailed:
            return "send-failed";
        case ProbeStatus::NotPermitted:
            return "not-permitted";
    }
    return "";
}

struct ProbeOutcome {
    ProbeStatus status = ProbeStatus::Timeout;
    // RoundTrip: the echo request that measured it, as it went on the wire (identifier and sequence, host
    // order), so that what the probed host saw of that very request can be set beside the figure. Held in
    // what would be padding, so an outcome is no larger for them.
    std::uint16_t echoIdentifier = 0;
    std::uint16_t echoSequence = 0;
    std::int64_t roundTripUs = 0;  // RoundTrip only
    std::uint8_t icmpType = 0;     // Unreachable only: the ICMP (or ICMPv6) type and code of the error
    std::uint8_t icmpCode = 0;
    IpAddress reporter;  // Unreachable only: the router or host that sent the error
    // How the outcome was measured, beside what it says. RoundTrip: whether the kernel stamped the send and
    // the arrival (else this program read the clock there).
    bool kernelSendTime = false;
    bool kernelReceiveTime = false;
    // Timeout or SendFailed: this machine dropped the request (a full queue), or its receive buffer overflowed
    // while the request was out, so the reply may have come and been lost here.
    bool droppedHere = false;

    // Equal when they say the same; how they were measured does not count.
    bool operator==(const ProbeOutcome& other) const {
        return status == other.status && roundTripUs == other.roundTripUs && icmpType == other.icmpType &&
               icmpCode == other.icmpCode && reporter == other.reporter;
    }

    static ProbeOutcome RoundTripOf(std::int64_t us) {
        ProbeOutcome outcome;
        outcome.status = ProbeStatus::RoundTrip;
        outcome.roundTripUs = us < 0 ? 0 : us;
        return outcome;
    }
    static ProbeOutcome Failed(ProbeStatus status) {
        ProbeOutcome outcome;
        outcome.status = status;
        return outcome;
    }
    // Whole milliseconds of a round trip (truncated), or -1 for every failure.
    int Ms() const { return status == ProbeStatus::RoundTrip ? static_cast<int>(roundTripUs / 1000) : -1; }
};

// Whom a request is for: the row of its tick and the target, both handed back with its outcome.
struct ProbeRequest {
    std::int64_t row = 0;
    std::uint64_t target = 0;
    std::string host;  // a dotted IPv4 address, an IPv6 address (brackets allowed), or a name
};

struct ProbeResult {
    std::int64_t row = 0;
    std::uint64_t target = 0;
    ProbeOutcome outcome;
};

// Takes the outcomes that became known together, by value. Called on the engine's thread: it must be quick
// and must not wait on the thread that submitted.
using ProbeSink = std::function<void(std::vector<ProbeResult> results)>;
// Starts a tick's requests: ProbeEngine::Submit, or a test's stand-in. The one seam between the sampling
// cycles (the window's and the prober's) and the engine.
using SubmitProbes =
    std::function<void(std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink)>;

}  // namespace tarvelin
