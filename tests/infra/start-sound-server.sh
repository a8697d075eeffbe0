#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a private sound server for the tests, also as root and without a desktop session, in the
# folder DIR. Clients see a PulseAudio server either way:
#   DIR/native        the server's socket       (PULSE_SERVER=unix:DIR/native)
#   DIR/source.fifo   the default source reads 8-bit unsigned mono 44100 Hz from this FIFO
#   DIR/client.conf   client settings: never start a server of its own (PULSE_CLIENTCONFIG)
#   DIR/env.sh        the variables above, to source from a shell
#   DIR/server        the kind of server running there
#   DIR/*.log         the servers' logs
# --server pulseaudio (the default): one PulseAudio daemon.
# --server pipewire: PipeWire with WirePlumber and pipewire-pulse, on a session bus of its own
#   (WirePlumber needs one), the graph clocked at 44100 Hz so that nothing is resampled.
# For the tests of bad environments:
# --no-source: the server has no source and no sink.
# --source-format "FORMAT RATE CHANNELS": the pipe source reads this format instead, e.g.
#   "s16le 48000 2".
# --no-pulse-server: PipeWire without pipewire-pulse, so no server that Qt could talk to.
# A server already running for DIR is stopped first, so this also restarts it; running feeders
# stay and write to the new server's FIFO.
# Usage: start-sound-server.sh [--server pulseaudio|pipewire] [OPTIONS] DIR
set -euo pipefail

server=pulseaudio
source=yes
source_format="u8 44100 1"
pulse_server=yes
while [ $# -gt 1 ]; do
    case "$1" in
        --server) server=$2; shift ;;
        --no-source) source=no ;;
        --source-format) source_format=$2; shift ;;
        --no-pulse-server) pulse_server=no ;;
        *) echo "start-sound-server: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
dir=${1:?usage: start-sound-server.sh [--server pulseaudio|pipewire] [OPTIONS] DIR}
dir=${dir%/}
here=$(cd "$(dirname "$0")" && pwd)
case "$server" in
    pulseaudio | pipewire) ;;
    *) echo "start-sound-server: unknown server $server" >&2; exit 2 ;;
esac
if [ "$pulse_server" = no ] && [ "$server" != pipewire ]; then
    echo "start-sound-server: --no-pulse-server is for PipeWire" >&2
    exit 2
fi
read -r fmt_format fmt_rate fmt_channels <<< "$source_format"

bash "$here/stop-sound-server.sh" --keep-dir --server-only "$dir"

mkdir -p "$dir"
chmod 700 "$dir"
# PipeWire's session manager keeps defaults and stream targets in state: each start begins afresh.
rm -rf "$dir/native" "$dir/source.fifo" "$dir/pulse" "$dir/state" "$dir"/*.log "$dir"/*.pid "$dir/server"
mkdir -p "$dir/config"

cat > "$dir/client.conf" <<'EOF'
autospawn = no
EOF

cat > "$dir/env.sh" <<EOF
export PULSE_SERVER=unix:$dir/native
export PULSE_CLIENTCONFIG=$dir/client.conf
export XDG_RUNTIME_DIR=$dir
export AURELIX_SOUND_DIR=$dir
export AURELIX_SOUND_FIFO=$dir/source.fifo
export AURELIX_SOUND_SERVER=$server
EOF
echo "$server" > "$dir/server"

pactl_here() { PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" timeout 5 pactl "$@"; }

fail() {
    echo "start-sound-server: $*" >&2
    for log in "$dir"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }
    done
    bash "$here/stop-sound-server.sh" --keep-dir --server-only "$dir"
    exit 1
}

pipe_source="module-pipe-source source_name=aurelix_test_source file=$dir/source.fifo format=$fmt_format rate=$fmt_rate channels=$fmt_channels"

if [ "$server" = pulseaudio ]; then
    {
        echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
        if [ "$source" = yes ]; then
            echo "load-module $pipe_source source_properties=device.description=Aurelix-Testquelle"
            echo "load-module module-null-sink sink_name=aurelix_test_sink"
            echo "set-default-source aurelix_test_source"
            echo "set-default-sink aurelix_test_sink"
        fi
    } > "$dir/server.pa"

    # The daemon writes its pid to XDG_RUNTIME_DIR/pulse/pid and keeps its state under HOME.
    # --daemonize returns once the server has started (or failed to).
    env -u PULSE_SERVER XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
        PULSE_CLIENTCONFIG="$dir/client.conf" \
        timeout 30 pulseaudio --daemonize=yes --system=no --exit-idle-time=-1 -n \
            --use-pid-file=yes --disallow-exit=no --log-target="file:$dir/pulseaudio.log" \
            -F "$dir/server.pa" ||
        fail "pulseaudio did not start"
else
    # PipeWire's own processes, each in a session of its own so that it outlives this script and
    # holds none of its output open; their pids go to DIR/NAME.pid.
    mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/pipewire/pipewire-pulse.conf.d" "$dir/state"
    cat > "$dir/config/pipewire/pipewire.conf.d/aurelix-test.conf" <<'EOF'
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
EOF
    cat > "$dir/config/pipewire/pipewire-pulse.conf.d/aurelix-test.conf" <<EOF
pulse.properties = {
    server.address = [ "unix:$dir/native" ]
}
EOF
    daemon() { # NAME COMMAND...: runs COMMAND with the private environment
        local name=$1
        shift
        env -u PULSE_SERVER -u PIPEWIRE_REMOTE -u DISPLAY -u WAYLAND_DISPLAY \
            XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
            XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" \
            AURELIX_SOUND_DIR="$dir" \
            setsid "$@" > "$dir/$name.log" 2>&1 < /dev/null &
        echo $! > "$dir/$name.pid"
    }
    wait_for() { # PATH WHAT
        for _ in $(seq 200); do
            [ -S "$1" ] && return 0
            sleep 0.02
        done
        fail "$2 did not start"
    }
    daemon dbus-daemon dbus-daemon --session --nofork --nopidfile --nosyslog --address="unix:path=$dir/bus"
    wait_for "$dir/bus" dbus-daemon
    daemon pipewire pipewire
    wait_for "$dir/pipewire-0" pipewire
    daemon wireplumber wireplumber
    if [ "$pulse_server" = no ]; then
        # Ready once WirePlumber is connected: pw-cli lists it as a client.
        for _ in $(seq 100); do
            clients=$(PIPEWIRE_RUNTIME_DIR="$dir" XDG_RUNTIME_DIR="$dir" timeout 5 pw-cli ls Client 2>/dev/null) || true
            if grep -q 'application.name = "WirePlumber"' <<< "$clients"; then
                echo "pipewire running in $dir, without pipewire-pulse"
                exit 0
            fi
            sleep 0.1
        done
        fail "wireplumber does not connect"
    fi
    daemon pipewire-pulse pipewire-pulse
    wait_for "$dir/native" pipewire-pulse
    # pipewire-pulse's own start-up commands cannot set the default source, so both go through
    # its socket.
    if [ "$source" = yes ]; then
        pactl_here load-module $pipe_source source_properties=node.description=Aurelix-Testquelle >/dev/null ||
            fail "pipewire-pulse does not load the pipe source"
        pactl_here load-module module-null-sink sink_name=aurelix_test_sink >/dev/null ||
            fail "pipewire-pulse does not load the null sink"
    fi
fi

for _ in $(seq 100); do
    if [ "$source" = yes ]; then
        if [ "$server" = pipewire ]; then
            pactl_here set-default-source aurelix_test_source 2>/dev/null || true
            pactl_here set-default-sink aurelix_test_sink 2>/dev/null || true
        fi
        if pactl_here info 2>/dev/null | grep -q "^Default Source: aurelix_test_source$"; then
            echo "$server running in $dir"
            exit 0
        fi
    elif pactl_here info >/dev/null 2>&1; then
        echo "$server running in $dir, without a source"
        exit 0
    fi
    sleep 0.1
done
fail "the server does not answer"
