#!/bin/sh
# Renders every picture with Qt's own SVG renderer into contact sheets:
#   OUTDIR/pictures.png  each picture at real size and magnified
#   OUTDIR/icons.png     the icon at 64 px, its 16 px image, the needle
#   OUTDIR/panel.png     the background under a mock panel (buttons, dial, logo)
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
"$BIN" - --ascii "$RES"/needle_147.svg > "$OUT/needle.txt"
echo "sheets in $OUT"
