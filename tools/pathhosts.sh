#!/bin/bash
# A routed path for the path prober, all inside network namespaces this script makes: a prober, three
# routers in a chain and a target, plus a fourth router the route can be switched to. The prefixes
# 198.19.1.0/24 to 198.19.6.0/24 exist only in there. Needs root.
#
#   pathhosts.sh up TAG          make the path (TAG prefixes every namespace name)
#   pathhosts.sh down TAG        remove everything "up" made
#   pathhosts.sh switch TAG      route r2's traffic for the target through r4 instead of r3
#   pathhosts.sh reset TAG       back through r3, and r3's limit with its burst whole again
#
#   TAG-p   198.19.1.2                      the prober; ping_group_range open to every group (datagram
#                                           sockets); TAG-praw beside it has it closed (raw sockets)
#   TAG-r1  198.19.1.1  198.19.2.1          answers with time-exceeded (hop 1)
#   TAG-r2  198.19.2.2  198.19.3.1  198.19.5.1   never sends time-exceeded: nft drops it (hop 2, silent)
#   TAG-r3  198.19.3.2  198.19.4.1          sends time-exceeded at most once a minute after a burst of two:
#                                           nft limit (hop 3, rate-limited)
#   TAG-r4  198.19.5.2  198.19.6.1          the other way to the target, after "switch" (hop 3 then)
#   TAG-t   198.19.4.2  198.19.6.2          the target (hop 4), answered by the kernel's echo
# Names (in /etc/netns/TAG-p/hosts and TAG-praw/hosts): r1.path.test, r3.path.test, r4.path.test and
# target.path.test; r2 has none.
# The prober's link to r1 is shaped (tbf, 10 Mbit/s) so that a queue, not a fixed delay, is on the path.
# The kernel's own ICMP rate limit is off in every router, so the nft rules alone decide who is quiet.
set -euo pipefail

command=${1:-}
tag=${2:-}
[[ $tag =~ ^[A-Za-z0-9_-]{1,12}$ ]] || { echo "pathhosts: bad tag '$tag'" >&2; exit 2; }

spaces=(p praw r1 r2 r3 r4 t)

# link A ADDRESS_A B ADDRESS_B: a veth pair between namespaces A and B, each end with its /24 address.
link() {
    local a=$tag-$1 b=$tag-$3
    ip -n "$a" link add "to-$3" type veth peer name "to-$1" netns "$b"
    ip -n "$a" addr add "$2/24" dev "to-$3"
    ip -n "$b" addr add "$4/24" dev "to-$1"
    ip -n "$a" link set "to-$3" up
    ip -n "$b" link set "to-$1" up
}

up() {
    local space
    for space in "${spaces[@]}"; do
        ip netns add "$tag-$space"
        ip -n "$tag-$space" link set lo up
    done
    link p 198.19.1.2 r1 198.19.1.1
    link r1 198.19.2.1 r2 198.19.2.2
    link r2 198.19.3.1 r3 198.19.3.2
    link r3 198.19.4.1 t 198.19.4.2
    link r2 198.19.5.1 r4 198.19.5.2
    link r4 198.19.6.1 t 198.19.6.2
    # The raw-socket prober shares r1's side of the prober link through a bridge-less second pair.
    ip -n "$tag-r1" link add to-praw type veth peer name to-r1 netns "$tag-praw"
    ip -n "$tag-r1" addr add 198.19.7.1/24 dev to-praw
    ip -n "$tag-praw" addr add 198.19.7.2/24 dev to-r1
    ip -n "$tag-r1" link set to-praw up
    ip -n "$tag-praw" link set to-r1 up

    ip netns exec "$tag-p" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    ip netns exec "$tag-praw" sysctl -qw net.ipv4.ping_group_range="1 0"
    for space in r1 r2 r3 r4 t; do
        ip netns exec "$tag-$space" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
    done
    ip -n "$tag-p" route add default via 198.19.1.1
    ip -n "$tag-praw" route add default via 198.19.7.1
    ip -n "$tag-r1" route add default via 198.19.2.2
    ip -n "$tag-r2" route add 198.19.1.0/24 via 198.19.2.1
    ip -n "$tag-r2" route add 198.19.7.0/24 via 198.19.2.1
    ip -n "$tag-r2" route add 198.19.4.0/24 via 198.19.3.2
    ip -n "$tag-r2" route add 198.19.6.0/24 via 198.19.5.2
    ip -n "$tag-r3" route add default via 198.19.3.1
    ip -n "$tag-r4" route add default via 198.19.5.1
    ip -n "$tag-r4" route add 198.19.4.0/24 via 198.19.6.2
    ip -n "$tag-t" route add default via 198.19.4.1
    # What `ip netns exec` shows as /etc/hosts and /etc/resolv.conf: names for the hops, and a resolver
    # where nothing answers, so no lookup goes anywhere.
    for space in p praw; do
        mkdir -p "/etc/netns/$tag-$space"
        printf '198.19.1.1 r1.path.test\n198.19.7.1 r1.path.test\n198.19.3.2 r3.path.test\n198.19.5.2 r4.path.test\n198.19.4.2 target.path.test\n' >"/etc/netns/$tag-$space/hosts"
        printf 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n' >"/etc/netns/$tag-$space/resolv.conf"
    done
    tc -n "$tag-p" qdisc add dev to-r1 root tbf rate 10mbit burst 32kbit latency 50ms

    ip netns exec "$tag-r2" nft -f - <<'EOF'
table ip quiet {
    chain out { type filter hook output priority 0; icmp type time-exceeded drop; }
}
EOF
    limit
}

# r3's limit, with a full burst: the first two reports pass, then one a minute.
limit() {
    ip netns exec "$tag-r3" nft delete table ip limited 2>/dev/null || true
    ip netns exec "$tag-r3" nft -f - <<'EOF'
table ip limited {
    chain out {
        type filter hook output priority 0;
        icmp type time-exceeded limit rate over 1/minute burst 2 packets drop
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
    switch) ip -n "$tag-r2" route replace 198.19.4.0/24 via 198.19.5.2 ;;
    reset)
        ip -n "$tag-r2" route replace 198.19.4.0/24 via 198.19.3.2
        limit
        ;;
    *) echo "usage: pathhosts.sh up|down|switch|reset TAG" >&2; exit 2 ;;
esac
