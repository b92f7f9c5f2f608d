/*
 * Checks that the ICMP parsers accept only well-formed echo replies and ICMP errors that quote one
 * of our echo requests, and that an 8-byte token payload is reported only when it is whole. Icmp,
 * Ip and ErrorQuoting build packets byte by byte with Write16 and Write32, and Seal recomputes the
 * ICMP checksum after any change to the message. Most rejection cases start from a valid packet
 * and change one field, so each case tests a single check. Table cases stream their name or size
 * so a failure shows which case broke.
 */
#include "monitor/icmp_packet.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kClient = 0xC6120002;  // 198.18.0.2
constexpr std::uint32_t kTarget = 0xC612000A;  // 198.18.0.10
// kId and kSeq each have two different bytes, so a parser that swaps the byte order reads a
// different value and the test fails.
constexpr std::uint16_t kId = 0xBEEF;
constexpr std::uint16_t kSeq = 0x0102;

void Seal(Bytes& icmp) {
    Write16(icmp, 2, 0);
    Write16(icmp, 2, IcmpChecksum(icmp));
}

Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq, Bytes payload = {}) {
    // Layout is type, code, 16-bit checksum, identifier at offset 4 and sequence at offset 6,
    // followed by the payload.
    Bytes icmp{type, code, 0, 0, 0, 0, 0, 0};
    Write16(icmp, 4, id);
    Write16(icmp, 6, seq);
    icmp.insert(icmp.end(), payload.begin(), payload.end());
    Seal(icmp);
    return icmp;
}

Bytes Ip(std::uint32_t source, std::uint32_t destination, const Bytes& payload, std::uint8_t protocol = 1) {
    // A 20-byte header with no options: 0x45 is version 4 with 5 32-bit words. Total length is set
    // to 20 plus the payload, TTL to 64, and protocol to 1 for ICMP by default, with 17 passed
    // where a non-ICMP packet is wanted. The flags and fragment word at offset 6 stay zero, so the
    // packet is neither fragmented nor a later fragment.
    Bytes ip(20, 0);
    ip[0] = 0x45;
    Write16(ip, 2, static_cast<std::uint16_t>(20 + payload.size()));
    ip[8] = 64;
    ip[9] = protocol;
    Write32(ip, 12, source);
    Write32(ip, 16, destination);
    ip.insert(ip.end(), payload.begin(), payload.end());
    return ip;
}

Bytes Reply() {
    return Ip(kTarget, kClient, Icmp(kIcmpEchoReply, 0, kId, kSeq));
}

// An ICMP error from a router (10.0.0.1) quoting our request to kTarget.
Bytes ErrorQuoting(std::uint8_t type, const Bytes& quoted) {
    // The code is 1 and the four bytes after the checksum are zero. The quoted datagram follows
    // them as the error's payload, and the outer packet goes from the router to kClient.
    Bytes icmp{type, 1, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), quoted.begin(), quoted.end());
    Seal(icmp);
    return Ip(0x0A000001, kClient, icmp);
}

Bytes QuotedRequest() {
    return Ip(kClient, kTarget, Icmp(kIcmpEchoRequest, 0, kId, kSeq));
}

// Worked sums for the RFC 1071 checksum. Empty input sums to 0, whose complement is 0xFFFF. The
// single byte 0xFF becomes the word 0xFF00, whose complement is 0x00FF. 0xFFFF plus 0x0001 gives
// 0x10000, which folds to 0x0001, whose complement is 0xFFFE.
TEST(IcmpChecksum, KnownVectors_GiveRfc1071Sums) {
    struct Case {
        Bytes bytes;
        std::uint16_t checksum;
    };
    const Case cases[] = {
        {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},  // the RFC 1071 example
        {{}, 0xFFFF},
        {{0xFF}, 0x00FF},                    // odd length pads with zero
        {{0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},  // end-around carry
    };
    for (const auto& c : cases) EXPECT_EQ(IcmpChecksum(c.bytes), c.checksum) << c.bytes.size();
}

TEST(BuildEchoRequest, IdAndSequence_GivesEightByteRequestWithValidChecksum) {
    const auto request = BuildEchoRequest(0x1234, 0xABCD);
    EXPECT_EQ(request[0], kIcmpEchoRequest);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[5], 0x34);
    EXPECT_EQ(request[6], 0xAB);
    EXPECT_EQ(request[7], 0xCD);
    EXPECT_EQ(IcmpChecksum(request), 0);
}

// Every packet here must yield nothing: it is malformed, not ICMP, fragmented, has a bad checksum,
// or is an ICMP type the monitor does not track.
TEST(ParseIpv4Datagram, EveryMalformedOrForeignPacket_GivesNothing) {
    struct Case {
        std::string name;
        std::function<Bytes()> make;
    };
    const Case cases[] = {
        {"empty", [] { return Bytes{}; }},
        {"shorter than an IP header",
         [] {
             auto d = Reply();
             d.resize(19);
             return d;
         }},
        {"IPv6 version",
         [] {
             auto d = Reply();
             d[0] = 0x65;
             return d;
         }},
        {"header length below 20",
         [] {
             auto d = Reply();
             // 0x44 gives a header length of 4 words, which is 16 bytes and too short for an IPv4
             // header.
             d[0] = 0x44;
             return d;
         }},
        {"header length past the end",
         [] {
             auto d = Reply();
             // 0x4F claims a 60-byte header, but Reply is only 28 bytes long.
             d[0] = 0x4F;
             return d;
         }},
        {"not ICMP", [] { return Ip(kTarget, kClient, Icmp(kIcmpEchoReply, 0, kId, kSeq), 17); }},
        {"total length past the end",
         [] {
             auto d = Reply();
             // Reply is 28 bytes (20 of header plus 8 of ICMP), so a total length of 29 runs one
             // byte past the end.
             Write16(d, 2, 29);
             return d;
         }},
        {"total length below header",
         [] {
             auto d = Reply();
             Write16(d, 2, 19);
             return d;
         }},
        {"more fragments",
         [] {
             auto d = Reply();
             // 0x2000 sets the more-fragments flag; below, 0x0001 sets a fragment offset of one
             // 8-byte unit.
             Write16(d, 6, 0x2000);
             return d;
         }},
        {"later fragment",
         [] {
             auto d = Reply();
             Write16(d, 6, 0x0001);
             return d;
         }},
        {"ICMP shorter than 8",
         [] {
             auto d = Reply();
             // Both the buffer and the total length are cut to 27, so only the ICMP part is too
             // short, leaving 7 bytes.
             d.resize(27);
             Write16(d, 2, 27);
             return d;
         }},
        {"bad checksum",
         [] {
             auto d = Reply();
             // Byte 23 is the low byte of the ICMP checksum field (20 + 3); flipping one bit there
             // makes the sum nonzero.
             d[23] ^= 1;
             return d;
         }},
        {"echo request", [] { return Ip(kTarget, kClient, Icmp(kIcmpEchoRequest, 0, kId, kSeq)); }},
        {"reply with nonzero code", [] { return Ip(kTarget, kClient, Icmp(kIcmpEchoReply, 3, kId, kSeq)); }},
        {"timestamp reply", [] { return Ip(kTarget, kClient, Icmp(14, 0, kId, kSeq)); }},
        {"error with no quote", [] { return ErrorQuoting(kIcmpDestinationUnreachable, {}); }},
        {"error quoting a short request",
         [] {
             auto q = QuotedRequest();
             // With the quote cut to 27 bytes, only 7 bytes of the quoted ICMP header remain, so
             // the sequence cannot be read whole.
             q.resize(27);
             return ErrorQuoting(kIcmpDestinationUnreachable, q);
         }},
        {"error quoting UDP",
         [] { return ErrorQuoting(kIcmpTimeExceeded, Ip(kClient, kTarget, Icmp(8, 0, kId, kSeq), 17)); }},
        {"error quoting a reply",
         [] { return ErrorQuoting(kIcmpTimeExceeded, Ip(kClient, kTarget, Icmp(0, 0, kId, kSeq))); }},
        {"error quoting a later fragment",
         [] {
             auto q = QuotedRequest();
             Write16(q, 6, 0x0002);
             return ErrorQuoting(kIcmpDestinationUnreachable, q);
         }},
        {"error quote with bad header length",
         [] {
             auto q = QuotedRequest();
             q[0] = 0x4F;
             return ErrorQuoting(kIcmpDestinationUnreachable, q);
         }},
        {"redirect", [] { return ErrorQuoting(5, QuotedRequest()); }},
    };
    for (const auto& c : cases) EXPECT_FALSE(ParseIpv4Datagram(c.make()).has_value()) << c.name;
}

TEST(ParseIpv4Datagram, WellFormedPackets_GiveTheirEvent) {
    struct Case {
        std::string name;
        Bytes datagram;
        EchoEvent::Kind kind;
        std::uint32_t peer;
    };
    // 0x46 gives a 24-byte header. Four NOP option bytes (type 1) are inserted at offset 20, and
    // the total length becomes 24 + 8 = 32.
    auto withOptions = Reply();
    withOptions[0] = 0x46;  // 24-byte header: four option bytes (NOPs) before the ICMP message
    withOptions.insert(withOptions.begin() + 20, {1, 1, 1, 1});
    Write16(withOptions, 2, 32);
    auto trailing = Reply();
    // The total length stays 28, so the parser must use it rather than the buffer size to find the
    // end.
    trailing.push_back(0xEE);  // link-layer padding beyond the total length
    const Case cases[] = {
        {"plain reply", Reply(), EchoEvent::Kind::Reply, kTarget},
        {"reply with payload", Ip(kTarget, kClient, Icmp(0, 0, kId, kSeq, {1, 2, 3})), EchoEvent::Kind::Reply, kTarget},
        {"reply after IP options", withOptions, EchoEvent::Kind::Reply, kTarget},
        {"reply with trailing padding", trailing, EchoEvent::Kind::Reply, kTarget},
        {"unreachable", ErrorQuoting(kIcmpDestinationUnreachable, QuotedRequest()), EchoEvent::Kind::Error, kTarget},
        {"time exceeded", ErrorQuoting(kIcmpTimeExceeded, QuotedRequest()), EchoEvent::Kind::Error, kTarget},
        {"parameter problem", ErrorQuoting(kIcmpParameterProblem, QuotedRequest()), EchoEvent::Kind::Error, kTarget},
    };
    for (const auto& c : cases) {
        const auto event = ParseIpv4Datagram(c.datagram);
        ASSERT_TRUE(event.has_value()) << c.name;
        EXPECT_EQ(event->kind, c.kind) << c.name;
        EXPECT_EQ(event->identifier, kId) << c.name;
        EXPECT_EQ(event->sequence, kSeq) << c.name;
        // For errors the peer is the quoted request's destination, kTarget, not the router that
        // sent the error.
        EXPECT_EQ(event->peer, c.peer) << c.name;
    }
}

// ParseIcmpMessage gets a bare ICMP message with no IP header, so the peer comes from the caller.
TEST(ParseIcmpMessage, DatagramSocketPayloads_AcceptOnlyCheckedReplies) {
    struct Case {
        std::string name;
        Bytes message;
        bool accepted;
    };
    auto badSum = Icmp(kIcmpEchoReply, 0, kId, kSeq);
    // Flipping a bit in the sequence's low byte leaves the checksum out of date.
    badSum[7] ^= 0x10;
    const Case cases[] = {
        {"reply", Icmp(kIcmpEchoReply, 0, kId, kSeq), true},
        {"truncated", Bytes{0, 0, 0xFF, 0xFF}, false},
        {"bad checksum", badSum, false},
        {"request", Icmp(kIcmpEchoRequest, 0, kId, kSeq), false},
    };
    for (const auto& c : cases) {
        const auto event = ParseIcmpMessage(c.message, kTarget);
        EXPECT_EQ(event.has_value(), c.accepted) << c.name;
        if (event) {
            EXPECT_EQ(event->peer, kTarget) << c.name;
        }
    }
}

TEST(ParseQuotedEchoRequest, ErrorQueueQuotes_AcceptOnlyEchoRequests) {
    const auto request = BuildEchoRequest(kId, kSeq);
    const auto event = ParseQuotedEchoRequest(request, kTarget);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, EchoEvent::Kind::Error);
    EXPECT_EQ(event->sequence, kSeq);
    EXPECT_EQ(event->peer, kTarget);
    // Seven bytes are one short of the full 8-byte echo header.
    EXPECT_FALSE(ParseQuotedEchoRequest(std::span(request).first(7), kTarget).has_value());
    EXPECT_FALSE(ParseQuotedEchoRequest(Icmp(kIcmpEchoReply, 0, kId, kSeq), kTarget).has_value());
}

constexpr std::uint64_t kToken = 0x0123456789ABCDEFu;

Bytes TokenBytes() {
    Bytes token(8);
    Write32(token, 0, static_cast<std::uint32_t>(kToken >> 32));
    Write32(token, 4, static_cast<std::uint32_t>(kToken));
    return token;
}

TEST(BuildEchoRequest, WithToken_CarriesItAsPayloadUnderTheChecksum) {
    const auto request = BuildEchoRequest(kId, kSeq, kToken);
    EXPECT_EQ(IcmpChecksum(request), 0);
    EXPECT_EQ(Bytes(request.begin(), request.end()), Icmp(kIcmpEchoRequest, 0, kId, kSeq, TokenBytes()));
    const auto request6 = BuildEcho6Request(kId, kSeq, kToken);
    EXPECT_EQ(request6[0], kIcmpv6EchoRequest);
    // The token sits right after the 8-byte echo header.
    EXPECT_EQ(Read64(request6, 8), kToken);
}

TEST(Parsers, TokenInReplyOrQuote_IsGivenOnlyWhenWhole) {
    struct Case {
        const char* name;
        std::function<std::optional<EchoEvent>()> parse;
        bool hasToken;
    };
    const Bytes token = TokenBytes();
    const Bytes shortToken(token.begin(), token.begin() + 7);
    const Ipv6Bytes six{0xFD};
    // This converts an Echo6Event into an EchoEvent with peer 0, so the IPv4 and IPv6 parsers
    // share one case table. The peer is not compared here.
    const auto asEvent = [](const std::optional<Echo6Event>& e) -> std::optional<EchoEvent> {
        if (!e) return std::nullopt;
        EchoEvent event{e->kind, e->identifier, e->sequence, 0};
        event.hasToken = e->hasToken;
        event.token = e->token;
        return event;
    };
    const Case cases[] = {
        {"reply with token",
         [&] { return ParseIpv4Datagram(Ip(kTarget, kClient, Icmp(kIcmpEchoReply, 0, kId, kSeq, token))); }, true},
        {"reply without", [&] { return ParseIpv4Datagram(Reply()); }, false},
        {"reply with 7 bytes",
         [&] { return ParseIcmpMessage(Icmp(kIcmpEchoReply, 0, kId, kSeq, shortToken), kTarget); }, false},
        {"error quoting all",
         [&] {
             return ParseIpv4Datagram(
                 ErrorQuoting(3, Ip(kClient, kTarget, Icmp(kIcmpEchoRequest, 0, kId, kSeq, token))));
         },
         true},
        {"error quoting 8 bytes", [&] { return ParseIpv4Datagram(ErrorQuoting(3, QuotedRequest())); }, false},
        {"error queue quote",
         [&] { return ParseQuotedEchoRequest(Icmp(kIcmpEchoRequest, 0, kId, kSeq, token), kTarget); }, true},
        {"v6 reply", [&] { return asEvent(ParseIcmpv6Message(Icmp(kIcmpv6EchoReply, 0, kId, kSeq, token), six)); },
         true},
        {"v6 error queue quote",
         [&] { return asEvent(ParseQuotedEcho6Request(Icmp(kIcmpv6EchoRequest, 0, kId, kSeq, token), six)); }, true},
    };
    for (const Case& c : cases) {
        const auto event = c.parse();
        ASSERT_TRUE(event.has_value()) << c.name;
        EXPECT_EQ(event->identifier, kId) << c.name;
        EXPECT_EQ(event->sequence, kSeq) << c.name;
        EXPECT_EQ(event->hasToken, c.hasToken) << c.name;
        if (c.hasToken) {
            EXPECT_EQ(event->token, kToken) << c.name;
        }
    }
}

TEST(ParseLoopedEchoRequest, SentPacketsAfterAnyLinkHeader_GiveTheirRequest) {
    const Bytes request = Icmp(kIcmpEchoRequest, 0, kId, kSeq, TokenBytes());
    Bytes request6 = request;
    request6[0] = kIcmpv6EchoRequest;
    // A 40-byte IPv6 header: 0x60 is version 6, offset 4 holds the payload length, and next header
    // 58 marks ICMPv6.
    Bytes ipv6(40, 0);
    ipv6[0] = 0x60;
    Write16(ipv6, 4, static_cast<std::uint16_t>(request6.size()));
    ipv6[6] = 58;
    ipv6.insert(ipv6.end(), request6.begin(), request6.end());
    const Bytes ethernet(14, 0xAA);
    const auto behind = [](const Bytes& link, const Bytes& packet) {
        Bytes out = link;
        out.insert(out.end(), packet.begin(), packet.end());
        return out;
    };
    for (const Bytes& packet : {Ip(kClient, kTarget, request), behind(ethernet, Ip(kClient, kTarget, request)),
                                behind(ethernet, ipv6), ipv6}) {
        const auto sent = ParseLoopedEchoRequest(packet);
        // The four packets are 36, 50, 70 and 56 bytes long, so the streamed size tells which one
        // failed.
        ASSERT_TRUE(sent.has_value()) << packet.size();
        EXPECT_EQ(sent->identifier, kId);
        EXPECT_EQ(sent->sequence, kSeq);
        EXPECT_EQ(sent->token, kToken);
    }
    // Not a request of ours: a reply, one without a token, another protocol, nothing at all.
    struct Case4 {
        Bytes packet;
    };
    const Case4 wrong[] = {
        {Ip(kTarget, kClient, Icmp(kIcmpEchoReply, 0, kId, kSeq, TokenBytes()))},
        {Ip(kClient, kTarget, Icmp(kIcmpEchoRequest, 0, kId, kSeq))},
        {Ip(kClient, kTarget, request, 17)},
        {Bytes(4, 0x45)},
        {Bytes{}},
    };
    // Each of these must be rejected: a reply, a request with no token, a UDP packet, a 4-byte
    // fragment of a header, and an empty buffer.
    for (const Case4& c : wrong) EXPECT_FALSE(ParseLoopedEchoRequest(c.packet).has_value()) << c.packet.size();
}

}  // namespace
}  // namespace tarvelin
