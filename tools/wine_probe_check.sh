#!/bin/bash
# Runs the Windows probe engine under Wine, end to end, against loopback addresses only: the MinGW build's
# probe_rounds.exe and ping_host.exe inside a network namespace of its own that has nothing but lo, so no
# packet can leave the machine. Checks, each round:
#   127.0.0.1, 127.0.0.2        answer (a round trip)
#   tarvelin-wine-host          a name from the namespace's own /etc/hosts (127.0.0.7): answers
#   127.0.0.98                  rejected with ICMP host-unreachable by nft: unreachable 3/1 from 127.0.0.98
#   127.0.0.99                  an unreachable route, so the send itself fails: send-failed
#   no-such-host.invalid        name-not-found (the namespace's resolver points at a closed loopback port)
#   ::1                         a round trip, or not-permitted where the ICMPv6 service is missing (Wine 8)
# then, with the namespace ignoring echo requests, 127.0.0.1 times out and an engine destroyed with requests
# in flight ends cleanly; and ping_host.exe gets a reply.
#
#   tools/wine_probe_check.sh MINGW_BUILD_DIR
# Needs root (ip netns), Wine (Debian: wine64) and the MinGW build's tools:
#   cmake -S . -B build/mingw -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
#         -DTARVELIN_BUILD_APP=OFF -DBUILD_TESTING=OFF && cmake --build build/mingw --target probe_rounds ping_host
# Exits 0 when every check holds, 1 when one does not, 77 (skipped) when something it needs is missing.
set -u

build=${1:-}
skip() {
    echo "SKIP: $*"
    exit 77
}

[ -n "$build" ] || skip "no MinGW build named (configure with -DTARVELIN_MINGW_BUILD_DIR=<its folder>)"

[ "$(id -u)" = 0 ] || skip "needs root to make a network namespace"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || wine=$(command -v wine || true)
[ -n "$wine" ] || skip "Wine is not installed (Debian: apt-get install wine64)"
rounds_exe=$build/tools/probe_rounds.exe
ping_exe=$build/tools/ping_host.exe
{ [ -f "$rounds_exe" ] && [ -f "$ping_exe" ]; } || skip "no MinGW build of the tools in $build/tools (see the top of $0)"

started=$(date +%s.%N)
ns=tarvelin-wine-$$
prefix=$(mktemp -d /tmp/tarvelin-wine.XXXXXX)
cleanup() {
    WINEPREFIX=$prefix "${wine%64}server" -k 2>/dev/null || WINEPREFIX=$prefix wineserver -k 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns" "$prefix"
}
trap cleanup EXIT

# The namespace's own resolver files: ip netns exec mounts /etc/netns/NAME/* over /etc.
mkdir -p "/etc/netns/$ns"
printf '127.0.0.1 localhost\n::1 localhost\n127.0.0.7 tarvelin-wine-host\n' >"/etc/netns/$ns/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
ip netns add "$ns" || skip "could not make a network namespace"
ip netns exec "$ns" ip link set lo up
ip netns exec "$ns" ip route add unreachable 127.0.0.99/32 table local
rejecting=no
if command -v nft >/dev/null &&
    ip netns exec "$ns" nft -f - <<'EOF'; then
table ip tarvelin_wine {
    chain in {
        type filter hook input priority 0;
        ip daddr 127.0.0.98 icmp type echo-request reject with icmp type host-unreachable
    }
}
EOF
    rejecting=yes
else
    echo "note: nft is missing or failed; the host-unreachable case is left out"
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run() {
    timeout 120 ip netns exec "$ns" "$wine" "$@" 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}

failures=0
expect() {  # expect OUTPUT HOST PATTERN ROUNDS: every one of ROUNDS lines for HOST matches PATTERN
    local count
    count=$(grep -cE "^[0-9]+ $2 $3\$" <<<"$1")
    if [ "$count" -ne "$4" ]; then
        echo "FAIL: $2: $count of $4 rounds gave '$3'"
        failures=$((failures + 1))
    fi
}

rounds=3
hosts=(127.0.0.1 127.0.0.2 tarvelin-wine-host 127.0.0.99 no-such-host.invalid ::1)
[ $rejecting = yes ] && hosts+=(127.0.0.98)
echo "== probe_rounds.exe -n $rounds -t 1000 ${hosts[*]}"
output=$(run "$rounds_exe" -n $rounds -t 1000 "${hosts[@]}")
echo "$output"
expect "$output" 127.0.0.1 "rtt [0-9]+" $rounds
expect "$output" 127.0.0.2 "rtt [0-9]+" $rounds
expect "$output" tarvelin-wine-host "rtt [0-9]+" $rounds
expect "$output" 127.0.0.99 "send-failed" $rounds
expect "$output" no-such-host.invalid "name-not-found" $rounds
expect "$output" ::1 "(rtt [0-9]+|not-permitted)" $rounds
[ $rejecting = yes ] && expect "$output" 127.0.0.98 "unreachable 3/1 from 127.0.0.98" $rounds
grep -q "^rounds $rounds sent $((rounds * ${#hosts[@]})) answered $((rounds * ${#hosts[@]})) " <<<"$output" ||
    { echo "FAIL: not every request came back"; failures=$((failures + 1)); }

echo "== probe_rounds.exe -n 2 -t 500 127.0.0.1, the namespace ignoring echo requests"
ip netns exec "$ns" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
output=$(run "$rounds_exe" -n 2 -t 500 127.0.0.1)
echo "$output"
expect "$output" 127.0.0.1 "timeout" 2

echo "== probe_rounds.exe -a -n 1 -t 3000 127.0.0.1 localhost: the engine destroyed with requests in flight"
output=$(run "$rounds_exe" -a -n 1 -t 3000 127.0.0.1 localhost)
status=$?
ip netns exec "$ns" sysctl -qw net.ipv4.icmp_echo_ignore_all=0
echo "$output"
if [ $status -ne 0 ] || ! grep -qx abandoned <<<"$output"; then
    echo "FAIL: destroying the engine with requests in flight ended with status $status"
    failures=$((failures + 1))
fi

echo "== ping_host.exe -t 1000 127.0.0.1 127.0.0.3"
output=$(run "$ping_exe" -t 1000 127.0.0.1 127.0.0.3)
echo "$output"
for host in 127.0.0.1 127.0.0.3; do
    grep -qE "^$host [0-9]+\$" <<<"$output" || { echo "FAIL: ping_host got no reply from $host"; failures=$((failures + 1)); }
done

elapsed=$(echo "$(date +%s.%N) - $started" | bc 2>/dev/null || echo "?")
if [ $failures -ne 0 ]; then
    echo "wine probe check: $failures check(s) failed (${elapsed}s)"
    exit 1
fi
echo "wine probe check: all passed (${elapsed}s)"
