#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "aurelix --measure F1 … F8" (8 files in one call, measured side by side) against the same 8 files
# measured one call after another, alternated in the same run, both held to two cores (taskset -c
# 0,1). The files are 60 s, 48 kHz, 16-bit stereo WAVs of a pass-by made by bench/sound_file_bench,
# each its own copy. Prints the medians and their ratio (goal: at most 0.65).
# Usage: bench/batch_bench.sh [BUILD_DIR [RUNS]]   (defaults: build 5)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-5}
program=$build/app/aurelix
helper=$build/bench/sound_file_bench
timer=$build/bench/run_time
for f in "$program" "$helper" "$timer"; do
    [ -x "$f" ] || { echo "batch_bench: $f is missing; build the project with its bench first" >&2; exit 1; }
done
command -v taskset >/dev/null || { echo "batch_bench: taskset (util-linux) is missing" >&2; exit 1; }
[ "$(nproc --all)" -ge 2 ] || { echo "batch_bench: the machine has fewer than two cores" >&2; exit 1; }
cores=(taskset -c 0,1)

work=$(mktemp -d /tmp/aurelix-batch-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$helper" write "$work/vorbeifahrt-1.wav"
files=("$work/vorbeifahrt-1.wav")
for k in 2 3 4 5 6 7 8; do
    cp "$work/vorbeifahrt-1.wav" "$work/vorbeifahrt-$k.wav"
    files+=("$work/vorbeifahrt-$k.wav")
done

# Milliseconds one command takes, its output thrown away (bench/run_time starts it directly).
elapsed() { "$timer" "$@" | awk '{printf "%.1f\n", $1}'; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The answers must be those of the files one by one, in order, before the times mean anything.
"${cores[@]}" "$program" --measure "${files[@]}" >"$work/together.txt"
for f in "${files[@]}"; do
    printf '„%s“: %s\n' "$f" "$("$program" --measure "$f")"
done >"$work/alone.txt"
cmp -s "$work/together.txt" "$work/alone.txt" || { echo "batch_bench: the answers of one call differ from those one by one" >&2; diff "$work/alone.txt" "$work/together.txt" >&2; exit 1; }
echo "8 files: 60 s, 48000 Hz, 16 bit, stereo, $(stat -c %s "${files[0]}") bytes each; $(head -1 "$work/together.txt")"

: >"$work/batch" && : >"$work/serial"
for _ in $(seq "$runs"); do
    elapsed "${cores[@]}" "$program" --measure "${files[@]}" >>"$work/batch"
    total=0
    for f in "${files[@]}"; do
        total=$(awk -v a="$total" -v b="$(elapsed "${cores[@]}" "$program" --measure "$f")" 'BEGIN {print a + b}')
    done
    echo "$total" >>"$work/serial"
done
batch_ms=$(median <"$work/batch")
serial_ms=$(median <"$work/serial")
echo "aurelix --measure F1 … F8 (one call, 2 cores):        median of $runs ${batch_ms} ms"
echo "aurelix --measure F, 8 calls one after another:       median of $runs ${serial_ms} ms"
awk -v a="$batch_ms" -v b="$serial_ms" 'BEGIN {printf "ratio: %.2f (goal: at most 0.65)\n", a / b}'
