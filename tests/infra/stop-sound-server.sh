#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stops the test sound server of DIR and every feeder writing to its FIFO, waits until they are
# gone and removes DIR. --keep-dir keeps DIR, --server-only leaves the feeders running (they wait
# for the next server). Safe to call when nothing runs.
# Usage: stop-sound-server.sh [--keep-dir] [--server-only] DIR
set -uo pipefail

keep=no
feeders=yes
while [ $# -gt 1 ]; do
    case "$1" in
        --keep-dir) keep=yes ;;
        --server-only) feeders=no ;;
        *) echo "stop-sound-server: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
dir=${1:?usage: stop-sound-server.sh [--keep-dir] DIR}
dir=${dir%/}

# Processes of this server: the daemon named in its pid file, and any pulseaudio or
# aurelix_feeder whose command line names DIR (the daemon's -F DIR/server.pa, the
# feeder's --fifo DIR/source.fifo).
ours() {
    local pid cmd
    if [ -r "$dir/pulse/pid" ]; then
        pid=$(tr -dc '0-9' < "$dir/pulse/pid")
        [ -n "$pid" ] && [ -d "/proc/$pid" ] && echo "$pid"
    fi
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ "$pid" = "$$" ] && continue
        cmd=$({ tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null) || continue
        case "$cmd" in
            *pulseaudio*"$dir/"*) echo "$pid" ;;
            *aurelix_feeder*"$dir/"*) [ "$feeders" = yes ] && echo "$pid" ;;
        esac
    done
}

alive() { # running, not a zombie waiting to be reaped
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

pids=$(ours | sort -u)
if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
    for _ in $(seq 50); do
        left=
        for p in $pids; do alive "$p" && left="$left $p"; done
        [ -z "$left" ] && break
        sleep 0.1
    done
    for p in $pids; do
        alive "$p" && kill -KILL "$p" 2>/dev/null
    done
    for _ in $(seq 50); do
        left=
        for p in $pids; do alive "$p" && left="$left $p"; done
        [ -z "$left" ] && break
        sleep 0.1
    done
    if [ -n "$left" ]; then
        echo "stop-sound-server: processes still running:$left" >&2
        exit 1
    fi
    # The daemon's parent is init; give it a moment to reap the exited processes.
    for _ in $(seq 30); do
        left=
        for p in $pids; do [ -d "/proc/$p" ] && left="$left $p"; done
        [ -z "$left" ] && break
        sleep 0.1
    done
fi

rm -f "$dir/pulse/pid" "$dir/native" "$dir/source.fifo"
if [ "$keep" = no ]; then
    rm -rf "$dir"
fi
exit 0
