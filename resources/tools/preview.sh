#!/bin/sh
# Renders every picture with Qt's own SVG renderer into contact sheets:
#   OUTDIR/pictures.png  each picture at real size and magnified
#   OUTDIR/icons.png     the icon at 64 px, its 16 px image, the needle
#   OUTDIR/panel.png     the background under a mock panel (buttons, dial, logo)
#   OUTDIR/player.png    the file player's 20 x 20 buttons at real size and x8
# Usage: resources/tools/preview.sh [OUTDIR]   (default /tmp/selvane-pictures)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
RES=$(dirname "$HERE")
OUT=${1:-/tmp/selvane-pictures}
BIN=${RENDER_SHEET:-/tmp/render_sheet}
mkdir -p "$OUT"
if [ ! -x "$BIN" ] || [ "$HERE/render_sheet.cpp" -nt "$BIN" ]; then
    g++ -std=c++20 -fPIC -O1 "$HERE/render_sheet.cpp" -o "$BIN" \
        $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
fi
export QT_QPA_PLATFORM=offscreen
"$BIN" "$OUT/pictures.png" --zoom 4 \
    "$RES"/btn_136.svg "$RES"/btn_137.svg "$RES"/btn_138.svg "$RES"/btn_139.svg \
    "$RES"/btn_140.svg "$RES"/btn_141.svg "$RES"/btn_142.svg "$RES"/btn_143.svg \
    "$RES"/btn_144.svg "$RES"/btn_145.svg "$RES"/btn_146.svg "$RES"/btn_147.svg
"$BIN" "$OUT/icons.png" --zoom 4 \
    "$RES"/icon_128.svg "$RES"/icon_128_16.svg "$RES"/icon_128.svg@16x16 "$RES"/needle_147.svg
"$BIN" "$OUT/logo.png" --zoom 3 "$RES"/logo_134.svg
"$BIN" "$OUT/background.png" --zoom 1 "$RES"/background_133.svg
"$BIN" "$OUT/panel.png" --panel "$RES"/background_133.svg "$RES"/logo_134.svg \
    "$RES"/btn_136.svg "$RES"/btn_137.svg "$RES"/btn_139.svg \
    "$RES"/btn_146.svg "$RES"/btn_143.svg "$RES"/btn_141.svg \
    "$RES"/btn_144.svg "$RES"/btn_145.svg "$RES"/btn_138.svg
"$BIN" "$OUT/player.png" --zoom 8 \
    "$RES"/player_164.svg "$RES"/player_165.svg "$RES"/player_166.svg "$RES"/player_167.svg \
    "$RES"/player_168.svg "$RES"/player_169.svg "$RES"/player_170.svg "$RES"/player_171.svg \
    "$RES"/player_172.svg "$RES"/player_173.svg "$RES"/player_174.svg
"$BIN" - --ascii "$RES"/needle_147.svg > "$OUT/needle.txt"
echo "sheets in $OUT"
