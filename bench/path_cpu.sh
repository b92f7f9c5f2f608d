#!/bin/bash
# CPU per hop probe of tarvelin-probe --path beside mtr --report on the same routed path in the same run:
# the path of tools/pathhosts.sh (three routers, one silent, one rate-limited, the target at hop 4), made
# for this run and removed after it, so no probe leaves the machine. The two programs run one after the
# other from the prober namespace, over the datagram socket (ping_group_range open), as root; each probes
# once a second. CPU is user + system from GNU time (mtr's includes its mtr-packet helper); probes are the
# summed "sent" of tarvelin-probe's summary and the summed Snt column of mtr's report. Needs root, mtr
# (Debian: mtr-tiny) and GNU time.
#   bench/path_cpu.sh [BUILD_DIR]    (default build/bench; an optimised build of tarvelin-probe)
# TARVELIN_BENCH_SECONDS sets the seconds (ticks, mtr cycles) per program (default 30).
set -euo pipefail

build=${1:-build/bench}
prober=$build/tarvelin-probe
here=$(cd "$(dirname "$0")/.." && pwd)
[[ -x $prober ]] || { echo "path_cpu: $prober not built" >&2; exit 1; }
command -v mtr >/dev/null || { echo "path_cpu: mtr not installed (apt-get install mtr-tiny)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "path_cpu: GNU time not installed (apt-get install time)" >&2; exit 1; }
seconds=${TARVELIN_BENCH_SECONDS:-30}
tag=pb$$
work=$(mktemp -d)
cleanup() {
    "$here/tools/pathhosts.sh" down "$tag" || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
"$here/tools/pathhosts.sh" up "$tag"
space=$tag-p
target=198.19.4.2

cpu_of() { tail -n 1 "$1" | awk '{ print $1 + $2 }'; }

ip netns exec "$space" /usr/bin/time -f "%U %S" -o "$work/prober.time" \
    "$prober" --path "$target" --count "$seconds" >/dev/null 2>"$work/prober.err"
prober_probes=$(awk '/^hop / { for (i = 1; i <= NF; ++i) if ($(i) ~ /^sent,?$/) s += $(i - 1) } END { print s }' \
    "$work/prober.err")
prober_cpu=$(cpu_of "$work/prober.time")

ip netns exec "$space" /usr/bin/time -f "%U %S" -o "$work/mtr.time" \
    mtr --report --no-dns -c "$seconds" -i 1 "$target" >"$work/mtr.out"
mtr_probes=$(awk '/\|--/ { s += $4 } END { print s }' "$work/mtr.out")
mtr_cpu=$(cpu_of "$work/mtr.time")

echo "== $seconds s on a path of 4 hops (hop 2 silent, hop 3 rate-limited), datagram socket"
sed 's/^/   /' "$work/prober.err"
sed 's/^/   /' "$work/mtr.out"
awk -v pc="$prober_cpu" -v pp="$prober_probes" -v mc="$mtr_cpu" -v mp="$mtr_probes" 'BEGIN {
    printf "tarvelin-probe --path: %.3f s CPU, %d probes, %.1f us CPU per hop probe\n", pc, pp, pc * 1e6 / pp
    printf "mtr --report:          %.3f s CPU, %d probes, %.1f us CPU per hop probe\n", mc, mp, mc * 1e6 / mp
}'
