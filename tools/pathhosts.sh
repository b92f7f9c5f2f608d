#!/bin/bash
# A routed path for the path prober, all inside network namespaces this script makes: a prober, three
# routers in a chain and a target, plus a fourth router the route can be switched to, in IPv4 and IPv6
# alike. The prefixes 198.19.1.0/24 to 198.19.7.0/24, and beside each 198.19.N.0/24 the unique local
# fd00:0:0:N::/64 (host .H is fd00:0:0:N::H), exist only in there. Needs root.
#
#   pathhosts.sh up TAG          make the path (TAG prefixes every namespace name)
#   pathhosts.sh down TAG        remove everything "up" made
#   pathhosts.sh switch TAG      route r2's traffic for the target through r4 instead of r3
#   pathhosts.sh reset TAG       back through r3, and r3's limit with its burst whole again
#
#   TAG-p   198.19.1.2                      the prober; ping_group_range open to every group (datagram
#                                           sockets, both families); TAG-praw beside it has it closed (raw)
#   TAG-r1  198.19.1.1  198.19.2.1          answers with time-exceeded (hop 1)
#   TAG-r2  198.19.2.2  198.19.3.1  198.19.5.1   never sends time-exceeded: nft drops it (hop 2, silent)
#   TAG-r3  198.19.3.2  198.19.4.1          sends time-exceeded at most once a minute after a burst of two:
#                                           nft limit (hop 3, rate-limited)
#   TAG-r4  198.19.5.2  198.19.6.1          the other way to the target, after "switch" (hop 3 then)
#   TAG-t   198.19.4.2  198.19.6.2          the target (hop 4), answered by the kernel's echo
# r2's and r3's rules hold for ICMPv6 too, with a limit of its own at r3: the same hops are silent and
# rate-limited on the IPv6 path.
# Names (in /etc/netns/TAG-p/hosts and TAG-praw/hosts): r1.path.test, r3.path.test, r4.path.test for both
# families, target.path.test for the target's IPv4 address and target6.path.test for its IPv6 one; r2 has
# none.
# The prober's link to r1 is shaped (tbf, 10 Mbit/s) so that a queue, not a fixed delay, is on the path.
# The kernel's own ICMP rate limits are off in every router, so the nft rules alone decide who is quiet.
# No address waits for duplicate address detection (nodad, and accept_dad off for the link-local ones):
# nothing else is on these links, and a tentative address would drop the first probes.
set -euo pipefail

command=${1:-}
tag=${2:-}
[[ $tag =~ ^[A-Za-z0-9_-]{1,12}$ ]] || { echo "pathhosts: bad tag '$tag'" >&2; exit 2; }

spaces=(p praw r1 r2 r3 r4 t)

# v6 ADDRESS: the IPv6 twin of 198.19.N.H (fd00:0:0:N::H) or of 198.19.N.0/24 (fd00:0:0:N::/64); default
# stays default.
v6() {
    [[ $1 == default ]] && { echo default; return; }
    local rest=${1#198.19.}
    local net=${rest%%.*} host=${rest#*.}
    [[ $host == 0/24 ]] && { echo "fd00:0:0:$net::/64"; return; }
    echo "fd00:0:0:$net::$host"
}

# address SPACE DEVICE ADDRESS: the IPv4 address with its /24 and its IPv6 twin with its /64.
address() {
    ip -n "$tag-$1" addr add "$3/24" dev "$2"
    ip -n "$tag-$1" -6 addr add "$(v6 "$3")/64" dev "$2" nodad
}

# link A ADDRESS_A B ADDRESS_B: a veth pair between namespaces A and B, each end with its addresses.
link() {
    local a=$tag-$1 b=$tag-$3
    ip -n "$a" link add "to-$3" type veth peer name "to-$1" netns "$b"
    address "$1" "to-$3" "$2"
    address "$3" "to-$1" "$4"
    ip -n "$a" link set "to-$3" up
    ip -n "$b" link set "to-$1" up
}

# route SPACE PREFIX VIA [replace]: the IPv4 route and its IPv6 twin.
route() {
    local verb=${4:-add}
    ip -n "$tag-$1" route "$verb" "$2" via "$3"
    ip -n "$tag-$1" -6 route "$verb" "$(v6 "$2")" via "$(v6 "$3")"
}

up() {
    local space
    for space in "${spaces[@]}"; do
        ip netns add "$tag-$space"
        ip -n "$tag-$space" link set lo up
        ip netns exec "$tag-$space" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
    done
    link p 198.19.1.2 r1 198.19.1.1
    link r1 198.19.2.1 r2 198.19.2.2
    link r2 198.19.3.1 r3 198.19.3.2
    link r3 198.19.4.1 t 198.19.4.2
    link r2 198.19.5.1 r4 198.19.5.2
    link r4 198.19.6.1 t 198.19.6.2
    # The raw-socket prober shares r1's side of the prober link through a bridge-less second pair.
    ip -n "$tag-r1" link add to-praw type veth peer name to-r1 netns "$tag-praw"
    address r1 to-praw 198.19.7.1
    address praw to-r1 198.19.7.2
    ip -n "$tag-r1" link set to-praw up
    ip -n "$tag-praw" link set to-r1 up

    ip netns exec "$tag-p" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    ip netns exec "$tag-praw" sysctl -qw net.ipv4.ping_group_range="1 0"
    for space in r1 r2 r3 r4 t; do
        ip netns exec "$tag-$space" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
            net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0
    done
    route p default 198.19.1.1
    route praw default 198.19.7.1
    route r1 default 198.19.2.2
    route r2 198.19.1.0/24 198.19.2.1
    route r2 198.19.7.0/24 198.19.2.1
    route r2 198.19.4.0/24 198.19.3.2
    route r2 198.19.6.0/24 198.19.5.2
    route r3 default 198.19.3.1
    route r4 default 198.19.5.1
    route r4 198.19.4.0/24 198.19.6.2
    route t default 198.19.4.1
    # What `ip netns exec` shows as /etc/hosts and /etc/resolv.conf: names for the hops, and a resolver
    # where nothing answers, so no lookup goes anywhere.
    for space in p praw; do
        mkdir -p "/etc/netns/$tag-$space"
        {
            printf '198.19.1.1 r1.path.test\n198.19.7.1 r1.path.test\n198.19.3.2 r3.path.test\n198.19.5.2 r4.path.test\n198.19.4.2 target.path.test\n'
            printf 'fd00:0:0:1::1 r1.path.test\nfd00:0:0:7::1 r1.path.test\nfd00:0:0:3::2 r3.path.test\nfd00:0:0:5::2 r4.path.test\nfd00:0:0:4::2 target6.path.test\n'
        } >"/etc/netns/$tag-$space/hosts"
        printf 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n' >"/etc/netns/$tag-$space/resolv.conf"
    done
    tc -n "$tag-p" qdisc add dev to-r1 root tbf rate 10mbit burst 32kbit latency 50ms

    ip netns exec "$tag-r2" nft -f - <<'EOF'
table ip quiet {
    chain out { type filter hook output priority 0; icmp type time-exceeded drop; }
}
table ip6 quiet {
    chain out { type filter hook output priority 0; icmpv6 type time-exceeded drop; }
}
EOF
    limit
}

# r3's limits, each family's with a full burst: the first two reports pass, then one a minute.
limit() {
    ip netns exec "$tag-r3" nft delete table ip limited 2>/dev/null || true
    ip netns exec "$tag-r3" nft delete table ip6 limited 2>/dev/null || true
    ip netns exec "$tag-r3" nft -f - <<'EOF'
table ip limited {
    chain out {
        type filter hook output priority 0;
        icmp type time-exceeded limit rate over 1/minute burst 2 packets drop
    }
}
table ip6 limited {
    chain out {
        type filter hook output priority 0;
        icmpv6 type time-exceeded limit rate over 1/minute burst 2 packets drop
    }
}
EOF
}

down() {
    local space
    for space in "${spaces[@]}"; do
        ip netns delete "$tag-$space" 2>/dev/null || true
        rm -rf "/etc/netns/$tag-$space"
    done
}

case $command in
    up) up || { down; exit 1; } ;;
    down) down ;;
    switch) route r2 198.19.4.0/24 198.19.5.2 replace ;;
    reset)
        route r2 198.19.4.0/24 198.19.3.2 replace
        limit
        ;;
    *) echo "usage: pathhosts.sh up|down|switch|reset TAG" >&2; exit 2 ;;
esac
