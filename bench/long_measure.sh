#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every pass of a long recording through "aurelix --measure FILE --json": a recording drawn by
# bench/long_recording (default an hour at 44.1 kHz with a pass a minute, seed 1), measured, its
# lines scored against the truth (each pass once, each measurable one right by the trial's rule, no
# invented pass), the time against the recording's length (goal: at least 100 times real time) and
# against "sox FILE -n" decoding the same file in the same run, and the peak memory (goal: at most
# 300 MB, /usr/bin/time -v). The program and sox run on two cores (taskset; CORES, a core list,
# chooses them): the goal is one of two cores.
# Usage: [CORES=0,1] bench/long_measure.sh [BUILD_DIR [MINUTES [PER_MINUTE [SEED [RUNS]]]]]
#        (defaults: build 60 1 1 3; needs sox, GNU time and taskset)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
minutes=${2:-60}
per_minute=${3:-1}
seed=${4:-1}
runs=${5:-3}
program=$build/app/aurelix
generator=$build/bench/long_recording
timer=$build/bench/run_time
for f in "$program" "$generator" "$timer"; do
    [ -x "$f" ] || { echo "long_measure: $f is missing; build the project with its tests and bench first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "long_measure: sox is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "long_measure: GNU time (/usr/bin/time) is missing" >&2; exit 1; }
command -v taskset >/dev/null || { echo "long_measure: taskset is missing (util-linux)" >&2; exit 1; }
cores=${CORES:-0,1}

work=$(mktemp -d /tmp/aurelix-long-XXXXXX)
trap 'rm -rf "$work"' EXIT
file=$work/aufnahme.wav
"$generator" write "$file" --minutes "$minutes" --per-minute "$per_minute" --seed "$seed" >"$work/truth.csv"
temperature=$(awk -F, 'NR == 2 {print $6}' "$work/truth.csv")
seconds=$(awk -v m="$minutes" 'BEGIN {print 60 * m}')

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
measure=(taskset -c "$cores" "$program" --measure "$file" --json --temperature "$temperature")
decode=(taskset -c "$cores" sox "$file" -n)

echo "file: $minutes min at 44100 Hz, 16 bit, mono, $(stat -c %s "$file") bytes, $(($(wc -l <"$work/truth.csv") - 1)) passes, seed $seed, $temperature °C"
# Once each first, so that both read the file from the page cache; the lines of this run are scored.
status=0
/usr/bin/time -v -o "$work/time" "${measure[@]}" >"$work/found.jsonl" 2>"$work/err" || status=$?
"$timer" "${decode[@]}" >/dev/null
: >"$work/sox" && : >"$work/measure"
for _ in $(seq "$runs"); do
    "$timer" "${decode[@]}" | awk '{print $1}' >>"$work/sox"
    "$timer" "${measure[@]}" | awk '{print $1}' >>"$work/measure"
done
sox_ms=$(median <"$work/sox")
measure_ms=$(median <"$work/measure")
peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time")
echo "on cores $cores: aurelix --measure FILE --json: exit $status, median of $runs $measure_ms ms; sox FILE -n: median of $runs $sox_ms ms"
awk -v s="$seconds" -v m="$measure_ms" -v x="$sox_ms" \
    'BEGIN {printf "times real time: %.0f (goal: at least 100); against sox decoding: %.2f\n", s * 1000 / m, m / x}'
awk -v k="$peak_kb" 'BEGIN {printf "peak memory: %.0f MB (goal: at most 300)\n", k / 1024}'
[ -s "$work/err" ] && echo "stderr: $(head -c 300 "$work/err")"
score=0
"$generator" score "$work/truth.csv" "$work/found.jsonl" >"$work/score" || score=$?
cat "$work/score"
# The figures in short: the passes found once and the lines right, of the true passes.
tail -n 1 "$work/score" | sed -n 's/^passes \([0-9]*\): found once \([0-9]*\),.*lines: right \([0-9]*\),.*/passes: \1, found once: \2, lines right: \3/p'
echo "lines: $(wc -l <"$work/found.jsonl")"
exit "$score"
