#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the live program costs against references measured in the same run, on Xvfb with the private
# test sound server fed a 1000 Hz tone:
#   CPU      the program capturing ("Run" clicked) against parec reading the same default source
#            at the same time, over the same seconds;
#   start-up time from start to the mapped window, median of alternated starts, against a bare
#            Qt Widgets window of the same size (bench/bare_window);
#   memory   RSS after the same capture time, against the bare window with a QAudioSource open.
# Prints each figure, the reference and the ratio; then the start-up and memory of the bare window
# with one line of text, against the same references.
# Usage: bench/live_cost.sh [BUILD_DIR [SECONDS [STARTS]]]   (defaults: build 30 7)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
seconds=${2:-30}
starts=${3:-7}
program=$build/app/aurelix
bare=$build/bench/bare_window
maptime=$build/bench/map_time
feeder=$build/tests/infra/aurelix_feeder
for f in "$program" "$bare" "$maptime" "$feeder"; do
    [ -x "$f" ] || { echo "live_cost: $f is missing; build the project with its bench first" >&2; exit 1; }
done

snd=$(mktemp -d /tmp/aurelix-cost-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    bash "$here/tests/infra/stop-sound-server.sh" "$snd" >/dev/null 2>&1 || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

# Sound server, tone and X server.
bash "$here/tests/infra/start-sound-server.sh" "$snd" >/dev/null
# shellcheck disable=SC1091
. "$snd/env.sh"
"$feeder" --fifo "$AURELIX_SOUND_FIFO" tone 1000 100 &
pids+=($!)
# Xvfb picks a free display itself and writes its number once it accepts clients; another X
# server starting at the same moment can take that display, so it is checked and tried again.
# -noreset: the server does not reset when its last client leaves, which would refuse the next.
display=
for _ in 1 2 3 4 5; do
    : >"$snd/display"
    Xvfb -displayfd 1 -noreset -screen 0 1024x768x24 -nolisten tcp >"$snd/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$snd/display" ] && break; sleep 0.1; done
    sleep 0.2
    if kill -0 "$xvfb" 2>/dev/null && [ -s "$snd/display" ] && xdpyinfo -display ":$(head -n 1 "$snd/display")" >/dev/null 2>&1; then
        display=:$(head -n 1 "$snd/display")
        break
    fi
    kill "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || { echo "live_cost: Xvfb did not start" >&2; exit 1; }
export DISPLAY=$display QT_QPA_PLATFORM=xcb

# CPU seconds (user + system) a process has used so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# Start-up: alternated, so that all see the same machine; the bare window with one line of text
# shows what the first text alone costs a window.
prog_times=() bare_times=() text_times=()
for _ in $(seq "$starts"); do
    out=$("$maptime" "$program"); prog_times+=("$(sed -n 1p <<<"$out")"); stop "$(sed -n 2p <<<"$out")"
    out=$("$maptime" "$bare"); bare_times+=("$(sed -n 1p <<<"$out")"); stop "$(sed -n 2p <<<"$out")"
    out=$("$maptime" "$bare" --text); text_times+=("$(sed -n 1p <<<"$out")"); stop "$(sed -n 2p <<<"$out")"
done
prog_start=$(printf '%s\n' "${prog_times[@]}" | median)
bare_start=$(printf '%s\n' "${bare_times[@]}" | median)
text_start=$(printf '%s\n' "${text_times[@]}" | median)

# Capture: the program clicked to "Run", parec on the same source, the bare window with its source.
out=$("$maptime" "$program"); app=$(sed -n 2p <<<"$out"); pids+=("$app")
win=$(xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + 32)) $((Y + 20)) click 1   # "Run"
parec --format=u8 --rate=44100 --channels=1 >/dev/null &
parec=$!; pids+=("$parec")
out=$("$maptime" "$bare" --audio); reference=$(sed -n 2p <<<"$out"); pids+=("$reference")
out=$("$maptime" "$bare" --audio --text); texted=$(sed -n 2p <<<"$out"); pids+=("$texted")
sleep 2
a0=$(cpu "$app"); p0=$(cpu "$parec")
sleep "$seconds"
a1=$(cpu "$app"); p1=$(cpu "$parec")
app_cpu=$(awk -v a="$a0" -v b="$a1" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * (b - a) / s }')
parec_cpu=$(awk -v a="$p0" -v b="$p1" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * (b - a) / s }')
app_rss=$(rss "$app"); ref_rss=$(rss "$reference"); text_rss=$(rss "$texted")

printf '%-32s %-12s %-40s %-12s %s\n' "figure" "program" "reference in the same run" "" "ratio"
printf '%-32s %-12s %-40s %-12s %s\n' "CPU while capturing, ${seconds} s" "${app_cpu} %" "parec on the same source" "${parec_cpu} %" \
    "$(ratio "$app_cpu" "$parec_cpu")"
printf '%-32s %-12s %-40s %-12s %s\n' "start-up to mapped window" "${prog_start} s" "bare window, median of $starts" "${bare_start} s" \
    "$(ratio "$prog_start" "$bare_start")"
printf '%-32s %-12s %-40s %-12s %s\n' "RSS after ${seconds} s of capture" "${app_rss} MiB" "bare window with a QAudioSource" "${ref_rss} MiB" \
    "$(ratio "$app_rss" "$ref_rss")"
echo "what one line of text costs the bare window:"
printf '%-32s %-12s %-40s %-12s %s\n' "start-up to mapped window" "${text_start} s" "bare window, median of $starts" "${bare_start} s" \
    "$(ratio "$text_start" "$bare_start")"
printf '%-32s %-12s %-40s %-12s %s\n' "RSS after ${seconds} s of capture" "${text_rss} MiB" "bare window with a QAudioSource" "${ref_rss} MiB" \
    "$(ratio "$text_rss" "$ref_rss")"
