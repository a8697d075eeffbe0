#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Stops the test sound server of DIR (PulseAudio, or PipeWire with its helpers) and every feeder
# writing to its FIFO, waits until they are gone and removes DIR. --keep-dir keeps DIR, --server-only leaves the feeders running (they wait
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

# Processes of this server: the daemon named in PulseAudio's pid file, any pulseaudio or
# aurelix_feeder whose command line names DIR (the daemon's -F DIR/server.pa, the
# feeder's --fifo DIR/source.fifo), and PipeWire's processes started for DIR (they carry
# AURELIX_SOUND_DIR=DIR in their environment).
ours() {
    local pid cmd name
    if [ -r "$dir/pulse/pid" ]; then
        pid=$(tr -dc '0-9' < "$dir/pulse/pid")
        [ -n "$pid" ] && [ -d "/proc/$pid" ] && echo "$pid"
    fi
    # Shell built-ins only in the loop: a fork per process takes seconds on a busy machine.
    local -a args
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ "$pid" = "$$" ] && continue
        { mapfile -d '' -t args < "$p/cmdline" && read -r name < "$p/comm"; } 2>/dev/null || continue
        cmd="${args[*]}"
        case "$cmd" in
            *pulseaudio*"$dir/"*) echo "$pid" ;;
            *aurelix_feeder*"$dir/"*) [ "$feeders" = yes ] && echo "$pid" ;;
        esac
        case "$name" in
            pipewire | pipewire-pulse | wireplumber | dbus-daemon)
                grep -qzxF "AURELIX_SOUND_DIR=$dir" "$p/environ" 2>/dev/null && echo "$pid" ;;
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

rm -f "$dir/pulse/pid" "$dir"/*.pid "$dir/native" "$dir/source.fifo" "$dir/pipewire-0" "$dir/pipewire-0.lock" "$dir/bus"
if [ "$keep" = no ]; then
    rm -rf "$dir"
fi
exit 0
