#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it only
# installs what is missing. --windows adds what the Windows build needs (`make
# windows`): the mingw-w64 cross compiler, Wine to test under, NSIS.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  # libraries
  qt6-base-dev qt6-svg-dev libqt6svg6 portaudio19-dev libpulse-dev libmpg123-dev
  libfftw3-dev librubberband-dev qt6-charts-dev qt6-translations-l10n
  # Qt Charts' CMake package needs the OpenGL one
  libqt6opengl6-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev lame
  # headless display, window manager, fonts, screenshots
  xvfb xauth openbox x11-apps x11-utils xdotool imagemagick fonts-dejavu-core fonts-dejavu-extra fonts-noto-cjk fonts-liberation2
  # private sound server for the audio tests
  pulseaudio pulseaudio-utils libasound2-plugins sox
  # the latency measurement's tone writer and its figures
  python3
  # the desktop's own sound server, privately, for the same tests
  pipewire pipewire-pulse wireplumber dbus
  # packaging checks
  appstream dpkg-dev file desktop-file-utils debhelper lintian mandoc
  # the Wayland app id seen on a headless compositor
  weston qt6-wayland
)

if [[ ${1:-} == --windows ]]; then
  PACKAGES+=(
    # the cross compiler (posix threads: std::thread) and the dependencies' builds
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev mingw-w64-tools make patch xz-utils
    # the tests under Wine, the installer, the portable zip
    wine wine64 nsis zip
  )
fi

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: this system has no apt. Install by hand the equivalents of:" >&2
  printf '  %s\n' "${PACKAGES[@]}" >&2
  echo "(a C++20 compiler, CMake >= 3.25, Ninja, Qt 6 Widgets + Svg, PortAudio, libmpg123," >&2
  echo " GoogleTest, Google Benchmark, lame, Xvfb, openbox, PulseAudio)" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo); else
    echo "install-deps: not root and no sudo; install these packages: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
