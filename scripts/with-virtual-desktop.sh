#!/usr/bin/env bash
# Runs a command on a virtual display of its own with a window manager, as a
# desktop user's session would have: Xvfb (1280x800) and openbox.
#
#   scripts/with-virtual-desktop.sh CMD [ARGS...]
#
# SELVANE_DESKTOP_SCREEN sets another screen (default 1280x800x24).
#
# Both are stopped by their PIDs afterwards. Exits non-zero when the display
# cannot be started; otherwise with the command's exit status.
set -u

if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi
for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-virtual-desktop: $tool is not installed (packages xvfb, openbox)" >&2
        exit 1
    fi
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-desktop.XXXXXX") || exit 1
xvfb_pid="" wm_pid=""
cleanup() {
    local pid
    for pid in $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"
unset WAYLAND_DISPLAY

# Displays come and go on a shared machine (other sessions start their own):
# a display that vanishes before the window manager is up is made anew.
start_desktop() {
    start_virtual_display "$work" "${SELVANE_DESKTOP_SCREEN:-1280x800x24}" with-virtual-desktop || return 1
    # the display takes connections a moment after it has told its number
    for _ in $(seq 200); do
        xprop -root >/dev/null 2>&1 && break
        sleep 0.05
    done
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    # the window manager is ready when it owns the screen's selection
    for _ in $(seq 400); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.05
    done
    return 1
}
for attempt in 1 2 3; do
    start_desktop && break
    for pid in $wm_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    wm_pid="" xvfb_pid=""
    if [ "$attempt" = 3 ]; then
        echo "with-virtual-desktop: the window manager did not start (display $DISPLAY)" >&2
        cat "$work/openbox.log" >&2
        exit 1
    fi
    rm -f "$work/display"
done

"$@"
