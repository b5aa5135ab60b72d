#!/usr/bin/env bash
# Runs a command against a private PulseAudio server whose default input hears
# its default output: what the program plays comes back as what it captures.
#
#   scripts/with-audio-server.sh CMD [ARGS...]
#
# The server lives in its own temporary runtime and home directories, is
# stopped by its PID afterwards (TERM, then KILL after 5 s) and never touches a
# server the user runs. Exits non-zero when the server cannot be started;
# otherwise with the command's exit status.
set -u

if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

for tool in pulseaudio pactl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-audio-server: $tool is not installed (packages pulseaudio, pulseaudio-utils)" >&2
        exit 1
    fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/selvane-audio.XXXXXX") || exit 1
server_pid=""

stop_server() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$server_pid" 2>/dev/null; then
            kill -KILL "$server_pid" 2>/dev/null
        fi
        wait "$server_pid" 2>/dev/null
    fi
    server_pid=""
    rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$dir/runtime" "$dir/home" "$dir/state"
chmod 700 "$dir" "$dir/runtime"
socket="$dir/native"

cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=selvane_out rate=44100 sink_properties=device.description=SelvaneOut
load-module module-null-sink sink_name=selvane_keepalive rate=44100 sink_properties=device.description=SelvaneKeepAlive
load-module module-remap-source source_name=selvane_in master=selvane_out.monitor source_properties=device.description=SelvaneIn
set-default-sink selvane_out
set-default-source selvane_in
load-module module-loopback source=selvane_out.monitor sink=selvane_keepalive latency_msec=20
suspend-sink selvane_out 1
suspend-sink selvane_out 0
EOF

# What both the server and its clients see.
export XDG_RUNTIME_DIR="$dir/runtime"
export HOME="$dir/home"
export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
export PULSE_STATE_PATH="$dir/state"
export PULSE_COOKIE="$dir/cookie"
export PULSE_SERVER="unix:$socket"

# Something answering on our own fresh socket would be a server we did not start.
if pactl info >/dev/null 2>&1; then
    echo "with-audio-server: a server already answers on $socket; not starting another" >&2
    exit 1
fi

env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n -F "$dir/server.pa" --daemonize=no \
    --exit-idle-time=-1 --disallow-exit=yes --realtime=no --high-priority=no \
    --use-pid-file=no --log-target=stderr --log-level=error 2>"$dir/server.log" &
server_pid=$!

ready=0
for _ in $(seq 100); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
        break
    fi
    if pactl info >/dev/null 2>&1; then
        ready=1
        break
    fi
    sleep 0.1
done
if [ "$ready" -ne 1 ] || ! kill -0 "$server_pid" 2>/dev/null; then
    echo "with-audio-server: the private sound server did not start" >&2
    sed 's/^/  server: /' "$dir/server.log" >&2
    exit 1
fi
if [ "$(pactl get-default-source 2>/dev/null)" != "selvane_in" ]; then
    echo "with-audio-server: the private sound server is not set up as expected" >&2
    exit 1
fi

"$@"
status=$?
exit $status
