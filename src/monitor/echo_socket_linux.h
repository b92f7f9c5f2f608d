// The one ICMP socket a process shares for all its echo probes. The calling threads take turns at waiting
// on it: one reads and hands every reply to the call waiting for it, the others sleep until answered or
// called to read next (any caller also takes what is already queued). No thread of its own, so nothing waits for it at
// exit. Open it once; Probe is safe from any number of threads at once. Never destroy an EchoSocket that calls may
// still be using.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "port/mutex.h"

struct sockaddr_in;

namespace tarvelin {

struct EchoEvent;

class EchoSocket {
  public:
    // Datagram: the unprivileged ICMP socket (net.ipv4.ping_group_range); Raw: needs CAP_NET_RAW.
    enum class Kind { Datagram, Raw };

    struct OpenResult {
        std::unique_ptr<EchoSocket> socket;  // empty when no ICMP socket could be made
        int datagramError = 0;               // errno of the failed attempts, for the user's explanation
        int rawError = 0;
    };

    // Prefers the datagram socket and falls back to a raw one.
    static OpenResult Open();

    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    ~EchoSocket();

    // Round-trip time in whole ms of one echo request to address (IPv4, host order), or -1 when no echo
    // reply from that address came within timeoutMs (> 0), an ICMP error answered it, or sending failed.
    int Probe(std::uint32_t address, int timeoutMs);

    Kind SocketKind() const { return m_kind; }
    std::uint16_t Identifier() const { return m_identifier; }

  private:
    struct Waiter;
    struct ReceiveBuffers;

    EchoSocket(int fd, Kind kind, std::uint16_t identifier);
    std::optional<std::uint16_t> Register(Waiter& waiter) EXCLUDES(m_mutex);
    // Monotonic send time, or nothing when the request could not be sent.
    std::optional<std::int64_t> Send(std::span<const std::uint8_t> request, const sockaddr_in& target);
    void Unregister(std::uint16_t sequence, const Waiter& waiter) EXCLUDES(m_mutex);
    bool AwaitAnswer(Waiter& waiter, std::uint16_t sequence) EXCLUDES(m_mutex);
    void ReadUntilAnswered(Waiter& waiter) EXCLUDES(m_mutex);
    void ReceiveBatch() EXCLUDES(m_mutex);
    void DrainErrorQueue() EXCLUDES(m_mutex);
    void Dispatch(const EchoEvent& event, std::int64_t arrivalNs) EXCLUDES(m_mutex);
    void CallNextReader() REQUIRES(m_mutex);
    void Link(Waiter& waiter) REQUIRES(m_mutex);
    void Unlink(Waiter& waiter) REQUIRES(m_mutex);

    const int m_fd;
    const Kind m_kind;
    const std::uint16_t m_identifier;

    Mutex m_sendMutex;  // held across each send; see Send
    // Guards the members below and the answer fields of every registered Waiter.
    Mutex m_mutex;
    // Indexed by sequence number: the call waiting for that reply, or null.
    std::vector<Waiter*> m_waiters GUARDED_BY(m_mutex);
    std::uint16_t m_nextSequence GUARDED_BY(m_mutex) = 0;
    bool m_reading GUARDED_BY(m_mutex) = false;        // a call is reading the socket
    Waiter* m_sleepers GUARDED_BY(m_mutex) = nullptr;  // calls asleep while another reads, oldest first
    Waiter* m_lastSleeper GUARDED_BY(m_mutex) = nullptr;
};

}  // namespace tarvelin
