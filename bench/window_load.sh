#!/bin/bash
# The whole window's cost as a user starts it: the real tarvelin binary, copied into a folder of its own with
# a config.ini of N targets beside it (the portable settings file), run offscreen, beside fping -l -q -p 1000
# -i 0 -t 1000 on the same addresses in the same run. Each program runs alone in a network namespace made
# for it, so the namespace's ICMP counter (OutEchos in /proc/net/snmp) counts exactly its echo requests, and
# its CPU (all threads; the window's from each thread's schedstat, fping's from time(1)) is divided by them.
# Needs root.
#   bench/window_load.sh [BUILD_DIR] [CASE...]   (default build/bench; cases: 10 1000 half 10000 xvfb exit)
#   10, 1000   that many answering loopback targets
#   half       1,000 targets, half of them addresses nobody answers (10.77.x.y, routed inside the
#              namespace to a link into a second namespace that has no address and drops them)
#   10000      also: seconds from start to the first echo request, and requests sent against those due
#   xvfb       10 and 1,000 answering targets under Xvfb, the window shown with its grid, as a user sees it
#   exit       1,000 targets under Xvfb: seconds from Esc (xdotool) to the end of the process; exit10000 the
#              same with 10,000
# TARVELIN_BENCH_SECONDS sets the seconds each program runs (default 20; the window's run is counted from its
# first request). The ratio after the first request leaves the start out.
set -euo pipefail

build=${1:-build/bench}
shift || true
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(10 1000 half 10000 xvfb exit)
app=$(realpath "$build/tarvelin")
[[ -x $app ]] || { echo "window_load: $app not built" >&2; exit 1; }
command -v fping >/dev/null || { echo "window_load: fping not installed" >&2; exit 1; }
seconds=${TARVELIN_BENCH_SECONDS:-20}

work=$(mktemp -d /tmp/window_load.XXXXXX)
spaces=()
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for space in "${spaces[@]}"; do ip netns del "$space" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A namespace with loopback up and, for silent addresses, 10.77.0.0/16 on a link without ARP into a second
# namespace that has no address: the requests leave and are dropped there, and nothing ever answers.
space_of() { echo "tvwindowbench-$$-$1"; }
make_space() {
    local space
    space=$(space_of "$1")
    ip netns add "$space"
    ip netns add "$space-sink"
    ip -n "$space" link set lo up
    ip -n "$space" link add silent0 type veth peer name sink0 netns "$space-sink"
    ip -n "$space" addr add 10.77.255.254/16 dev silent0
    ip -n "$space" link set silent0 arp off up
    ip -n "$space-sink" link set sink0 up
    ip netns exec "$space" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
}

# Echo requests the namespace has sent, by the column's name in /proc/net/snmp.
out_echos() {
    ip netns exec "$1" awk '/^Icmp:/ && ++n == 1 { for (i = 2; i <= NF; ++i) if ($i == "OutEchos") c = i }
        /^Icmp:/ && n == 2 { print $c }' /proc/net/snmp
}
# CPU seconds of every thread of the process, to the nanosecond (the first field of each thread's schedstat:
# time on a CPU), where the /proc/PID/stat counters come in ticks of 10 ms, too coarse for 10 targets.
cpu_seconds() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.6f", s / 1e9 }'; }

# addresses COUNT SILENT: one a line, the last SILENT of them unanswered.
addresses() {
    local count=$1 silent=$2 i
    for ((i = 0; i < count - silent; ++i)); do echo "127.0.$((1 + i / 250)).$((1 + i % 250))"; done
    for ((i = 0; i < silent; ++i)); do echo "10.77.$((1 + i / 250)).$((1 + i % 250))"; done
}

write_config() {
    local file=$1 k=0 address
    {
        printf '[Internet_Check_Settings_And_URL]\r\nLeft=100\r\nTop=60\r\nWidth=900\r\nHeight=600\r\n'
        while read -r address; do
            k=$((k + 1))
            printf 'Item_%d=t%d||%s\r\nItem_Width_%d=66\r\n' "$k" "$k" "$address" "$k"
        done < "$2"
        printf 'Item_Number=%d\r\n' "$k"
    } > "$file"
}

# How the window is shown: offscreen, or on the X server of start_xvfb.
window_env=(QT_QPA_PLATFORM=offscreen)

# Runs the window for the case's seconds after its first request; prints "cpu_seconds requests
# first_request_seconds steady_cpu_seconds steady_requests", the steady figures counted from the first request.
run_window() {
    local space=$1 folder=$2 before start pid first=-1 now cpu sent cpu_first=0 sent_first=0
    before=$(out_echos "$space")
    start=$(date +%s.%N)
    env "${window_env[@]}" ip netns exec "$space" "$folder/tarvelin" > "$folder/out.txt" 2>&1 &
    pid=$!
    pids+=("$pid")
    local end
    end=$(awk -v s="$start" -v d="$seconds" 'BEGIN { printf "%.3f", s + d }')
    while now=$(date +%s.%N); awk -v n="$now" -v e="$end" 'BEGIN { exit !(n < e) }'; do
        if [[ $first == -1 && $(out_echos "$space") -gt $before ]]; then
            cpu_first=$(cpu_seconds "$pid")
            sent_first=$(($(out_echos "$space") - before))
            first=$(awk -v n="$now" -v s="$start" 'BEGIN { printf "%.2f", n - s }')
            # A slow start gets its full run after its first request.
            end=$(awk -v n="$now" -v d="$seconds" 'BEGIN { printf "%.3f", n + d }')
        fi
        sleep 0.05
    done
    cpu=$(cpu_seconds "$pid")
    sent=$(($(out_echos "$space") - before))
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$cpu $sent $first $(awk -v c="$cpu" -v f="$cpu_first" 'BEGIN { printf "%.6f", c - f }')" \
        "$((sent - sent_first))"
}

run_fping() {
    local space=$1 list=$2 before
    before=$(out_echos "$space")
    ip netns exec "$space" /usr/bin/time -f "%U %S" -o "$work/fping.time" \
        timeout -s INT "$seconds" fping -l -q -p 1000 -i 0 -t 1000 -f "$list" > /dev/null 2>&1 || true
    echo "$(tail -n 1 "$work/fping.time" | awk '{ printf "%.3f", $1 + $2 }') $(($(out_echos "$space") - before))"
}

load_case() {
    local name=$1 count=$2 silent=$3 space folder window fping_result
    space=$(space_of "$name")
    spaces+=("$space" "$space-sink")
    make_space "$name"
    folder=$work/$name
    mkdir -p "$folder"
    cp "$app" "$folder/tarvelin"
    addresses "$count" "$silent" > "$folder/targets.txt"
    write_config "$folder/config.ini" "$folder/targets.txt"
    read -r wcpu wsent wfirst scpu ssent <<< "$(run_window "$space" "$folder")"
    read -r fcpu fsent <<< "$(run_fping "$space" "$folder/targets.txt")"
    awk -v name="$name" -v n="$count" -v q="$silent" -v s="$seconds" -v wc="$wcpu" -v ws="$wsent" -v wf="$wfirst" \
        -v sc="$scpu" -v ss="$ssent" -v fc="$fcpu" -v fs="$fsent" 'BEGIN {
        printf "== %s: %d targets (%d silent), %d s each after the first request\n", name, n, q, s
        printf "tarvelin: first request after %s s, %d requests (%d due), %.3f s CPU, %.2f us CPU per request, %.2f ms CPU per tick\n",
            wf, ws, n * s, wc, (ws ? wc * 1e6 / ws : 0), wc * 1e3 / s
        printf "tarvelin after its first request: %d requests, %.3f s CPU, %.2f us CPU per request, %.2f ms CPU per tick\n",
            ss, sc, (ss ? sc * 1e6 / ss : 0), sc * 1e3 / s
        printf "fping:    %d requests, %.3f s CPU, %.2f us CPU per request\n", fs, fc, (fs ? fc * 1e6 / fs : 0)
        if (ws && fs && fc > 0) printf "ratio tarvelin / fping: %.2f whole run, %.2f after the first request\n",
            (wc / ws) / (fc / fs), (ss ? (sc / ss) / (fc / fs) : 0)
    }'
}

# An X server for the cases that show the window, without a window manager; sets window_env to it.
start_xvfb() {
    command -v Xvfb >/dev/null || { echo "window_load: $1 needs Xvfb" >&2; return 1; }
    local display=:$((90 + $$ % 100))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    sleep 1
    window_env=(DISPLAY="$display" QT_QPA_PLATFORM=xcb)
}

# Esc under Xvfb after the run: the time until the process has ended (the history flushed).
exit_case() {
    command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "window_load: exit needs Xvfb and xdotool" >&2; return; }
    local count=${1:-1000} space folder display=:$((90 + $$ % 100)) xpid pid sent window t0 t1
    space=$(space_of "exit$count")
    spaces+=("$space" "$space-sink")
    make_space "exit$count"
    folder=$work/exit$count
    mkdir -p "$folder"
    cp "$app" "$folder/tarvelin"
    addresses "$count" 0 > "$folder/targets.txt"
    write_config "$folder/config.ini" "$folder/targets.txt"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
    xpid=$!
    pids+=("$xpid")
    sleep 1
    DISPLAY=$display QT_QPA_PLATFORM=xcb ip netns exec "$space" "$folder/tarvelin" > "$folder/out.txt" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep "$seconds"
    window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" --name Tarvelin | head -n 1)
    # No window manager runs: xdotool hands the window the keyboard itself.
    DISPLAY=$display xdotool windowfocus --sync "$window"
    t0=$(date +%s.%N)
    DISPLAY=$display xdotool key Escape
    while kill -0 "$pid" 2>/dev/null && [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) != Z ]]; do
        sleep 0.01
    done
    t1=$(date +%s.%N)
    wait "$pid" 2>/dev/null || true
    kill "$xpid" 2>/dev/null || true
    awk -v a="$t0" -v b="$t1" -v n="$count" -v s="$seconds" \
        'BEGIN { printf "== exit: %d targets after %d s: %.3f s from Esc to the end of the process\n", n, s, b - a }'
}

for name in "${cases[@]}"; do
    case $name in
        10 | 1000 | 10000) load_case "$name" "$name" 0 ;;
        half) load_case half 1000 500 ;;
        xvfb)
            start_xvfb xvfb || continue
            load_case xvfb-10 10 0
            load_case xvfb-1000 1000 0
            kill "$xvfb_pid" 2>/dev/null || true
            wait "$xvfb_pid" 2>/dev/null || true
            window_env=(QT_QPA_PLATFORM=offscreen)
            ;;
        exit) exit_case ;;
        exit10000) exit_case 10000 ;;
        *) echo "window_load: unknown case $name" >&2 ;;
    esac
done
