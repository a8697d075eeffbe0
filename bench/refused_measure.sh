#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a refused file costs against a measured one, in the same run: "aurelix --measure FILE" on
# 60 s files without a pass (a sweep through the band, white noise, both made by sox) against the
# 60 s, 48 kHz stereo pass-by of bench/sound_file_bench, alternated; the medians of the time and the
# peak memory (GNU time), and the ratios refused / measured (goal: about 1, as the file is read once
# by the pass finder either way). Each file's answer is printed, so that the refusal's reason shows.
# Usage: bench/refused_measure.sh [BUILD_DIR [RUNS]]   (defaults: build 7; needs sox and GNU time)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${2:-7}
program=$build/app/aurelix
helper=$build/bench/sound_file_bench
timer=$build/bench/run_time
for f in "$program" "$helper" "$timer"; do
    [ -x "$f" ] || { echo "refused_measure: $f is missing; build the project with its bench first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "refused_measure: sox is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "refused_measure: GNU time (/usr/bin/time) is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/aurelix-refused-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$helper" write "$work/vorbeifahrt.wav" >/dev/null
# Without dither (-D): the same samples in every run.
sox -D -n -r 44100 -c 1 -b 16 "$work/sweep.wav" synth 60 sine 20-20000 vol 0.5
sox -D -n -r 48000 -c 2 -b 16 "$work/rauschen.wav" synth 60 whitenoise vol 0.3
names=(vorbeifahrt sweep rauschen)

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for name in "${names[@]}"; do
    echo "$name.wav: $("$program" --measure "$work/$name.wav" 2>&1 || true)"
    "$timer" "$program" --measure "$work/$name.wav" >/dev/null || true # from the page cache after this
    : >"$work/$name.ms" && : >"$work/$name.kb"
done
for _ in $(seq "$runs"); do
    for name in "${names[@]}"; do
        "$timer" "$program" --measure "$work/$name.wav" | awk '{print $1}' >>"$work/$name.ms" || true
        /usr/bin/time -f "%M" -o "$work/time" "$program" --measure "$work/$name.wav" >/dev/null 2>&1 || true
        tail -n 1 "$work/time" >>"$work/$name.kb"
    done
done
measured_ms=$(median <"$work/vorbeifahrt.ms")
measured_kb=$(median <"$work/vorbeifahrt.kb")
for name in "${names[@]}"; do
    ms=$(median <"$work/$name.ms")
    kb=$(median <"$work/$name.kb")
    awk -v n="$name" -v r="$runs" -v ms="$ms" -v kb="$kb" -v m="$measured_ms" -v k="$measured_kb" \
        'BEGIN {printf "%-12s median of %d: %7.1f ms, %5.1f MB; against the measured file: time %.2f, memory %.2f\n", n, r, ms, kb / 1024, ms / m, kb / k}'
done
