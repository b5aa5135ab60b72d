#!/usr/bin/env bash
# Runs a command against a private PulseAudio server whose default input hears
# its default output: what the program plays comes back as what it captures.
# A second input, selvane_aux_in, hears only what is played to selvane_aux.
# A loopback from the default output's monitor keeps that output running; its
# latency (SELVANE_AUDIO_KEEPALIVE_MS, default 20) sets the output's cycle, and
# so how often the input delivers: a third of it, unless a client asks for less.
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

keepalive_ms=${SELVANE_AUDIO_KEEPALIVE_MS:-20}
case "$keepalive_ms" in
'' | *[!0-9]*)
    echo "with-audio-server: SELVANE_AUDIO_KEEPALIVE_MS must be a number of milliseconds" >&2
    exit 2
    ;;
esac

dir=$(mktemp -d "${TMPDIR:-/tmp}/selvane-audio.XXXXXX") || exit 1

stop_server() {
    [ -x "$dir/control" ] && "$dir/control" stop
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
load-module module-null-sink sink_name=selvane_aux rate=44100 sink_properties=device.description=SelvaneAux
load-module module-remap-source source_name=selvane_aux_in master=selvane_aux.monitor source_properties=device.description=SelvaneAuxIn
set-default-sink selvane_out
set-default-source selvane_in
load-module module-loopback source=selvane_out.monitor sink=selvane_keepalive latency_msec=$keepalive_ms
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

# Starting and stopping go through a small control script, which tests use as
# well to take the server away and bring it back on the same socket
# ($SELVANE_AUDIO_CONTROL stop | start). The server's PID is kept in a file.
cat >"$dir/control" <<EOF
#!/usr/bin/env bash
pidfile="$dir/server.pid"
case "\$1" in
start)
    env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n -F "$dir/server.pa" --daemonize=no \\
        --exit-idle-time=-1 --disallow-exit=yes --realtime=no --high-priority=no \\
        --use-pid-file=no --log-target=stderr --log-level=error 2>>"$dir/server.log" </dev/null >/dev/null &
    pid=\$!
    echo "\$pid" >"\$pidfile"
    for _ in \$(seq 100); do
        kill -0 "\$pid" 2>/dev/null || exit 1
        pactl info >/dev/null 2>&1 && exit 0
        sleep 0.1
    done
    exit 1
    ;;
stop)
    [ -f "\$pidfile" ] || exit 0
    pid=\$(cat "\$pidfile")
    rm -f "\$pidfile"
    # Running, not merely waiting to be reaped: the server outlives this
    # script, and whoever inherits it may reap late.
    running() {
        local line
        line=\$(cat "/proc/\$pid/stat" 2>/dev/null) || return 1
        line=\${line##*) }
        [ "\${line:0:1}" != Z ]
    }
    running || exit 0
    kill -TERM "\$pid" 2>/dev/null
    for _ in \$(seq 50); do
        running || exit 0
        sleep 0.1
    done
    kill -KILL "\$pid" 2>/dev/null
    for _ in \$(seq 20); do
        running || exit 0
        sleep 0.1
    done
    ;;
esac
EOF
chmod 700 "$dir/control"
export SELVANE_AUDIO_CONTROL="$dir/control"

if ! "$dir/control" start; then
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
