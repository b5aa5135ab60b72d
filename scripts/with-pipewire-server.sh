#!/usr/bin/env bash
# Runs a command against a private PipeWire (pipewire, wireplumber and
# pipewire-pulse on a private session bus), the sound server most Linux desktops
# run today, set up as scripts/with-audio-server.sh sets up PulseAudio: the
# default input hears the default output; selvane_aux_in hears only what is
# played to selvane_aux. The graph runs at PipeWire's stock rate and quantum, so
# no keep-alive loop is needed.
#
#   scripts/with-pipewire-server.sh CMD [ARGS...]
#
# Everything lives in its own temporary runtime, home, config and state folders;
# the session manager watches no real sound card, camera or Bluetooth device.
# All processes are stopped by their PIDs afterwards (TERM, then KILL after 5 s);
# a server the user runs is never touched. Clients find the server through
# PULSE_SERVER; $SELVANE_AUDIO_CONTROL stop|start takes the three sound
# processes away and brings them back on the same socket. Exits non-zero when
# the server cannot be started; otherwise with the command's exit status.
set -u

if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

for tool in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-pipewire-server: $tool is not installed (packages pipewire, wireplumber, pipewire-pulse, pulseaudio-utils, dbus)" >&2
        exit 1
    fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/selvane-pipewire.XXXXXX") || exit 1
bus_pid=""

stop_all() {
    [ -x "$dir/control" ] && "$dir/control" stop
    if [ -n "$bus_pid" ]; then
        kill -TERM "$bus_pid" 2>/dev/null
        wait "$bus_pid" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$dir/runtime" "$dir/home" "$dir/config/pipewire/pipewire-pulse.conf.d" \
    "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d" "$dir/state"
chmod 700 "$dir" "$dir/runtime"

# The devices, made again by every start of pipewire-pulse.
cat >"$dir/config/pipewire/pipewire-pulse.conf.d/selvane.conf" <<'CONF'
pulse.cmd = [
    { cmd = "load-module" args = "module-null-sink sink_name=selvane_out rate=44100 sink_properties=device.description=SelvaneOut" flags = [ ] }
    { cmd = "load-module" args = "module-remap-source source_name=selvane_in master=selvane_out.monitor source_properties=device.description=SelvaneIn" flags = [ ] }
    { cmd = "load-module" args = "module-null-sink sink_name=selvane_aux rate=44100 sink_properties=device.description=SelvaneAux" flags = [ ] }
    { cmd = "load-module" args = "module-remap-source source_name=selvane_aux_in master=selvane_aux.monitor source_properties=device.description=SelvaneAuxIn" flags = [ ] }
]
CONF
# No real hardware: the private server must not open the machine's devices.
cat >"$dir/config/wireplumber/main.lua.d/51-selvane-no-devices.lua" <<'CONF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
cat >"$dir/config/wireplumber/bluetooth.lua.d/51-selvane-no-devices.lua" <<'CONF'
bluez_monitor.enabled = false
CONF

# What the servers and their clients see (the servers no display: see start_one).
unset PIPEWIRE_REMOTE
export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/config"
export XDG_STATE_HOME="$dir/state"
export XDG_RUNTIME_DIR="$dir/runtime"
export PIPEWIRE_RUNTIME_DIR="$dir/runtime"
export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
export PULSE_STATE_PATH="$dir/state"
export PULSE_COOKIE="$dir/cookie"
export PULSE_SERVER="unix:$dir/runtime/pulse/native"

if pactl info >/dev/null 2>&1; then
    echo "with-pipewire-server: a server already answers on $PULSE_SERVER; not starting another" >&2
    exit 1
fi

# The private session bus outlives the sound processes' restarts.
env -u DISPLAY -u WAYLAND_DISPLAY dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" >/dev/null 2>"$dir/dbus.log" &
bus_pid=$!
for _ in $(seq 100); do
    [ -S "$dir/bus" ] && break
    kill -0 "$bus_pid" 2>/dev/null || break
    sleep 0.05
done
if [ ! -S "$dir/bus" ]; then
    echo "with-pipewire-server: the private session bus did not start" >&2
    sed 's/^/  dbus: /' "$dir/dbus.log" >&2
    exit 1
fi
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"

# Starting and stopping go through a control script, as for the PulseAudio
# server; each process's PID is kept in a file.
cat >"$dir/control" <<CONTROL
#!/usr/bin/env bash
dir="$dir"
CONTROL
cat >>"$dir/control" <<'CONTROL'
log="$dir/server.log"
# Running, not merely waiting to be reaped: the processes outlive this script,
# and whoever inherits them may reap late.
running() {
    local line
    line=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    line=${line##*) }
    [ "${line:0:1}" != Z ]
}
stop_one() {
    local pidfile="$dir/$1.pid" pid
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    running "$pid" || return 0
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do
        running "$pid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    for _ in $(seq 20); do
        running "$pid" || return 0
        sleep 0.1
    done
}
start_one() {
    env -u DISPLAY -u WAYLAND_DISPLAY "$1" 2>>"$log" </dev/null >/dev/null &
    echo $! >"$dir/$1.pid"
}
alive() {
    local name
    for name in "$@"; do
        running "$(cat "$dir/$name.pid" 2>/dev/null)" || return 1
    done
}
case "$1" in
start)
    start_one pipewire
    for _ in $(seq 100); do
        [ -S "$dir/runtime/pipewire-0" ] && break
        alive pipewire || exit 1
        sleep 0.05
    done
    [ -S "$dir/runtime/pipewire-0" ] || exit 1
    start_one wireplumber
    start_one pipewire-pulse
    # Ready when the pulse socket answers with our devices, set as the defaults
    # (the session manager may still be settling its own choice at first).
    for _ in $(seq 150); do
        alive pipewire wireplumber pipewire-pulse || exit 1
        if pactl list short sources 2>/dev/null | grep -q $'\tselvane_aux_in\t' &&
            pactl list short sinks 2>/dev/null | grep -q $'\tselvane_aux\t'; then
            pactl set-default-sink selvane_out >/dev/null 2>&1
            pactl set-default-source selvane_in >/dev/null 2>&1
            [ "$(pactl get-default-source 2>/dev/null)" = selvane_in ] &&
                [ "$(pactl get-default-sink 2>/dev/null)" = selvane_out ] && exit 0
        fi
        sleep 0.1
    done
    exit 1
    ;;
stop)
    stop_one pipewire-pulse
    stop_one wireplumber
    stop_one pipewire
    # pipewire leaves its sockets behind when killed; a start makes them anew
    rm -f "$dir/runtime/pipewire-0" "$dir/runtime/pipewire-0.lock"
    ;;
esac
CONTROL
chmod 700 "$dir/control"
export SELVANE_AUDIO_CONTROL="$dir/control"

if ! "$dir/control" start; then
    echo "with-pipewire-server: the private PipeWire server did not start" >&2
    sed 's/^/  server: /' "$dir/server.log" >&2
    exit 1
fi

"$@"
status=$?
exit $status
