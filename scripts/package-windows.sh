#!/usr/bin/env bash
# Makes the Windows folder, its zip and the installer from a cross build:
#   scripts/package-windows.sh BUILD_DIR VERSION
# BUILD_DIR/package/Selvane/                     the portable folder
# BUILD_DIR/package/selvane-VERSION-windows.zip  the folder, zipped
# BUILD_DIR/package/selvane-VERSION-setup.exe    the NSIS installer
# The folder holds the two programs, Qt's platform and style plugins, the
# translations the program loads, the guide, and exactly the DLLs these need:
# each found by following the import tables from the programs and plugins,
# system DLLs left out. A DLL that is neither ours nor Windows' fails the build.
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:?usage: package-windows.sh BUILD_DIR VERSION}" && pwd)
VERSION=${2:?usage: package-windows.sh BUILD_DIR VERSION}
PREFIX=$(bash "$HERE/scripts/build-windows-deps.sh" --prefix) || {
  echo "package-windows: the Windows dependencies are not complete in $PREFIX" >&2; exit 1; }
OBJDUMP=x86_64-w64-mingw32-objdump
STRIP=x86_64-w64-mingw32-strip
# Windows' own DLLs: the ones Wine implements, by name
SYSTEM_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
SEARCH=("$PREFIX/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)

OUT=$BUILD/package
DIR=$OUT/Selvane
rm -rf "$DIR"
mkdir -p "$DIR/plugins/platforms" "$DIR/plugins/styles" "$DIR/translations" "$DIR/doc/screenshots"

say() { printf '[package-windows] %s\n' "$*"; }

install -m 644 "$BUILD/selvane.exe" "$BUILD/selvane-analyze.exe" "$DIR/"
cp "$PREFIX/plugins/platforms/qwindows.dll" "$DIR/plugins/platforms/"
# the native look of buttons and dialogs
cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$DIR/plugins/styles/"
# the Qt translations the program loads for its Chinese and Japanese texts
cp "$PREFIX/translations/qtbase_zh_CN.qm" "$PREFIX/translations/qtbase_ja.qm" "$DIR/translations/"
cp "$HERE/docs/guide.html" "$DIR/doc/"
cp "$HERE"/docs/screenshots/guide-*.png "$DIR/doc/screenshots/" 2>/dev/null || true
cp "$HERE/COPYING" "$DIR/COPYING.txt"
# Qt finds its plugins and translations beside the program, wherever the folder is
printf '[Paths]\nPrefix=.\nPlugins=plugins\nTranslations=translations\n' > "$DIR/qt.conf"

find_dll() {
  local d
  for d in "${SEARCH[@]}"; do
    [[ -f $d/$1 ]] && { echo "$d/$1"; return 0; }
  done
  return 1
}

declare -A SEEN=()
queue=("$DIR/selvane.exe" "$DIR/selvane-analyze.exe" "$DIR/plugins/platforms/qwindows.dll"
       "$DIR/plugins/styles/qwindowsvistastyle.dll")
while ((${#queue[@]})); do
  file=${queue[0]}; queue=("${queue[@]:1}")
  while read -r name; do
    key=${name,,}
    [[ -n ${SEEN[$key]:-} ]] && continue
    SEEN[$key]=1
    if src=$(find_dll "$name"); then
      cp "$src" "$DIR/$name"
      queue+=("$DIR/$name")
    elif [[ -f $SYSTEM_DLLS/$key || $key == api-ms-win-* ]]; then
      :
    else
      echo "package-windows: $file needs $name, which is neither built here nor part of Windows" >&2
      exit 1
    fi
  done < <("$OBJDUMP" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
# no debugging symbols in what users download
find "$DIR" \( -name '*.exe' -o -name '*.dll' \) -exec "$STRIP" --strip-unneeded {} +
say "folder: $DIR ($(find "$DIR" -name '*.dll' | wc -l) DLLs: $(cd "$DIR" && find . -name '*.dll' | sed 's|^\./||' | sort | tr '\n' ' '))"

ZIP=$OUT/selvane-$VERSION-windows.zip
rm -f "$ZIP"
(cd "$OUT" && zip -qr9 "$ZIP" Selvane)
say "portable zip: $ZIP ($(du -k "$ZIP" | cut -f1) KiB)"

SETUP=$OUT/selvane-$VERSION-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$VERSION" -DSRCDIR="$DIR" -DOUTFILE="$SETUP" \
  -DICON="$BUILD/pictures/selvane.ico" "$HERE/resources/windows/selvane.nsi"
say "installer: $SETUP ($(du -k "$SETUP" | cut -f1) KiB)"
