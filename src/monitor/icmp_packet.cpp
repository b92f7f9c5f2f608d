/*
 * Builds ICMP and ICMPv6 echo requests as byte arrays and turns received bytes into EchoEvent,
 * Echo6Event or SentEcho records. IPv4 input enters through ParseIpv4Datagram, which checks the IP
 * header with ReadIpv4Header and passes the ICMP part to ParseIcmpMessage. That function reads a
 * reply itself and sends an error message on through ParseQuotedDatagram to
 * ParseQuotedEchoRequest, which reads the quoted request. ParseIcmpv6Message follows the same
 * route for ICMPv6 but gets no outer header and tests no checksum. The functions work only on
 * their arguments and share no state.
 */
#include "monitor/icmp_packet.h"

#include <algorithm>

namespace tarvelin {

namespace {

// ICMP's protocol number, as found in the IPv4 header's protocol byte at offset 9.
constexpr std::uint8_t kProtocolIcmp = 1;
// Bits of the 16-bit flags and fragment field at offset 6: 0x2000 means more fragments follow, and
// the low 13 bits give the fragment's offset in 8-byte units.
constexpr std::uint16_t kMoreFragments = 0x2000;
constexpr std::uint16_t kFragmentOffsetMask = 0x1FFF;

// The IPv4 header of an ICMP datagram, checked against the bytes actually present.
struct Ipv4View {
    // Bytes, from the low nibble of byte 0 times four, so between 20 and 60.
    std::size_t headerSize = 0;
    // The declared header plus payload length, which can exceed the bytes present when the
    // datagram is a truncated quote.
    std::size_t totalSize = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    bool firstFragment = false;
    bool wholeDatagram = false;
};

// Refuses input shorter than 20 bytes, a version other than 4, a header longer than the bytes
// given, a total length below the header size, or a protocol other than ICMP. It does not require
// totalSize to fit in bytes, because quoted datagrams are cut short; a caller that needs the whole
// datagram checks that itself.
std::optional<Ipv4View> ReadIpv4Header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kIpv4MinHeaderSize || bytes[0] >> 4 != 4) return std::nullopt;
    Ipv4View view;
    // Example: byte 0x45 gives 5 words, which is 20 bytes.
    view.headerSize = std::size_t{bytes[0] & 0x0Fu} * 4;
    view.totalSize = Read16(bytes, 2);
    if (view.headerSize < kIpv4MinHeaderSize || view.headerSize > bytes.size()) return std::nullopt;
    if (view.totalSize < view.headerSize || bytes[9] != kProtocolIcmp) return std::nullopt;
    const std::uint16_t fragment = Read16(bytes, 6);
    // Example: field 0x4000 (only don't-fragment set) has offset 0 and no more-fragments bit, so
    // it is whole. Field 0x2000 is a first fragment with more to come: a quote accepts it,
    // ParseIpv4Datagram does not.
    view.firstFragment = (fragment & kFragmentOffsetMask) == 0;
    view.wholeDatagram = view.firstFragment && (fragment & kMoreFragments) == 0;
    view.source = Read32(bytes, 12);
    view.destination = Read32(bytes, 16);
    return view;
}

// An ICMP error carries the start of the datagram that caused it: its IP header and at least the first
// eight bytes of its payload, which for our requests is the whole echo header.
std::optional<EchoEvent> ParseQuotedDatagram(std::span<const std::uint8_t> quote) {
    const auto header = ReadIpv4Header(quote);
    // Only a first fragment starts with the ICMP header, so a later fragment cannot show which
    // request it belongs to.
    if (!header || !header->firstFragment) return std::nullopt;
    // The subtraction cannot wrap, because ReadIpv4Header has already ensured headerSize <=
    // quote.size().
    if (quote.size() - header->headerSize < kIcmpHeaderSize) return std::nullopt;
    // The 16-byte cap passes the echo header plus token when the quote holds them; with only the
    // eight required bytes, the event has no token.
    const std::size_t quoted = std::min(quote.size() - header->headerSize, kTokenRequestSize);
    // The quoted header's destination becomes the event's peer, the address the request was sent
    // to.
    auto event = ParseQuotedEchoRequest(quote.subspan(header->headerSize, quoted), header->destination);
    if (event) event->kind = EchoEvent::Kind::Error;
    return event;
}

}  // namespace

// Adds big-endian 16-bit words in 32 bits, folds the carries back into the low 16 bits and returns
// the complement. Example: bytes 08 00 00 00 00 01 00 01 sum to 0x0802, which gives 0xF7FD.
std::uint16_t IcmpChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += Read16(bytes, i);
    // An odd final byte counts as the high half of a word padded with zero.
    if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kIcmpHeaderSize> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence) {
    std::array<std::uint8_t, kIcmpHeaderSize> packet{kIcmpEchoRequest,
                                                     0,
                                                     0,
                                                     0,
                                                     static_cast<std::uint8_t>(identifier >> 8),
                                                     static_cast<std::uint8_t>(identifier),
                                                     static_cast<std::uint8_t>(sequence >> 8),
                                                     static_cast<std::uint8_t>(sequence)};
    // The checksum bytes are still zero here, as the sum requires. Once stored, IcmpChecksum over
    // the packet gives 0, which is what ParseIcmpMessage tests.
    const std::uint16_t checksum = IcmpChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

std::array<std::uint8_t, kTokenRequestSize> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                                             std::uint64_t token) {
    std::array<std::uint8_t, kTokenRequestSize> packet{};
    packet[0] = kIcmpEchoRequest;
    Write16(packet, 4, identifier);
    Write16(packet, 6, sequence);
    // The high half of the token goes first, so Read64 at offset 8 reads it back unchanged.
    Write32(packet, 8, static_cast<std::uint32_t>(token >> 32));
    Write32(packet, 12, static_cast<std::uint32_t>(token));
    // packet{} left the checksum bytes zero, and the checksum is written last, so the sum covers
    // the final content.
    Write16(packet, 2, IcmpChecksum(packet));
    return packet;
}

std::optional<EchoEvent> ParseIcmpMessage(std::span<const std::uint8_t> message, std::uint32_t source) {
    // The checksum covers the whole message, payload included, so a corrupted token is refused
    // too.
    if (message.size() < kIcmpHeaderSize || IcmpChecksum(message) != 0) return std::nullopt;
    const std::uint8_t type = message[0];
    if (type == kIcmpEchoReply) {
        // A reply with any code other than 0 is refused.
        if (message[1] != 0) return std::nullopt;
        EchoEvent event{EchoEvent::Kind::Reply, Read16(message, 4), Read16(message, 6), source};
        // A payload of at least eight bytes is read as the token; a longer payload gives only its
        // first eight bytes.
        if (message.size() >= kTokenRequestSize) {
            event.hasToken = true;
            event.token = Read64(message, kIcmpHeaderSize);
        }
        return event;
    }
    if (type == kIcmpDestinationUnreachable || type == kIcmpTimeExceeded || type == kIcmpParameterProblem) {
        // The quoted datagram starts right after the 8-byte ICMP error header.
        auto event = ParseQuotedDatagram(message.subspan(kIcmpHeaderSize));
        if (event) {
            event->errorType = type;
            event->errorCode = message[1];
            // peer came from the quote; reporter is the sender of the error itself, such as a
            // router on the path.
            event->reporter = source;
        }
        return event;
    }
    return std::nullopt;
}

std::optional<EchoEvent> ParseIpv4Datagram(std::span<const std::uint8_t> datagram) {
    const auto header = ReadIpv4Header(datagram);
    // A fragment cannot be checksummed on its own; the kernel reassembles before delivery anyway.
    if (!header || !header->wholeDatagram || header->totalSize > datagram.size()) return std::nullopt;
    // Slicing at the declared total length keeps any trailing bytes out of the checksum.
    const auto message = datagram.subspan(header->headerSize, header->totalSize - header->headerSize);
    return ParseIcmpMessage(message, header->source);
}

std::optional<EchoEvent> ParseQuotedEchoRequest(std::span<const std::uint8_t> header, std::uint32_t destination) {
    // A quoted request must be type 8 with code 0; anything else gives nothing.
    if (header.size() < kIcmpHeaderSize || header[0] != kIcmpEchoRequest || header[1] != 0) return std::nullopt;
    EchoEvent event{EchoEvent::Kind::Error, Read16(header, 4), Read16(header, 6), destination};
    if (header.size() >= kTokenRequestSize) {
        event.hasToken = true;
        event.token = Read64(header, kIcmpHeaderSize);
    }
    return event;
}

std::array<std::uint8_t, kIcmpHeaderSize> BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence) {
    std::array<std::uint8_t, kIcmpHeaderSize> packet{};
    packet[0] = kIcmpv6EchoRequest;
    Write16(packet, 4, identifier);
    Write16(packet, 6, sequence);
    return packet;
}

std::array<std::uint8_t, kTokenRequestSize> BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                                              std::uint64_t token) {
    std::array<std::uint8_t, kTokenRequestSize> packet{};
    packet[0] = kIcmpv6EchoRequest;
    Write16(packet, 4, identifier);
    Write16(packet, 6, sequence);
    Write32(packet, 8, static_cast<std::uint32_t>(token >> 32));
    Write32(packet, 12, static_cast<std::uint32_t>(token));
    return packet;
}

// Unlike ParseIcmpMessage, this function does not test a checksum.
std::optional<Echo6Event> ParseIcmpv6Message(std::span<const std::uint8_t> message, const Ipv6Bytes& source) {
    constexpr std::uint8_t kNextHeaderIcmpv6 = 58;
    if (message.size() < kIcmpHeaderSize) return std::nullopt;
    const std::uint8_t type = message[0];
    if (type == kIcmpv6EchoReply) {
        if (message[1] != 0) return std::nullopt;
        Echo6Event event{EchoEvent::Kind::Reply, Read16(message, 4), Read16(message, 6), source};
        if (message.size() >= kTokenRequestSize) {
            event.hasToken = true;
            event.token = Read64(message, kIcmpHeaderSize);
        }
        return event;
    }
    if (type != kIcmpv6DestinationUnreachable && type != kIcmpv6PacketTooBig && type != kIcmpv6TimeExceeded &&
        type != kIcmpv6ParameterProblem) {
        return std::nullopt;
    }
    // The error quotes the offending packet: its IPv6 header, then (our requests carry no extension
    // headers) the ICMPv6 echo header.
    const auto quote = message.subspan(kIcmpHeaderSize);
    // The quote must hold a 40-byte IPv6 header plus an 8-byte echo header, with version 6 in the
    // top nibble.
    if (quote.size() < kIpv6HeaderSize + kIcmpHeaderSize || quote[0] >> 4 != 6) return std::nullopt;
    // The next-header byte at offset 6 must be ICMPv6 (58), so a quote with an extension header in
    // between is refused.
    if (quote[6] != kNextHeaderIcmpv6) return std::nullopt;
    Ipv6Bytes destination{};
    // The destination address sits at bytes 24 to 39 of the quoted IPv6 header.
    for (std::size_t i = 0; i < destination.size(); ++i) destination[i] = quote[24 + i];
    // Capped at 16 bytes so that a quoted token is read when one is present.
    const std::size_t quoted = std::min(quote.size() - kIpv6HeaderSize, kTokenRequestSize);
    auto event = ParseQuotedEcho6Request(quote.subspan(kIpv6HeaderSize, quoted), destination);
    if (event) {
        event->errorType = type;
        event->errorCode = message[1];
        event->reporter = source;
    }
    return event;
}

std::optional<Echo6Event> ParseQuotedEcho6Request(std::span<const std::uint8_t> header, const Ipv6Bytes& destination) {
    if (header.size() < kIcmpHeaderSize || header[0] != kIcmpv6EchoRequest || header[1] != 0) return std::nullopt;
    Echo6Event event{EchoEvent::Kind::Error, Read16(header, 4), Read16(header, 6), destination};
    if (header.size() >= kTokenRequestSize) {
        event.hasToken = true;
        event.token = Read64(header, kIcmpHeaderSize);
    }
    return event;
}

// Tries each start offset from 0 to 32 and returns at the first one where an IPv4 or IPv6 header
// carrying a token request fits. Example: on an Ethernet frame, offset 14 matches.
std::optional<SentEcho> ParseLoopedEchoRequest(std::span<const std::uint8_t> packet) {
    constexpr std::uint8_t kNextHeaderIcmpv6 = 58;
    // Loopback and Ethernet put 14 bytes before the IP header; a few more cover other link layers.
    constexpr std::size_t kLongestLinkHeader = 32;
    for (std::size_t at = 0; at <= kLongestLinkHeader && at < packet.size(); ++at) {
        const auto rest = packet.subspan(at);
        std::span<const std::uint8_t> icmp;
        std::uint8_t requestType = 0;
        // Byte 0x45 is IPv4 with a 20-byte header and no options. The total length must be exactly
        // 36 bytes, the size of a token request, so requests of other sizes are not matched.
        if (rest[0] == 0x45 && rest.size() >= kIpv4MinHeaderSize + kTokenRequestSize && rest[9] == kProtocolIcmp &&
            Read16(rest, 2) == kIpv4MinHeaderSize + kTokenRequestSize) {
            icmp = rest.subspan(kIpv4MinHeaderSize, kTokenRequestSize);
            requestType = kIcmpEchoRequest;
        } else if (rest[0] >> 4 == 6 && rest.size() >= kIpv6HeaderSize + kTokenRequestSize &&
                   rest[6] == kNextHeaderIcmpv6 && Read16(rest, 4) == kTokenRequestSize) {
            // The IPv6 payload length at offset 4 must be exactly 16 bytes, the size of a token
            // request.
            icmp = rest.subspan(kIpv6HeaderSize, kTokenRequestSize);
            requestType = kIcmpv6EchoRequest;
        } else {
            continue;
        }
        // When the type or code does not match, the search moves on to the next offset instead of
        // giving up.
        if (icmp[0] != requestType || icmp[1] != 0) continue;
        // No checksum is tested here; the request fields and token are read straight from the
        // packet.
        return SentEcho{Read16(icmp, 4), Read16(icmp, 6), Read64(icmp, kIcmpHeaderSize)};
    }
    return std::nullopt;
}

}  // namespace tarvelin
