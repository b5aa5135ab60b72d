#!/usr/bin/env bash
# The house's arrows, checked on the includes. The folder is the room (a window's
# room is its folder under gui/). A room may include itself and the rooms it is
# allowed below; only app/ includes app/; a window includes no other window but
# gui/common; the cores and notation include no toolkit; analysis holds no
# threads, locks or atomics; a new global object needs a place on the list below.
# Usage: check-includes.sh [ROOT] (default: this checkout).
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

# What each room may include besides itself.
declare -A ALLOWED=(
  [platform]=""
  [notation]=""
  [analysis]="notation"
  [sound]="analysis notation platform"
  [engine]="sound analysis notation platform"
  [player]="engine sound analysis notation platform"
  [report]="engine sound analysis notation platform"
  [gui/common]="player report engine sound analysis notation platform"
  [gui/panel]="gui/common player report engine sound analysis notation platform"
  [gui/display]="gui/common player report engine sound analysis notation platform"
  [gui/dialogs]="gui/common player report engine sound analysis notation platform"
  [gui/player]="gui/common player report engine sound analysis notation platform"
  [gui/report]="gui/common player report engine sound analysis notation platform"
  [app]="gui/common gui/panel gui/display gui/dialogs gui/player gui/report player report engine sound analysis notation platform"
  [tools]="player report engine sound analysis notation platform"
)
# Rooms without the toolkit.
QT_FREE=" platform notation analysis sound engine player report "

# Global objects that are not constant, each where it is declared; the names
# are the program's process-wide objects and the analysis thread's arrays.
EXTERN_ALLOWED=(
  "src/sound/note_scale.h:theDoreme"
  "src/engine/sound_engine.h:theRecordStore theKeyTone theEngine g_InBlocks g_OutBlocks g_BlockSamples g_CaptureWindow g_hWindowMutex g_hBlockEvent g_bAnalysisRunning g_bFileFeed g_hFileFeedMutex g_FileFeedBlock"
  "src/report/intonation_log.h:theIntonation"
  "src/analysis/pitch_analysis.h:g_FftRe g_FftIm g_AnalysisFrame g_Spectrum g_PitchHistory"
  "src/player/file_play_thread.h:g_pFilePlayThread"
  "src/player/file_loader.h:g_fnAvailableMemory"
  "src/gui/display/graph_view.h:g_pDlgFullScreen"
  "src/gui/panel/btn_image.h:g_nBlinkCounter"
)

room_of() {  # a path below src/
  local top=${1%%/*}
  if [[ $top == gui ]]; then
    local rest=${1#gui/}
    echo "gui/${rest%%/*}"
  else
    echo "$top"
  fi
}

extern_allowed() {  # file name
  local entry
  for entry in "${EXTERN_ALLOWED[@]}"; do
    [[ ${entry%%:*} == "$1" ]] || continue
    [[ " ${entry#*:} " == *" $2 "* ]] && return 0
  done
  return 1
}

status=0
fail() { echo "check-includes: $*" >&2; status=1; }

while IFS= read -r file; do
  rel=${file#src/}
  from=$(room_of "$rel")
  if [[ ! -v ALLOWED[$from] ]]; then
    fail "$file: src/$from is not one of the rooms"
    continue
  fi
  while IFS= read -r inc; do
    [[ -z $inc ]] && continue
    to=$(room_of "$inc")
    [[ -v ALLOWED[$to] ]] || continue  # not one of ours
    [[ $to == "$from" ]] && continue
    if [[ " ${ALLOWED[$from]} " != *" $to "* ]]; then
      if [[ $to == app ]]; then
        fail "$file includes \"$inc\": only app/ includes app/"
      elif [[ $from == gui/* && $to == gui/* ]]; then
        fail "$file includes \"$inc\": a window includes no other window's room (only gui/common)"
      else
        fail "$file includes \"$inc\": room $from may not include room $to"
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")

  if [[ $QT_FREE == *" $from "* ]] &&
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q[A-Za-z]*>' "$file" >&2; then
    fail "$file: room $from uses no toolkit"
  fi
  if [[ $from == analysis ]] &&
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(atomic|mutex|thread|shared_mutex|condition_variable|pulse/[^>]*|portaudio\.h|mpg123\.h)>|std::(thread|jthread|atomic|mutex)\b' "$file" >&2; then
    fail "$file: analysis computes and returns: no threads, locks, atomics or sound libraries"
  fi

  # extern declarations of objects that are not constant (functions have a '(' before ';')
  while IFS= read -r decl; do
    [[ -z $decl ]] && continue
    name=$(sed -E 's/\[.*//; s/[[:space:]]*;.*//; s/.*[[:space:]*&]//' <<<"${decl%%;*}")
    extern_allowed "$file" "$name" || fail "$file: a new global object \"$name\" (keep state in an object, or add it to the list in $0 with a reason)"
  done < <(grep -E '^[[:space:]]*extern[[:space:]]' "$file" | grep -vE 'extern[[:space:]]+(const|constexpr)[[:space:]]|extern[[:space:]]+"C"|\(' || true)
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

[[ $status -eq 0 ]] && echo "check-includes: every include follows the house's arrows"
exit $status
