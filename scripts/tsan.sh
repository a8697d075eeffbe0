#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The threads' tests under ThreadSanitizer, in a build of their own (build-tsan): several pass-by
# analyses at once, the two-core helper, and the program measuring a batch of files side by side.
# Any report of a data race fails the run. Not part of .ci/run: the build takes a few minutes.
# Usage: scripts/tsan.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAURELIX_TSAN=ON -DAURELIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target passby_concurrent_tests concurrency_tests aurelix
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
"$build/tests/passby_concurrent_tests"
"$build/tests/concurrency_tests"
command -v sox >/dev/null || { echo "tsan: sox is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
work=$(mktemp -d /tmp/aurelix-tsan-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A tone that falls as a pass-by's does, over noise, in eight files measured in one call.
sox -n -r 48000 -c 2 -b 16 "$work/1.wav" synth 12 sine 800-700 synth 12 whitenoise mix vol 0.3
for k in 2 3 4 5 6 7 8; do cp "$work/1.wav" "$work/$k.wav"; done
# Where the ffmpeg program is there, four of them as M4A too, read by FFmpeg's module side by side.
if command -v ffmpeg >/dev/null; then
    ffmpeg -loglevel error -i "$work/1.wav" -c:a aac "$work/1.m4a"
    for k in 2 3 4; do cp "$work/1.m4a" "$work/$k.m4a"; done
fi
status=0
"$build/app/aurelix" --measure "$work"/* >/dev/null || status=$?
# 0 measured, 1 not measurable: both are answers; ThreadSanitizer's finding ends with 66.
[ "$status" -le 1 ] || { echo "tsan: the batch ended with status $status" >&2; exit 1; }
echo "tsan: no data race found"
