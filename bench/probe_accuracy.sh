#!/bin/bash
# Accuracy of the echo probe's round trips beside fping's, against the 40 ms host of tools/testhosts.sh: the
# hosts live in network namespaces of their own, so no probe leaves the machine. Needs root and fping.
#   bench/probe_accuracy.sh [BUILD_DIR [BENCHMARK OPTIONS...]]
#                     (BUILD_DIR configured with -DTARVELIN_BUILD_BENCH=ON; default build/bench, as
#                     ./build.sh bench makes it)
# TARVELIN_ACCURACY_PROBES sets the number of probe pairs (default 100).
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

"$here/tools/testhosts.sh" run "tva$$" -- "$(realpath "$bench")" --benchmark_counters_tabular=true "$@"
