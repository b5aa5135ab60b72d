#!/usr/bin/env bash
# Includes point one way. Each room may include its own files and the rooms
# listed before it; the windows (app, panel, display, dialogs and the player's
# window) form one room at the top, as they use one another. A shared include
# root would let a wrong include compile: this names it.
set -euo pipefail
cd "$(dirname "$0")/.."

ROOMS=(platform analysis sound engine player report windows tools)

rank_of_room() {
  local i
  for i in "${!ROOMS[@]}"; do [[ ${ROOMS[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo -1
}

# The room of a path below src/.
room_of() {
  local path=$1 top=${1%%/*}
  case $top in
    app | panel | display | dialogs) echo windows ;;
    player) [[ $(basename "$path") == dlg_* ]] && echo windows || echo player ;;
    report) [[ $(basename "$path") == dlg_* ]] && echo windows || echo report ;;
    *) echo "$top" ;;
  esac
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  from=$(room_of "$rel")
  from_rank=$(rank_of_room "$from")
  if [[ $from_rank -lt 0 ]]; then
    echo "check-includes: $file: folder src/${rel%%/*} is not in the list of rooms" >&2
    status=1
    continue
  fi
  while IFS= read -r inc; do
    [[ -z $inc ]] && continue
    to=$(room_of "$inc")
    to_rank=$(rank_of_room "$to")
    [[ $to_rank -lt 0 ]] && continue  # not one of ours
    if [[ $to_rank -gt $from_rank ]]; then
      echo "check-includes: $file includes \"$inc\": room $from may not include room $to" >&2
      status=1
    fi
    # Pure computation: the standard library and itself only.
    if [[ $from == analysis && $to != analysis ]]; then
      echo "check-includes: $file includes \"$inc\": analysis includes only itself" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  if [[ $from == analysis ]] &&
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Q[A-Za-z]*|pulse/[^>]*|portaudio\.h|mpg123\.h)>|std::(thread|jthread)\b' "$file" >&2; then
    echo "check-includes: $file: analysis starts no threads and uses no toolkit or sound library" >&2
    status=1
  fi
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

[[ $status -eq 0 ]] && echo "check-includes: every include points down (${ROOMS[*]})"
exit $status
