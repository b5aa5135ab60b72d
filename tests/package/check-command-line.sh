#!/usr/bin/env bash
# --help and --version answer on standard output, exit 0 and say nothing on
# standard error, with no display at all; unknown options exit 2 just as early. The xcb platform is asked for on
# purpose: a program that opened its window system first would abort here.
#
#   check-command-line.sh SELVANE SELVANE_ANALYZE VERSION
set -u
selvane=$1 analyze=$2 version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-cli.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect EXE ARG STDOUT_PATTERN: the pattern is an extended regular expression
# the whole of standard output must match somewhere.
expect() {
    local exe=$1 arg=$2 pattern=$3 status
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$work" XDG_RUNTIME_DIR="$work" \
        timeout 20 "$exe" "$arg" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "$(basename "$exe") $arg exited with $status; stderr: $(head -c 300 "$work/err")"
    [ -s "$work/err" ] && fail "$(basename "$exe") $arg wrote to stderr: $(head -c 300 "$work/err")"
    grep -Eq -- "$pattern" "$work/out" || fail "$(basename "$exe") $arg printed '$(head -c 300 "$work/out")', expected /$pattern/"
}

expect "$selvane" --version "^selvane ${version//./\\.}\$"
expect "$selvane" --help "^Usage: selvane \\[FILE\\]"
expect "$selvane" -h "--version +show the version"
expect "$analyze" --version "^selvane-analyze ${version//./\\.}\$"
expect "$analyze" --help "^usage: selvane-analyze "

# The guide --help names is there (the build's own copy, as the program finds it).
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$selvane" --help >"$work/out" 2>/dev/null
guide=$(sed -n 's/^The user guide: //p' "$work/out")
[ -n "$guide" ] && [ -f "$guide" ] || fail "selvane --help names the guide as '$guide', which is no file"

# A mistyped option is refused with the usage on stderr and status 2, before
# any display is needed; nothing starts.
for bad in --no-such-option -x "-platform"; do
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb HOME="$work" XDG_RUNTIME_DIR="$work" \
        timeout 20 "$selvane" $bad >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 2 ] || fail "selvane $bad exited with $status, expected 2; stderr: $(head -c 300 "$work/err")"
    [ -s "$work/out" ] && fail "selvane $bad wrote to stdout: $(head -c 300 "$work/out")"
    grep -q "^selvane: .*'$bad'" "$work/err" || fail "selvane $bad did not name the option: $(head -c 300 "$work/err")"
    grep -q "^Usage: selvane \[FILE\]" "$work/err" || fail "selvane $bad printed no usage: $(head -c 300 "$work/err")"
done

# The same text once only: the whole output is one line for --version.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$selvane" --version >"$work/out" 2>/dev/null
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "selvane --version printed $(wc -l <"$work/out") lines"

[ "$failures" -eq 0 ] && echo "command line: --help and --version answer without a display"
exit $((failures > 0))
