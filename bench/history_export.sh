#!/bin/bash
# tarvelin-probe --history at 1,000 targets: wall time and peak memory (GNU time's maximum resident set)
# of exporting one hour and one whole day of the same file as CSV, to show that memory does not grow with
# the range. The day file is the one history_export_bench makes (run it first).
#   bench/history_export.sh [BUILD_DIR]    (default build/bench; an optimised build)
set -euo pipefail

build=${1:-build/bench}
prober=$build/tarvelin-probe
file=${TMPDIR:-/tmp}/tarvelin-history-export-bench/day-1000.sqlite3
[[ -x $prober ]] || { echo "history_export: $prober not built" >&2; exit 1; }
[[ -f $file ]] || { echo "history_export: $file missing: run $build/bench/history_export_bench first" >&2; exit 1; }

out=$(mktemp /tmp/history_export.XXXXXX)
trap 'rm -f "$out" "$out.time"' EXIT

# 2026-12-10T00:00:00Z to the next day, as the bench's file holds it.
for range in "2026-12-10T23:00:00Z 2026-12-11T00:00:00Z hour" "2026-12-10T00:00:00Z 2026-12-11T00:00:00Z day"; do
    read -r from to name <<<"$range"
    /usr/bin/time -f '%e %M' -o "$out.time" "$prober" --history "$file" --from "$from" --to "$to" --format csv >"$out"
    read -r seconds kilobytes <"$out.time"
    printf '%-5s %8s s  peak %7s KiB  %6s MiB of CSV, %s lines\n' "$name" "$seconds" "$kilobytes" \
        "$(($(stat -c %s "$out") / 1048576))" "$(wc -l <"$out")"
done
