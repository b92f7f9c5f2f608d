#!/bin/bash
# The probe engine at scale beside fping, in the namespaces of tools/testhosts.sh (no probe leaves them):
# 1,000 targets of the 40 ms host (the first and the last target against the known delay), 500 and 1,000
# targets of the host behind the link shaped to 1 and then 5 Mbit/s (the spread of the targets' medians),
# and 3,000 names against a resolver that never answers (queries a second). Needs root and fping.
#   bench/probe_scale.sh [BUILD_DIR]   (configured with -DTARVELIN_BUILD_BENCH=ON; default build/bench)
# TARVELIN_SCALE_TICKS sets the ticks per run (default 20), TARVELIN_SCALE_SECONDS the resolver's run (60).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/bench}
bench=$(realpath "$build/bench/probe_scale_bench")
[[ -x $bench ]] || { echo "probe_scale: $bench not built" >&2; exit 1; }
command -v fping >/dev/null || { echo "probe_scale: fping not installed" >&2; exit 1; }
if [[ -z ${TARVELIN_RESPONDER:-} && -x $build/tools/echo_responder ]]; then
    export TARVELIN_RESPONDER=$(realpath "$build/tools/echo_responder")
fi
tag=tvs$$
trap '"$here/tools/testhosts.sh" down "$tag"' EXIT INT TERM
"$here/tools/testhosts.sh" up "$tag"
# run FILTER NAME=VALUE...: one benchmark with those settings, in the probing namespace.
run() {
    local filter=$1
    shift
    ip netns exec "$tag-client" env "$@" "$bench" --benchmark_counters_tabular=true --benchmark_filter="$filter"
}

echo "== 1,000 targets of the host that answers after 40 ms"
run TargetsOfOneHost TARVELIN_SCALE_HOST=198.18.0.20 TARVELIN_SCALE_DELAY_MS=40 TARVELIN_SCALE_TARGETS=1000
for rate in 1 5; do
    tc -n "$tag-client" qdisc change dev shaped root tbf rate "${rate}mbit" burst 1600 latency 50ms
    for targets in 500 1000; do
        echo "== $targets targets behind a ${rate} Mbit/s link (tbf, 50 ms queue)"
        run TargetsOfOneHost TARVELIN_SCALE_HOST=198.18.3.10 TARVELIN_SCALE_DELAY_MS=0 \
            TARVELIN_SCALE_TARGETS=$targets
    done
done
echo "== 3,000 names, the resolver never answers"
run DeadResolver TARVELIN_SCALE_NAMES=3000
