#!/usr/bin/env bash
# On Wayland the window carries the menu entry's id as its app id, so docks show
# the icon and group the window with its launcher. A private weston on its
# headless backend stands in for the desktop; WAYLAND_DEBUG=1 shows what the
# program asks of the compositor.
#
#   check-wayland-app-id.sh SELVANE [LOG]     (LOG keeps the protocol lines)
set -u
selvane=$1 keep=${2:-}
app_id=io.github.velkorin.Selvane
work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-wayland.XXXXXX") || exit 1
chmod 700 "$work"
weston_pid="" app_pid=""
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}
cleanup() {
    stop "$app_pid"
    stop "$weston_pid"
    rm -rf "$work"
}
trap cleanup EXIT
command -v weston >/dev/null 2>&1 || { echo "FAIL: weston is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

mkdir -p "$work/home" "$work/config"
XDG_RUNTIME_DIR="$work" weston --backend=headless-backend.so --socket=wayland-selvane --no-config \
    --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$work/wayland-selvane" ] && break; sleep 0.1; done
[ -S "$work/wayland-selvane" ] || { cat "$work/weston.log" >&2; echo "FAIL: weston did not start" >&2; exit 1; }

env -u DISPLAY XDG_RUNTIME_DIR="$work" WAYLAND_DISPLAY=wayland-selvane QT_QPA_PLATFORM=wayland \
    WAYLAND_DEBUG=1 HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/home" \
    "$selvane" >"$work/app.out" 2>"$work/app.err" </dev/null &
app_pid=$!
for _ in $(seq 200); do
    grep -q 'xdg_toplevel@[0-9]*\.set_app_id(' "$work/app.err" && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
grep -E 'xdg_toplevel@[0-9]+\.set_(app_id|title)\(' "$work/app.err" | sed 's/^\[[0-9. ]*\] *//' | sort -u
[ -n "$keep" ] && grep -E '^\[[0-9. ]+\] +(->)? ?xdg_toplevel' "$work/app.err" >"$keep"
stop "$app_pid"
app_pid=""
ids=$(grep -oE 'xdg_toplevel@[0-9]+\.set_app_id\("[^"]*"\)' "$work/app.err" | sed -E 's/.*\("//; s/"\)$//' | sort -u)
if [ -z "$ids" ]; then
    echo "FAIL: no window asked for an app id; the program said: $(grep -v '^\[' "$work/app.err" | head -c 500)" >&2
    exit 1
fi
if [ "$ids" != "$app_id" ]; then
    echo "FAIL: app ids asked for: $(echo $ids), expected $app_id" >&2
    exit 1
fi
echo "wayland: every window's app id is $app_id"
