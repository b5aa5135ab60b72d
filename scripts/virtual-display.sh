# Sourced by the scripts that show the program on a virtual display of their own.
# start_virtual_display WORKDIR SCREEN NAME: starts Xvfb on a free display
# (it tells the number on fd 3), exports DISPLAY and sets xvfb_pid; returns 1
# with the server's log on stderr when it does not start.
start_virtual_display() {
    local work=$1 screen=$2 name=$3
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    if [ ! -s "$work/display" ]; then
        echo "$name: the virtual display did not start:" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
}
