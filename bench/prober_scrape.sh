#!/bin/bash
# The metrics port under hostile and slow clients: tarvelin-probe at 10,000 loopback targets with --listen,
# in a network namespace of its own with only loopback up (every probe and every client stays on
# 127.0.0.0/8), measured from outside by prober_scrape_load_bench: resident memory while 64 clients request
# /metrics and never read, and /-/healthy while 64 clients trickle their headers. Needs root.
#   bench/prober_scrape.sh [BUILD_DIR]    (configured with -DTARVELIN_BUILD_BENCH=ON; default build/bench)
# TARVELIN_PROBER measures another tarvelin-probe (an older build, say) with the same harness;
# TARVELIN_BENCH_TARGETS sets the number of targets.
set -euo pipefail

build=${1:-build/bench}
prober=${TARVELIN_PROBER:-$build/tarvelin-probe}
harness=$build/bench/prober_scrape_load_bench
[[ -x $prober ]] || { echo "prober_scrape: $prober not built" >&2; exit 1; }
[[ -x $harness ]] || { echo "prober_scrape: $harness not built" >&2; exit 1; }
count=${TARVELIN_BENCH_TARGETS:-10000}

work=$(mktemp -d /tmp/prober_scrape.XXXXXX)
space=tvscrape-$$
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    ip netns del "$space" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$space"
ip -n "$space" link set lo up
for ((i = 0; i < count; ++i)); do echo "Target $i||127.0.$((1 + i / 250)).$((1 + i % 250))"; done > "$work/targets.txt"

ip netns exec "$space" "$prober" --listen 127.0.0.1:0 -f "$work/targets.txt" > /dev/null 2> "$work/prober.err" &
pid=$!
port=
for ((tries = 0; tries < 600; ++tries)); do
    port=$(sed -n 's/.*serving metrics on port \([0-9]*\)$/\1/p' "$work/prober.err")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "prober_scrape: the prober did not start: $(cat "$work/prober.err")" >&2; exit 1; }
echo "== $prober, $count targets, metrics on port $port"
ip netns exec "$space" "$harness" "$port" "$pid"
