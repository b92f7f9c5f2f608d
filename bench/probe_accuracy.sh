#!/bin/bash
# Accuracy of the echo probe's round trips beside fping's, against the 40 ms host of tools/testhosts.sh: the
# hosts live in network namespaces of their own, so no probe leaves the machine. Needs root and fping.
#   bench/probe_accuracy.sh [BUILD_DIR [BENCHMARK OPTIONS...]]
#                     (BUILD_DIR configured with -DTARVELIN_BUILD_BENCH=ON; default build/bench, as
#                     ./build.sh bench makes it)
# TARVELIN_ACCURACY_PROBES sets the number of probe pairs (default 100; AgainstTheHold's fping and ping
# probes, default 1,000). The benchmark AgainstTheHold reads the responder's kernel-stamped holds from its
# output and sets each beside the engine's round trip of that very request (about ten minutes at its
# defaults: --benchmark_filter=AgainstTheHold runs it alone); TARVELIN_ACCURACY_BUSY=1 keeps both cores
# busy with two shell loops the whole time.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/bench}
shift || true
bench=$build/bench/probe_accuracy_bench
[[ -x $bench ]] || { echo "probe_accuracy: $bench not built" >&2; exit 1; }
command -v fping >/dev/null || { echo "probe_accuracy: fping not installed" >&2; exit 1; }
# The benchmark tree is built without tests, so without the responder: testhosts.sh then takes the one of
# any other tree under build/.
if [[ -z ${TARVELIN_RESPONDER:-} && -x $build/tools/echo_responder ]]; then
    export TARVELIN_RESPONDER=$(realpath "$build/tools/echo_responder")
fi

tag=tva$$
export TARVELIN_ACCURACY_HOLDS=/run/tarvelin-testhosts/$tag/responder.out
loaders=()
trap 'for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
if [[ ${TARVELIN_ACCURACY_BUSY:-0} == 1 ]]; then
    for _ in 1 2; do
        (while :; do :; done) &
        loaders+=($!)
    done
fi
"$here/tools/testhosts.sh" run "$tag" -- "$(realpath "$bench")" --benchmark_counters_tabular=true "$@"
