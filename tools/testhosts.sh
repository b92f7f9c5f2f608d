#!/bin/bash
# Test hosts for the echo probe, all inside network namespaces this script makes, joined by veth pairs to a
# bridge in a namespace of its own. The prefix 198.18.0.0/24 exists only in there, and the probing process
# runs in one of them too, so no probe ever leaves the machine. Needs root.
#
#   testhosts.sh up [TAG]               make the hosts (TAG, default "tv", prefixes every namespace name)
#   testhosts.sh down [TAG]             remove everything "up" made
#   testhosts.sh run [TAG] -- CMD...    up, run CMD in TAG-client, down (also when CMD fails or is killed)
#
# Namespaces and addresses (IPv6 in fd00:7476::/64 beside them, without duplicate address detection):
#   TAG-client   198.18.0.2   fd00:7476::2   where probes run as root; ping_group_range closed: raw sockets
#   TAG-uclient  198.18.0.3   fd00:7476::3   where probes run; ping_group_range open to every group, which
#                                            gives datagram sockets for ICMP and ICMPv6 alike
#   TAG-echo     198.18.0.10  fd00:7476::10  answered by the kernel's echo
#   TAG-resp     kernel echo off (both families); tools/echo_responder answers:
#                198.18.0.20  after 40 ms
#                198.18.0.21  after 40 ms, preceded by replies that must not count and followed by a duplicate
#                198.18.0.22  with an ICMP host-unreachable error
#                198.18.0.23  never (nobody answers); so does fd00:7476::23
#                198.18.0.24  after 2.5 s, later than any request waits
#   TAG-router   198.18.0.30  fd00:7476::30  the clients' route to 198.18.1.0/24 and fd00:7476:1::/64, which
#                it holds as unreachable: a probe there gets host-unreachable (ICMPv6: no route) from it
# The clients hold 198.18.2.0/24 and fd00:7476:2::/64 as blackholes: a probe there cannot even be sent.
#   TAG-slow     198.18.3.10  answered by the kernel's echo, reached from each client over a link of its own
#                to the router (client 198.18.4.2, uclient 198.18.5.2) whose sending side the client shapes
#                to 1 Mbit/s with a 50 ms queue (tbf): what that queue cannot hold is dropped at the client
# Names, in /etc/netns/TAG-client/hosts (what `ip netns exec TAG-client` shows as /etc/hosts; tests bind it
# over /etc/hosts themselves): echo.tarvelin.test (IPv4 only), v6only.tarvelin.test (AAAA only),
# both.tarvelin.test (the IPv6 echo host first in the file, the IPv4 one after); nothing else resolves.
# The responder is $TARVELIN_RESPONDER, else echo_responder in the build tree next to this script.
set -euo pipefail

readonly kPrefix=198.18.0
readonly kPrefix6=fd00:7476
readonly kUnroutable=198.18.1
readonly kUnroutable6=fd00:7476:1
readonly kBlackhole=198.18.2
readonly kBlackhole6=fd00:7476:2
readonly kSlow=198.18.3
readonly kDelayMs=40
readonly kLateMs=2500

tag=tv
command=${1:-}
shift || true
if [[ $# -gt 0 && $1 != -- ]]; then
    tag=$1
    shift
fi
[[ $tag =~ ^[A-Za-z0-9_-]{1,20}$ ]] || { echo "testhosts: bad tag '$tag'" >&2; exit 2; }

state_dir=/run/tarvelin-testhosts/$tag
hub=$tag-hub

find_responder() {
    if [[ -n ${TARVELIN_RESPONDER:-} ]]; then
        echo "$TARVELIN_RESPONDER"
        return
    fi
    local here
    here=$(cd "$(dirname "$0")/.." && pwd)
    find "$here/build" -path '*/tools/echo_responder' -type f -perm -u+x 2>/dev/null | head -n 1
}

# host NAME ADDRESS...: a namespace with lo up, joined to the bridge through eth0 holding the addresses
# (IPv4 in /24, IPv6 in /64).
host() {
    local short=$1 name=$tag-$1 address
    shift
    ip netns add "$name"
    ip -n "$name" link set lo up
    ip -n "$hub" link add "v-$short" type veth peer name eth0 netns "$name"
    ip -n "$hub" link set "v-$short" master br0 up
    for address in "$@"; do
        if [[ $address == *:* ]]; then
            ip -n "$name" addr add "$address/64" dev eth0 nodad
        else
            ip -n "$name" addr add "$address/24" dev eth0
        fi
    done
    ip -n "$name" link set eth0 up
}

down() {
    if [[ -f $state_dir/responder.pid ]]; then
        local pid
        pid=$(cat "$state_dir/responder.pid")
        # Only our own responder: the pid must still belong to our namespace.
        if ip netns pids "$tag-resp" 2>/dev/null | grep -qx "$pid"; then
            kill "$pid" 2>/dev/null || true
        fi
    fi
    for name in client uclient echo resp router slow hub; do
        ip netns del "$tag-$name" 2>/dev/null || true
    done
    rm -rf "/etc/netns/$tag-client"
    rm -rf "$state_dir"
}

up() {
    local responder
    responder=$(find_responder)
    [[ -x $responder ]] || { echo "testhosts: echo_responder not built (set TARVELIN_RESPONDER)" >&2; return 1; }
    down
    mkdir -p "$state_dir"
    trap 'down' ERR
    ip netns add "$hub"
    ip -n "$hub" link add br0 type bridge
    ip -n "$hub" link set br0 up
    host client "$kPrefix.2" "$kPrefix6::2"
    host uclient "$kPrefix.3" "$kPrefix6::3"
    ip netns exec "$tag-client" sysctl -qw net.ipv4.ping_group_range="1 0"
    ip netns exec "$tag-uclient" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    host echo "$kPrefix.10" "$kPrefix6::10"
    host resp "$kPrefix.20" "$kPrefix.21" "$kPrefix.22" "$kPrefix.23" "$kPrefix.24" "$kPrefix6::23"
    ip netns exec "$tag-resp" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec "$tag-resp" sysctl -qw net.ipv6.icmp.echo_ignore_all=1
    host router "$kPrefix.30" "$kPrefix6::30"
    ip netns exec "$tag-router" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 \
        net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
    # The slow host behind the router, and each client's shaped link to the router.
    ip netns add "$tag-slow"
    ip -n "$tag-slow" link set lo up
    ip -n "$tag-router" link add r-slow type veth peer name eth0 netns "$tag-slow"
    ip -n "$tag-router" addr add "$kSlow.1/24" dev r-slow
    ip -n "$tag-slow" addr add "$kSlow.10/24" dev eth0
    ip -n "$tag-router" link set r-slow up
    ip -n "$tag-slow" link set eth0 up
    ip -n "$tag-slow" route add default via "$kSlow.1"
    local net=4 client
    for client in client uclient; do
        ip -n "$tag-router" link add "r-$client" type veth peer name shaped netns "$tag-$client"
        ip -n "$tag-router" addr add "198.18.$net.1/24" dev "r-$client"
        ip -n "$tag-$client" addr add "198.18.$net.2/24" dev shaped
        ip -n "$tag-router" link set "r-$client" up
        ip -n "$tag-$client" link set shaped up
        ip -n "$tag-$client" route add "$kSlow.0/24" via "198.18.$net.1" dev shaped
        tc -n "$tag-$client" qdisc add dev shaped root tbf rate 1mbit burst 1600 latency 50ms
        net=$((net + 1))
    done
    ip -n "$tag-router" route add unreachable "$kUnroutable.0/24"
    ip -n "$tag-router" -6 route add unreachable "$kUnroutable6::/64"
    for client in client uclient; do
        ip -n "$tag-$client" route add "$kUnroutable.0/24" via "$kPrefix.30"
        ip -n "$tag-$client" -6 route add "$kUnroutable6::/64" via "$kPrefix6::30"
        ip -n "$tag-$client" route add blackhole "$kBlackhole.0/24"
        ip -n "$tag-$client" -6 route add blackhole "$kBlackhole6::/64"
    done
    mkdir -p "/etc/netns/$tag-client"
    printf '%s\n' "127.0.0.1 localhost" "$kPrefix.10 echo.tarvelin.test" "$kPrefix6::10 v6only.tarvelin.test" \
        "$kPrefix6::10 both.tarvelin.test" "$kPrefix.10 both.tarvelin.test" >"/etc/netns/$tag-client/hosts"
    ip netns exec "$tag-resp" "$responder" "$kPrefix.20=delay:$kDelayMs" "$kPrefix.21=garbage:$kDelayMs" \
        "$kPrefix.22=unreachable" "$kPrefix.24=delay:$kLateMs" >"$state_dir/responder.out" 2>&1 &
    echo $! >"$state_dir/responder.pid"
    for _ in $(seq 100); do
        grep -q ready "$state_dir/responder.out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q ready "$state_dir/responder.out" || { echo "testhosts: responder did not start" >&2; false; }
    trap - ERR
}

case $command in
    up) up ;;
    down) down ;;
    run)
        [[ ${1:-} == -- ]] && shift
        [[ $# -gt 0 ]] || { echo "usage: $0 run [TAG] -- CMD..." >&2; exit 2; }
        trap down EXIT INT TERM
        up
        ip netns exec "$tag-client" "$@"
        ;;
    *)
        echo "usage: $0 up|down [TAG] | run [TAG] -- CMD..." >&2
        exit 2
        ;;
esac
