#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, in a Wine prefix of its own
# (created on first use), with the Windows dependencies' DLLs on its path.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# SELVANE_WINEPREFIX chooses the prefix (default: beside the dependency cache).
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
[[ -x $WINE ]] || WINE=$(command -v wine64 || command -v wine || true)
[[ -n $WINE ]] || { echo "wine-run: Wine is not installed (scripts/install-deps.sh --windows)" >&2; exit 2; }
PREFIX=$(bash "$HERE/scripts/build-windows-deps.sh" --prefix 2>/dev/null || true)
# the user's own home, also inside scripts that set HOME to a private one
USER_HOME=$(getent passwd "$(id -u)" | cut -d: -f6 || true)
export WINEPREFIX=${SELVANE_WINEPREFIX:-${XDG_CACHE_HOME:-${USER_HOME:-$HOME}/.cache}/selvane-windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1 || true
  "${WINESERVER:-/usr/lib/wine/wineserver}" -w 2>/dev/null || true
fi
# the DLLs of the dependencies (bin/) and the mingw runtime's winpthread
paths=()
[[ -n $PREFIX && -d $PREFIX/bin ]] && paths+=("Z:${PREFIX//\//\\}\\bin")
for d in /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib; do
  [[ -d $d ]] && paths+=("Z:${d//\//\\}")
done
WINEPATH=$(IFS=';'; echo "${paths[*]}")
export WINEPATH
exec "$WINE" "$@"
