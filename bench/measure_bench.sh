#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "aurelix --measure FILE" against "sox FILE -n" (sox decoding the same file and throwing the sound
# away), alternated in the same run, on a 60 s, 48 kHz, 16-bit stereo WAV of a pass-by made by
# bench/sound_file_bench. Prints the medians and their ratio; then, for where the time goes, the
# program's start-up alone (the measurement of a file that is not there), the parts of a measurement timed in one process
# (reading, finding the pass, cutting its stretch into blocks, the pass-by analysis), and sox doing
# what the reading does (decoding and mixing to mono; the file's rate is kept).
# Usage: bench/measure_bench.sh [BUILD_DIR [RUNS]]   (defaults: build 9)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-9}
program=$build/app/aurelix
helper=$build/bench/sound_file_bench
timer=$build/bench/run_time
for f in "$program" "$helper" "$timer"; do
    [ -x "$f" ] || { echo "measure_bench: $f is missing; build the project with its bench first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "measure_bench: sox is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/aurelix-measure-XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/vorbeifahrt.wav
"$helper" write "$file"

# Microseconds one command takes, its output thrown away: from its start to its end, timed by a
# small program that starts it directly (a shell's fork and a clock in a subprocess would add more
# than sox itself takes, the same to both).
elapsed() {
    "$timer" "$@" | awk '{printf "%d\n", $1 * 1000}'
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ms() { awk -v us="$1" 'BEGIN {printf "%.1f ms", us / 1000}'; }

echo "file: 60 s, 48000 Hz, 16 bit, stereo, $(stat -c %s "$file") bytes; $("$program" --measure "$file")"
# Once each first, so that both read the file from the page cache.
elapsed sox "$file" -n >/dev/null
elapsed "$program" --measure "$file" >/dev/null
: >"$work/sox" && : >"$work/measure" && : >"$work/start" && : >"$work/soxread"
for _ in $(seq "$runs"); do
    elapsed sox "$file" -n >>"$work/sox"
    elapsed "$program" --measure "$file" >>"$work/measure"
    elapsed "$program" --measure "$work/fehlt.wav" >>"$work/start" || true
    elapsed sox "$file" -c 1 -n >>"$work/soxread"
done
sox_us=$(median <"$work/sox")
measure_us=$(median <"$work/measure")
start_us=$(median <"$work/start")
soxread_us=$(median <"$work/soxread")
echo "sox FILE -n:              median of $runs $(ms "$sox_us")"
echo "aurelix --measure FILE:   median of $runs $(ms "$measure_us")"
awk -v a="$measure_us" -v b="$sox_us" 'BEGIN {printf "ratio: %.1f (goal: at most 6)\n", a / b}'
echo "where it goes:"
echo "  start-up alone (aurelix --measure of a file that is not there): median of $runs $(ms "$start_us")"
echo "  $("$helper" parts "$file" 1 | sed 's/median of 1/first run/')"
echo "  for the reading: sox decoding and mixing to mono as the reader does (sox FILE -c 1 -n): median of $runs $(ms "$soxread_us")"
echo "  $("$helper" parts "$file" "$runs")"
