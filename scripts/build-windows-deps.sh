#!/usr/bin/env bash
# Cross-builds the program's Windows dependencies from Debian's own source
# packages with Debian's mingw-w64 (posix threads), each once, into a cache
# outside the checkout:
#   ~/.cache/selvane-windows/<versions>/prefix
# <versions> comes from the versions of the Linux packages the program builds
# against here and of the cross compiler, so a cache is reused while they match
# and a new one is made when one of them changes.
#
#   scripts/build-windows-deps.sh            build what is missing, print the prefix last
#   scripts/build-windows-deps.sh --prefix   print the prefix it would use and whether it is complete
#
# SELVANE_WINDOWS_CACHE sets the cache's root; JOBS the parallel jobs (all cores).
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
# the user's own home, also inside scripts that set HOME to a private one
USER_HOME=$(getent passwd "$(id -u)" | cut -d: -f6 || true)
ROOT=${SELVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-${USER_HOME:-$HOME}/.cache}/selvane-windows}
JOBS=${JOBS:-$(nproc)}
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$HERE/cmake/mingw-w64-x86_64.cmake
# raised when a recipe below changes what it builds
RECIPE=1

say() { printf '[windows-deps] %s\n' "$*" >&2; }
die() { printf '[windows-deps] error: %s\n' "$*" >&2; exit 1; }

# binary package here -> source package whose version the cache follows
COMPONENTS=(qtbase qtsvg qtcharts mpg123 fftw3 rubberband googletest)
declare -A BINARY=(
  [qtbase]=qt6-base-dev [qtsvg]=qt6-svg-dev [qtcharts]=qt6-charts-dev [mpg123]=libmpg123-dev
  [fftw3]=libfftw3-dev [rubberband]=librubberband-dev [googletest]=libgtest-dev
)
declare -A TITLE=(
  [qtbase]="Qt base" [qtsvg]="Qt SVG" [qtcharts]="Qt Charts" [mpg123]=mpg123
  [fftw3]=FFTW [rubberband]="Rubber Band" [googletest]=GoogleTest
)
declare -A SRCPKG SRCVER

source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" 2>/dev/null \
    || die "the Linux package $1 is not installed (run scripts/install-deps.sh first)"
}

versions() {
  local c
  for c in "${COMPONENTS[@]}"; do
    read -r SRCPKG[$c] SRCVER[$c] < <(source_of "${BINARY[$c]}")
  done
  read -r _ GCCVER < <(source_of g++-mingw-w64-x86-64-posix)
  read -r _ CRTVER < <(source_of mingw-w64-x86-64-dev)
}

command -v dpkg-query >/dev/null || die "needs a Debian system (dpkg-query)"
versions
QTVER=${SRCVER[qtbase]%%+*}
VERSION_LIST=$(
  echo "recipe $RECIPE"
  echo "gcc-mingw-w64 $GCCVER"
  echo "mingw-w64 $CRTVER"
  for c in "${COMPONENTS[@]}"; do echo "${SRCPKG[$c]} ${SRCVER[$c]}"; done
)
KEY="qt${QTVER}-gcc$($TRIPLE-gcc-posix -dumpversion | cut -d. -f1)-$(printf '%s\n' "$VERSION_LIST" | sha1sum | cut -c1-8)"
CACHE=$ROOT/$KEY
PREFIX=$CACHE/prefix

# Qt SVG may be missing from the archive mirror (its source has been seen
# unfetchable): the program then carries its pictures pre-rendered.
OPTIONAL=qtsvg

complete() {
  local c
  for c in "${COMPONENTS[@]}"; do
    [[ -f $PREFIX/.done-$c ]] || { [[ $c == "$OPTIONAL" && -f $PREFIX/.unavailable-$c ]]; } || return 1
  done
  [[ -f $PREFIX/.done-translations ]]
}

if [[ ${1:-} == --prefix ]]; then
  echo "$PREFIX"
  complete
  exit
fi

for tool in $TRIPLE-gcc-posix $TRIPLE-g++-posix cmake ninja make; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh --windows installs it)"
done

mkdir -p "$CACHE"/{src,build,logs} "$PREFIX"
printf '%s\n' "$VERSION_LIST" > "$CACHE/VERSIONS"
say "cache $CACHE"
say "versions: $(printf '%s\n' "$VERSION_LIST" | tr '\n' ';' | sed 's/;$//; s/;/; /g')"

# --- Debian's source packages -------------------------------------------------
# A private apt state with deb-src entries made from this machine's own apt
# sources: nothing on the system changes and no host is named here.
APTDIR=$CACHE/apt
APT=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$APTDIR/sources"
     -o "Dir::State::Lists=$APTDIR/lists" -o "Dir::Cache=$APTDIR/cache" -o Debug::NoLocking=1
     -o Acquire::Languages=none)

prepare_apt() {
  [[ -f $APTDIR/.ready ]] && return
  say "apt: deb-src entries from this machine's apt sources"
  mkdir -p "$APTDIR"/{sources,lists/partial,cache/archives/partial}
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
      > "$APTDIR/sources/src$((n++)).sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$APTDIR/sources/src$((n++)).list"
  done
  apt-get "${APT[@]}" update -qq >"$CACHE/logs/apt-update.log" 2>&1 \
    || { tail -5 "$CACHE/logs/apt-update.log" >&2; die "apt-get update of the deb-src entries failed"; }
  touch "$APTDIR/.ready"
}

# Unpacks SRCPKG[$1]=SRCVER[$1] into $CACHE/src/$1 with Debian's patches applied;
# prints the source folder. The upstream tarball's signature is not needed.
fetch() {
  local c=$1 dir=$CACHE/src/$1 dl=$CACHE/src/$1.dl
  if [[ ! -f $dir/.unpacked ]]; then
    prepare_apt
    say "${TITLE[$c]}: apt-get source ${SRCPKG[$c]}=${SRCVER[$c]}"
    rm -rf "$dir" "$dl"; mkdir -p "$dl" "$dir"
    (cd "$dl" && apt-get "${APT[@]}" source --download-only "${SRCPKG[$c]}=${SRCVER[$c]}") \
      >"$CACHE/logs/$c-source.log" 2>&1 || true
    local orig deb
    orig=$(ls "$dl"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
    deb=$(ls "$dl"/*.debian.tar.* 2>/dev/null | head -1 || true)
    if [[ -z $orig ]]; then
      grep -h '^E:' "$CACHE/logs/$c-source.log" >&2 || true
      [[ $c == "$OPTIONAL" ]] && { say "${TITLE[$c]}: no source (log: $CACHE/logs/$c-source.log)"; exit 1; }
      die "the source of ${SRCPKG[$c]} ${SRCVER[$c]} could not be fetched (log: $CACHE/logs/$c-source.log)"
    fi
    tar -C "$dir" --strip-components=1 -xf "$orig"
    if [[ -n $deb ]]; then
      tar -C "$dir" -xf "$deb"
      if [[ -f $dir/debian/patches/series ]]; then
        local p
        while read -r p _; do
          [[ -z $p || $p == \#* ]] && continue
          patch -d "$dir" -p1 -s -N < "$dir/debian/patches/$p" >>"$CACHE/logs/$c-source.log" 2>&1 \
            || die "${SRCPKG[$c]}: Debian's patch $p does not apply"
        done < "$dir/debian/patches/series"
      fi
    fi
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# run_logged COMPONENT STEP COMMAND...: the output goes to the component's log
run_logged() {
  local c=$1 step=$2; shift 2
  local log=$CACHE/logs/$c.log
  say "${TITLE[$c]}: $step"
  echo "== $step: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    tail -25 "$log" >&2
    die "${TITLE[$c]}: $step failed (whole log: $log)"
  fi
}

CCACHE=()
command -v ccache >/dev/null && CCACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CROSS_CMAKE=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
             -DSELVANE_WINDOWS_PREFIX="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" "${CCACHE[@]}")
QT_TOOLCHAIN=$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake
AUTOCONF_ENV=(CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix AR=$TRIPLE-gcc-ar-posix
              RANLIB=$TRIPLE-gcc-ranlib-posix STRIP=$TRIPLE-strip)

build_qtbase() {
  local src b=$CACHE/build/qtbase
  src=$(fetch qtbase)
  rm -rf "$b"
  # Debian's tarball has no src/3rdparty/wintab: no tablet events. The host's
  # own Qt (moc, rcc, uic) does the build-time work.
  run_logged qtbase configure cmake -S "$src" -B "$b" "${CROSS_CMAKE[@]}" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DFEATURE_tabletevent=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=ON
  run_logged qtbase "build ($JOBS jobs)" cmake --build "$b" -j "$JOBS"
  run_logged qtbase install cmake --install "$b"
}

build_qt_module() {
  local c=$1 src b=$CACHE/build/$1
  src=$(fetch "$c")
  rm -rf "$b"
  run_logged "$c" configure cmake -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QT_TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" "${CCACHE[@]}" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  run_logged "$c" "build ($JOBS jobs)" cmake --build "$b" -j "$JOBS"
  run_logged "$c" install cmake --install "$b"
}
build_qtsvg() { build_qt_module qtsvg; }
build_qtcharts() { build_qt_module qtcharts; }

build_mpg123() {
  local src b=$CACHE/build/mpg123
  src=$(fetch mpg123)
  rm -rf "$b"; mkdir -p "$b"
  # only the decoding library; the program has its own audio output
  run_logged mpg123 configure env -C "$b" "${AUTOCONF_ENV[@]}" "$src/configure" --host=$TRIPLE \
    --prefix="$PREFIX" --enable-shared --disable-static --disable-components --enable-libmpg123 \
    --with-cpu=x86-64
  run_logged mpg123 "build ($JOBS jobs)" make -C "$b" -j "$JOBS"
  run_logged mpg123 install make -C "$b" install
}

build_fftw3() {
  local src b=$CACHE/build/fftw3
  src=$(fetch fftw3)
  rm -rf "$b"; mkdir -p "$b"
  # double precision, as on Linux (fftw3.pc)
  run_logged fftw3 configure env -C "$b" "${AUTOCONF_ENV[@]}" "$src/configure" --host=$TRIPLE \
    --prefix="$PREFIX" --enable-shared --disable-static --enable-sse2 --enable-avx \
    --with-our-malloc --disable-fortran --disable-doc
  run_logged fftw3 "build ($JOBS jobs)" make -C "$b" -j "$JOBS"
  run_logged fftw3 install make -C "$b" install
}

build_rubberband() {
  local src b=$CACHE/build/rubberband ver=${SRCVER[rubberband]%%+*}
  src=$(fetch rubberband)
  rm -rf "$b"; mkdir -p "$b"
  # The library's one-file build (its own FFT and resampler), linked statically.
  run_logged rubberband compile $TRIPLE-g++-posix -std=c++14 -O3 -DNDEBUG -I"$src" \
    -c "$src/single/RubberBandSingle.cpp" -o "$b/RubberBandSingle.o"
  run_logged rubberband archive $TRIPLE-gcc-ar-posix rcs "$b/librubberband.a" "$b/RubberBandSingle.o"
  mkdir -p "$PREFIX/include/rubberband" "$PREFIX/lib/pkgconfig"
  cp "$src"/rubberband/*.h "$PREFIX/include/rubberband/"
  cp "$b/librubberband.a" "$PREFIX/lib/"
  cat > "$PREFIX/lib/pkgconfig/rubberband.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: rubberband
Description: Audio time-stretching and pitch-shifting library
Version: $ver
Libs: -L\${libdir} -lrubberband
Cflags: -I\${includedir}
EOF
}

build_googletest() {
  local src b=$CACHE/build/googletest
  src=$(fetch googletest)
  rm -rf "$b"
  run_logged googletest configure cmake -S "$src" -B "$b" "${CROSS_CMAKE[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
  run_logged googletest "build ($JOBS jobs)" cmake --build "$b" -j "$JOBS"
  run_logged googletest install cmake --install "$b"
}

# Qt's own translations: the Linux package's .qm files are the same files.
install_translations() {
  local dir=/usr/share/qt6/translations
  ls "$dir"/qtbase_*.qm >/dev/null 2>&1 || die "no $dir/qtbase_*.qm (package qt6-translations-l10n)"
  mkdir -p "$PREFIX/translations"
  cp "$dir"/qtbase_*.qm "$dir"/qt_*.qm "$PREFIX/translations/" 2>/dev/null || cp "$dir"/qtbase_*.qm "$PREFIX/translations/"
  touch "$PREFIX/.done-translations"
  say "Qt translations: $(ls "$PREFIX/translations" | wc -l) .qm files from the Linux package"
}

# fast ones first, so that the tests' libraries are there early
ORDER=(mpg123 fftw3 rubberband googletest qtbase qtcharts qtsvg)
started=$SECONDS
for c in "${ORDER[@]}"; do
  if [[ -f $PREFIX/.done-$c ]]; then
    say "${TITLE[$c]} ${SRCVER[$c]}: in the cache"
    continue
  fi
  t0=$SECONDS
  : >"$CACHE/logs/$c.log"
  if [[ $c == "$OPTIONAL" ]]; then
    if ! (fetch "$c" >/dev/null); then
      say "${TITLE[$c]}: its source cannot be fetched now; going on without it (tried again next run)"
      touch "$PREFIX/.unavailable-$c"
      continue
    fi
    rm -f "$PREFIX/.unavailable-$c"
  fi
  say "${TITLE[$c]} ${SRCVER[$c]}: building"
  "build_$c"
  echo "${SRCPKG[$c]} ${SRCVER[$c]}" > "$PREFIX/.done-$c"
  # what is installed is all that is kept (Qt's build alone is gigabytes)
  rm -rf "$CACHE/build/$c" "$CACHE/src/$c" "$CACHE/src/$c.dl"
  say "${TITLE[$c]}: done in $((SECONDS - t0)) s"
done
[[ -f $PREFIX/.done-translations ]] || install_translations
say "all built ($((SECONDS - started)) s this run)"
echo "$PREFIX"
