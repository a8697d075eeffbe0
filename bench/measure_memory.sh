#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Peak memory of "aurelix --measure" on long recordings without a pass (noise), where the pass finder
# searches every window and the loudest stretch is analysed again: its bound is 300 MB, whatever the file's
# length, also where it is resampled (above 96 kHz). Usage: bench/measure_memory.sh BUILD_FOLDER
# (needs sox and GNU time; ffmpeg for the M4A). Prints per file (and per batch of 15 files) the exit status, the peak resident memory
# (/usr/bin/time -v) and whether it kept within the bound.
set -euo pipefail
build=${1:-build}
program=$build/app/aurelix
bound_kb=$((300 * 1024))
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# name, rate (Hz), seconds; a name ending in .au is G.722 of random bytes (2 samples a byte) whose
# header claims that rate, as a hostile file would
files=(
    "noise-140s-44k.wav 44100 140"
    "noise-265s-44k.wav 44100 265"
    "noise-30min-1k.wav 1000 1800"
    "noise-50min-1k.wav 1000 3000"
    "g722-50min-1k.au 1000 3000"
    "noise-3h-1k.wav 1000 10800"
    "noise-3h-8k.wav 8000 10800"
    "noise-2h-44k.ogg 44100 7200"
    "noise-30min-192k.wav 192000 1800"
)
failed=0
for entry in "${files[@]}"; do
    read -r name rate seconds <<<"$entry"
    if [[ $name == *.au ]]; then
        bytes=$((rate * seconds / 2))
        # ".snd", the data's offset 24, its size, G.722 (24), the rate, one channel: big-endian words
        printf '.snd' >"$folder/$name"
        for word in 24 "$bytes" 24 "$rate" 1; do
            printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((word >> 24 & 255)) $((word >> 16 & 255)) $((word >> 8 & 255)) $((word & 255)))" >>"$folder/$name"
        done
        head -c "$bytes" /dev/urandom >>"$folder/$name"
    else
        sox -n -r "$rate" -c 1 "$folder/$name" synth "$seconds" whitenoise vol 0.3
    fi
    status=0
    /usr/bin/time -v -o "$folder/time" "$program" --measure "$folder/$name" >/dev/null 2>"$folder/err" || status=$?
    peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$folder/time")
    verdict=ok
    if [ "$peak_kb" -gt "$bound_kb" ]; then
        verdict="OVER 300 MB"
        failed=1
    fi
    printf '%-22s exit %d  peak %6d MB  %s  %s\n' "$name" "$status" $((peak_kb / 1024)) "$verdict" "$(head -c 200 "$folder/err")"
    rm -f "$folder/$name"
done
# A batch in one call, its memory as a whole within the same bound whatever the cores: 15 names of
# one file (a minute of noise at 44.1 kHz; nearly 3 h of noise as M4A, made by ffmpeg, where it is
# installed).
batch() {
    local name=$1
    local names=()
    for k in $(seq 1 15); do
        ln -sf "$folder/$name" "$folder/$k-$name"
        names+=("$folder/$k-$name")
    done
    local status=0
    /usr/bin/time -v -o "$folder/time" "$program" --measure "${names[@]}" >/dev/null 2>"$folder/err" || status=$?
    local peak_kb
    peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$folder/time")
    local verdict=ok
    if [ "$peak_kb" -gt "$bound_kb" ]; then
        verdict="OVER 300 MB"
        failed=1
    fi
    printf '%-22s exit %d  peak %6d MB  %s  %s\n' "15 x $name" "$status" $((peak_kb / 1024)) "$verdict" "$(head -n 1 "$folder/err" | head -c 200)"
    rm -f "$folder"/*"-$name" "$folder/$name"
}
sox -n -r 44100 -c 1 "$folder/noise-60s-44k.wav" synth 60 whitenoise vol 0.3
batch noise-60s-44k.wav
if command -v ffmpeg >/dev/null; then
    ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "anoisesrc=d=10500:c=white:r=44100:a=0.3" -c:a aac -b:a 32k \
        "$folder/noise-2.9h-44k.m4a"
    batch noise-2.9h-44k.m4a
fi
exit $failed
