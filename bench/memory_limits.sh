#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "aurelix --measure FILE" under limits of address space (ulimit -v) from just above what the
# program's start needs to beyond what a measurement needs, in fine steps: every run must end with
# status 0 (the answer), 1 (a file without a pass refused, "Nicht messbar") or 2 (the memory's
# message, one line on stderr), never by a signal (134: an abort, 139: a segmentation fault). Files: a 60 s pass-by as WAV (48 kHz stereo, made by
# bench/sound_file_bench), FLAC, Ogg Vorbis, at 8 and 96 kHz, with a second line, and a batch of
# three; 140 s of noise (sox), searched window by window and refused.
# Usage: bench/memory_limits.sh [BUILD_DIR [STEP_KB [SPAN_KB]]]   (defaults: build 2000 160000)
# Prints per file how the statuses came out over the limits (every line on stderr of a status 2
# the memory's message), and every run that ended by a signal or otherwise; exits 1 after a signal.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
step=${2:-2000}
span=${3:-160000}
program=$build/app/aurelix
helper=$build/bench/sound_file_bench
for f in "$program" "$helper"; do
    [ -x "$f" ] || { echo "memory_limits: $f is missing; build the project with its bench first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "memory_limits: sox is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/aurelix-limits-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$helper" write "$work/pass.wav"
sox "$work/pass.wav" "$work/pass.flac"
sox "$work/pass.wav" "$work/pass.ogg"
sox "$work/pass.wav" -r 8000 "$work/pass-8k.wav"
sox "$work/pass.wav" -r 96000 "$work/pass-96k.wav"
sox -m "$work/pass.wav" "|sox $work/pass.wav -p pitch 700" "$work/two-lines.wav"
sox -n -r 44100 -c 1 "$work/noise.wav" synth 140 whitenoise vol 0.3

# Status of one call under `kb` kB, its stderr in $work/err.
under() {
    local kb=$1
    shift
    local status=0
    bash -c 'ulimit -v "$0"; exec "$@"' "$kb" "$program" "$@" >/dev/null 2>"$work/err" || status=$?
    echo "$status"
}

# The start's need: the least limit, in steps of 500 kB, under which a missing file is named.
start=4000
while [ "$(under "$start" --measure "$work/fehlt.wav")" != 2 ] || ! grep -q fehlt "$work/err"; do
    start=$((start + 500))
    [ "$start" -lt 1000000 ] || { echo "memory_limits: the program does not start under 1 GB" >&2; exit 1; }
done
echo "start needs $start kB; limits from $((start + step)) to $((start + span)) kB in steps of $step kB"

signals=0
sweep() {
    local name=$1
    shift
    local ok=0 refused=0 memory=0 other=0 signalled=0 first_ok=""
    for kb in $(seq $((start + step)) "$step" $((start + span))); do
        local status
        status=$(under "$kb" --measure "$@")
        if [ "$status" -ge 128 ]; then
            signalled=$((signalled + 1))
            echo "  $name under $kb kB: status $status $(head -c 120 "$work/err")"
        elif [ "$status" = 0 ]; then
            ok=$((ok + 1))
            [ -n "$first_ok" ] || first_ok=$kb
        elif [ "$status" = 1 ] && [ -s "$work/err" ] && ! grep -qv "Nicht messbar" "$work/err"; then
            refused=$((refused + 1))
            [ -n "$first_ok" ] || first_ok=$kb
        elif [ "$status" = 2 ] && [ -s "$work/err" ] && ! grep -qv "reicht der Speicher nicht" "$work/err"; then
            memory=$((memory + 1))
        else
            other=$((other + 1))
            echo "  $name under $kb kB: status $status $(head -c 120 "$work/err")"
        fi
    done
    signals=$((signals + signalled))
    printf '%-16s answer %3d, refusal %3d (first under %s kB)  memory message %3d  other %3d  signal %3d\n' \
        "$name" "$ok" "$refused" "${first_ok:--}" "$memory" "$other" "$signalled"
}
for f in pass.wav pass.flac pass.ogg pass-8k.wav pass-96k.wav two-lines.wav noise.wav; do
    sweep "$f" "$work/$f"
done
sweep "batch of three" "$work/pass.wav" "$work/pass.flac" "$work/pass.ogg"
[ "$signals" = 0 ] || { echo "memory_limits: $signals runs ended by a signal" >&2; exit 1; }
