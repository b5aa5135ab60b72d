#!/usr/bin/env bash
# Builds the Debian package (debian/) unsigned from a copy of this source tree,
# so the checkout gets no obj-* folder and no debian/ build leftovers:
#
#   build-deb.sh OUTDIR
#
# OUTDIR receives selvane_<version>_<arch>.deb, its debug symbols, .buildinfo
# and .changes; the copy and its build stay in OUTDIR/src for the next run
# (ccache finds the same paths again). DEB_BUILD_OPTIONS is honoured
# (nocheck skips the core unit tests); parallel= defaults to 6 jobs.
set -euo pipefail
out=${1:?usage: build-deb.sh OUTDIR}
src=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
mkdir -p "$out"
out=$(cd "$out" && pwd)
copy="$out/src/selvane-$version"
rm -rf "$copy"
mkdir -p "$copy"

# what git tracks plus new files not ignored; without git, all but build trees
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1 &&
    [ "$(git -C "$src" rev-parse --show-toplevel)" = "$src" ]; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -xf - -C "$copy"
else
    tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./out -cf - . | tar -xf - -C "$copy"
fi

case " ${DEB_BUILD_OPTIONS:-} " in
*" parallel="*) ;;
*) export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=6" ;;
esac
# debhelper gives the build a HOME of its own; keep ccache's store the user's
if command -v ccache >/dev/null 2>&1; then
    CCACHE_DIR=$(ccache -k cache_dir)
    export CCACHE_DIR
fi
rm -f "$out"/selvane_*.deb "$out"/selvane-dbgsym_*.deb "$out"/selvane_*.changes "$out"/selvane_*.buildinfo
(cd "$copy" && dpkg-buildpackage -us -uc -b)
# dpkg-buildpackage leaves its results beside the source folder
mv "$out"/src/selvane_"$version"_* "$out"/src/selvane-dbgsym_"$version"_* "$out"/ 2>/dev/null || true
ls "$out"/selvane_"$version"_*.deb
