#!/bin/bash
# CPU per probe of tarvelin-probe at 1,000 loopback targets, beside fping on the same addresses in the same
# run (fping -l -q -p 1000 -i 0 -t 1000), once over a raw socket and once over the unprivileged datagram
# socket. Each run gets a network namespace of its own with only loopback up, so every probe stays on
# 127.0.0.0/8. Needs root. The two programs run one after the other, so neither reads the other's replies.
#   bench/prober_load.sh [BUILD_DIR]    (default build/bench; an optimised build of tarvelin-probe)
# TARVELIN_BENCH_SECONDS sets the seconds per program (default 20); TARVELIN_BENCH_TARGETS the targets (up to
# 100,000); TARVELIN_BENCH_KINDS the sockets ("raw datagram"); TARVELIN_BENCH_FPING=0 leaves fping out. Every
# probe of a loopback target is answered, so each one without a round trip is a false timeout.
set -euo pipefail

build=${1:-build/bench}
prober=$build/tarvelin-probe
[[ -x $prober ]] || { echo "prober_load: $prober not built" >&2; exit 1; }
command -v fping >/dev/null || { echo "prober_load: fping not installed" >&2; exit 1; }
seconds=${TARVELIN_BENCH_SECONDS:-20}
count=${TARVELIN_BENCH_TARGETS:-1000}
kinds=${TARVELIN_BENCH_KINDS:-raw datagram}
with_fping=${TARVELIN_BENCH_FPING:-1}

work=$(mktemp -d /tmp/prober_load.XXXXXX)
spaces=()
cleanup() {
    for space in "${spaces[@]}"; do ip netns del "$space" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

for ((i = 0; i < count; ++i)); do
    echo "127.$((i / 62500)).$((1 + i / 250 % 250)).$((1 + i % 250))"
done > "$work/targets.txt"

# CPU seconds (user + system) of a finished child, from GNU time's report.
# GNU time puts a line on a non-zero exit status (fping stopped by timeout) before the figures.
cpu_of() { tail -n 1 "$1" | awk '{ print $1 + $2 }'; }

for kind in $kinds; do
    space=tvproberbench-$$-$kind
    spaces+=("$space")
    ip netns add "$space"
    ip -n "$space" link set lo up
    range="1 0"
    [[ $kind == datagram ]] && range="0 2147483647"
    ip netns exec "$space" sysctl -qw net.ipv4.ping_group_range="$range"

    ip netns exec "$space" /usr/bin/time -f "%U %S %M" -o "$work/prober.time" \
        "$prober" --count "$seconds" -f "$work/targets.txt" > /dev/null 2> "$work/prober.err" &
    runner=$!
    # Threads of the prober half way through its run.
    sleep $((seconds / 2))
    threads=$(ps -o nlwp= -p "$(pgrep -P "$runner" -x tarvelin-probe)" 2>/dev/null | tr -d ' ' || echo "?")
    wait "$runner" || true
    probes=$((seconds * count))
    answered=$(grep -o '[0-9]* received' "$work/prober.err" | awk '{ s += $1 } END { print s + 0 }')
    prober_cpu=$(cpu_of "$work/prober.time")
    rss_kb=$(tail -n 1 "$work/prober.time" | awk '{ print $3 }')
    echo "== $kind socket: tarvelin-probe $count targets, $seconds ticks: $probes cells expected, $answered round" \
        "trips, $((probes - answered)) without (false timeouts on loopback), $threads threads, max RSS ${rss_kb} kB"
    if [[ $with_fping != 1 ]]; then
        awk -v pc="$prober_cpu" -v pp="$probes" 'BEGIN { printf "tarvelin-probe: %.3f s CPU, %.2f us CPU per probe\n", pc, pc * 1e6 / pp }'
        continue
    fi

    ip netns exec "$space" /usr/bin/time -f "%U %S" -o "$work/fping.time" \
        timeout -s INT "$seconds" fping -l -q -s -p 1000 -i 0 -t 1000 -f "$work/targets.txt" \
        > /dev/null 2> "$work/fping.err" || true
    fping_probes=$(awk '/ICMP Echos sent/ { print $1 }' "$work/fping.err")
    fping_cpu=$(cpu_of "$work/fping.time")

    awk -v kind="$kind" -v n="$count" -v s="$seconds" -v pc="$prober_cpu" -v pp="$probes" -v pa="$answered" \
        -v fc="$fping_cpu" -v fp="$fping_probes" 'BEGIN {
        printf "== %s socket, %d targets, %d s each\n", kind, n, s
        printf "tarvelin-probe: %d probes, %d answered, %.3f s CPU, %.2f us CPU per probe\n", pp, pa, pc, pc * 1e6 / pp
        printf "fping:          %d probes, %.3f s CPU, %.2f us CPU per probe\n", fp, fc, (fp ? fc * 1e6 / fp : 0)
        if (fp && fc > 0) printf "ratio tarvelin-probe / fping: %.2f\n", (pc / pp) / (fc / fp)
    }'
done
