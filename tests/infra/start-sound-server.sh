#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts a private PulseAudio server for the tests, also as root, in the folder DIR:
#   DIR/native        the server's socket       (PULSE_SERVER=unix:DIR/native)
#   DIR/source.fifo   the default source reads 8-bit unsigned mono 44100 Hz from this FIFO
#   DIR/client.conf   client settings: never start a server of its own (PULSE_CLIENTCONFIG)
#   DIR/env.sh        the variables above, to source from a shell
#   DIR/pulseaudio.log
# A server already running for DIR is stopped first, so this also restarts it; running feeders
# stay and write to the new server's FIFO.
# Usage: start-sound-server.sh DIR
set -euo pipefail

dir=${1:?usage: start-sound-server.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/stop-sound-server.sh" --keep-dir --server-only "$dir"

mkdir -p "$dir"
chmod 700 "$dir"
rm -rf "$dir/native" "$dir/source.fifo" "$dir/pulse" "$dir/pulseaudio.log"
mkdir -p "$dir/config"

cat > "$dir/client.conf" <<'EOF'
autospawn = no
EOF

cat > "$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-pipe-source source_name=aurelix_test_source file=$dir/source.fifo format=u8 rate=44100 channels=1 source_properties=device.description=Aurelix-Testquelle
load-module module-null-sink sink_name=aurelix_test_sink
set-default-source aurelix_test_source
set-default-sink aurelix_test_sink
EOF

cat > "$dir/env.sh" <<EOF
export PULSE_SERVER=unix:$dir/native
export PULSE_CLIENTCONFIG=$dir/client.conf
export XDG_RUNTIME_DIR=$dir
export AURELIX_SOUND_DIR=$dir
export AURELIX_SOUND_FIFO=$dir/source.fifo
EOF

# The daemon writes its pid to XDG_RUNTIME_DIR/pulse/pid and keeps its state under HOME.
# --daemonize returns once the server has started (or failed to).
env -u PULSE_SERVER XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
    PULSE_CLIENTCONFIG="$dir/client.conf" \
    timeout 30 pulseaudio --daemonize=yes --system=no --exit-idle-time=-1 -n \
        --use-pid-file=yes --disallow-exit=no --log-target="file:$dir/pulseaudio.log" \
        -F "$dir/server.pa" ||
    { echo "start-sound-server: pulseaudio did not start" >&2; tail -20 "$dir/pulseaudio.log" >&2 || true; exit 1; }

for _ in $(seq 100); do
    if PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" timeout 5 pactl info 2>/dev/null |
        grep -q "^Default Source: aurelix_test_source$"; then
        echo "sound server running in $dir"
        exit 0
    fi
    sleep 0.1
done
echo "start-sound-server: the server does not answer" >&2
tail -20 "$dir/pulseaudio.log" >&2 || true
bash "$here/stop-sound-server.sh" --keep-dir --server-only "$dir"
exit 1
