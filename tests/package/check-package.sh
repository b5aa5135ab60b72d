#!/usr/bin/env bash
# Builds the Debian package from this source with debian/rules (through
# scripts/build-deb.sh, as `make deb` does), lints it, checks that its
# dependencies resolve on this system (a simulated install: nothing is
# installed, and a selvane already installed is no obstacle), unpacks it into a
# scratch folder and runs the unpacked programs from there.
#
#   check-package.sh SOURCE_DIR OUT_DIR VERSION
set -u
src=$1 out=$2 version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/selvane-package.XXXXXX") || exit 1
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the package ---------------------------------------------------------------
changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "debian/changelog is at $changelog_version, the program at $version"
# the core unit tests have run in this build already
if ! DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash "$src/scripts/build-deb.sh" "$out" \
    >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    die "the Debian package did not build (dpkg-buildpackage)"
fi
arch=$(dpkg --print-architecture)
deb="$out/selvane_${changelog_version}_${arch}.deb"
[ -f "$deb" ] || die "no $(basename "$deb") in: $(ls "$out")"
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

# No error and no warning from lintian; infos are listed (the overrides say why
# theirs are right).
if command -v lintian >/dev/null 2>&1; then
    lintian --info --pedantic --show-overrides "$out/selvane_${changelog_version}_${arch}.changes" \
        >"$work/lintian.log" 2>&1
    sed -n 's/^\([IPNO]\): /  lintian \1: /p' "$work/lintian.log" | grep -v '^  lintian N:' | sort -u
    if grep -Eq '^[EW]: ' "$work/lintian.log"; then
        grep -E '^[EW]: ' "$work/lintian.log" >&2
        fail "lintian reports errors or warnings"
    fi
else
    fail "lintian is missing (scripts/install-deps.sh installs it)"
fi

# Dependencies come from the libraries the programs link (dpkg-shlibdeps), plus
# the window system plugins Qt loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6svg6 libpulse0 libmpg123-0 libportaudio2 libc6 qt6-qpa-plugins; do
    grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib"
done
grep -Eq '(^|, )qt6-wayland(,|$)' <<<"$(dpkg-deb -f "$deb" Recommends)" ||
    fail "the package does not recommend qt6-wayland: $(dpkg-deb -f "$deb" Recommends)"
homepage=$(dpkg-deb -f "$deb" Homepage)
metainfo_home=$(sed -n 's:.*<url type="homepage">\(.*\)</url>.*:\1:p' "$src/resources/io.github.velkorin.Selvane.metainfo.xml")
[ -n "$homepage" ] && [ "$homepage" = "$metainfo_home" ] ||
    fail "Homepage '$homepage' is not the metainfo's '$metainfo_home'"

# Resolvable here: apt would install the package and what it needs. Simulated,
# and without apt's lock, so nothing changes and a concurrent apt is no obstacle;
# --reinstall, so the same version already installed is still a real install.
if ! apt-get install --simulate --reinstall -o Debug::NoLocking=1 "$deb" >"$work/apt.log" 2>&1; then
    sed 's/^/  apt: /' "$work/apt.log" >&2
    fail "apt-get install --simulate does not resolve the package's dependencies"
elif ! grep -q '^Inst selvane ' "$work/apt.log"; then
    sed 's/^/  apt: /' "$work/apt.log" >&2
    fail "apt-get's simulation does not install selvane"
fi

# --- its files -----------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root" || die "dpkg-deb -x failed"
app_id=io.github.velkorin.Selvane
for f in usr/bin/selvane usr/bin/selvane-analyze \
    usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/selvane.svg \
    usr/share/man/man1/selvane.1.gz usr/share/man/man1/selvane-analyze.1.gz \
    usr/share/selvane/doc/guide.html usr/share/doc/selvane/copyright; do
    [ -s "$root/$f" ] || fail "the package has no /$f"
done
# every picture the guide shows is in the package beside it
for img in $(grep -o 'src="screenshots/[^"]*"' "$root/usr/share/selvane/doc/guide.html" | sed 's/^src="//; s/"$//'); do
    [ -s "$root/usr/share/selvane/doc/$img" ] || fail "the guide shows $img, which the package lacks"
done
# Debian's hardening flags reached the programs: bound at load, read-only
# relocations, fortified string functions, and no symbols left
for exe in selvane selvane-analyze; do
    dyn=$(readelf -d "$root/usr/bin/$exe" 2>&1)
    grep -Eq '\(FLAGS(_1)?\).*\bNOW\b' <<<"$dyn" || fail "$exe is not bound at load (-z now)"
    readelf -l "$root/usr/bin/$exe" | grep -q GNU_RELRO || fail "$exe has no RELRO segment"
    readelf -W --dyn-syms "$root/usr/bin/$exe" | grep -q '__[a-z]*_chk@' || fail "$exe calls no fortified function"
    readelf -W -S "$root/usr/bin/$exe" | grep -Eq '\.(symtab|debug_info|comment)\b' && fail "$exe is not stripped"
done
[ -e "$root/usr/bin/selvane-example" ] && fail "the test recording maker is packaged"
for size in 16 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/selvane.png"
    file -b "$png" 2>/dev/null | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "icon ${size}x${size}: $(file -b "$png" 2>&1)"
done
for page in selvane selvane-analyze; do
    man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err" | grep -q "^NAME" ||
        fail "man page $page does not format: $(head -c 300 "$work/man.err")"
    # an ISO date and nothing else mandoc would warn about
    mandoc -Tlint -W warning "$root/usr/share/man/man1/$page.1.gz" >"$work/mandoc.log" 2>&1 ||
        fail "mandoc warns about $page.1: $(head -c 300 "$work/mandoc.log")"
    for section in FILES ENVIRONMENT; do
        zgrep -q "^\.SH $section\$" "$root/usr/share/man/man1/$page.1.gz" || fail "man page $page has no $section"
    done
done
# every variable the program reads of its own is in its man page
zcat "$root/usr/share/man/man1/selvane.1.gz" >"$work/selvane.1"
variables=$(grep -rhoE '(getenv|qgetenv|qEnvironmentVariable[A-Za-z]*)\("[A-Z_]+"' "$src/src" |
    sed -E 's/.*\("//; s/"$//' | sort -u)
[ -n "$variables" ] || fail "no environment variable found in the source (the search is wrong)"
for var in $variables; do
    sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$work/selvane.1" | grep -qw "$var" ||
        fail "selvane(1) ENVIRONMENT does not name $var, which the program reads"
done
for f in 'XDG_CONFIG_HOME/Velkorin/Selvane.conf' 'XDG_DATA_HOME/Velkorin/Selvane/intonation' 'XDG_MUSIC_DIR'; do
    sed -n '/^\.SH FILES/,/^\.SH /p' "$work/selvane.1" | grep -q "$f" || fail "selvane(1) FILES does not name $f"
done
desktop="$root/usr/share/applications/$app_id.desktop"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
else
    fail "desktop-file-validate is missing (scripts/install-deps.sh installs desktop-file-utils)"
fi
grep -q '^Exec=selvane %F$' "$desktop" || fail "the desktop entry does not pass files (%F)"
for type in audio/mpeg audio/x-wav audio/wav; do
    grep -Eq "^MimeType=(.*;)?$type;" "$desktop" || fail "the desktop entry does not offer $type"
done
# Found in Chinese and Japanese: the menu entry's texts in both, and a software
# centre's search for the instrument or for tuning finds the program.
for lang in zh_CN zh_TW ja; do
    for key in Name GenericName Comment Keywords; do
        grep -q "^$key\[$lang\]=." "$desktop" || fail "the desktop entry has no $key[$lang]"
    done
done
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
for pair in zh_CN:二胡 zh_CN:调音 zh_TW:調音 ja:二胡 ja:チューナー; do
    lang=${pair%%:*} word=${pair#*:}
    grep -q "^Keywords\[$lang\]=\(.*;\)\?$word;" "$desktop" || fail "the desktop entry's $lang keywords lack $word"
    grep -q "<keyword xml:lang=\"$lang\">$word</keyword>" "$metainfo" || fail "the metainfo's $lang keywords lack $word"
done
for lang in zh_CN zh_TW ja; do
    for tag in name summary; do
        grep -q "<$tag xml:lang=\"$lang\">" "$metainfo" || fail "the metainfo has no $lang $tag"
    done
done
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/as.log" 2>&1 ||
    { sed 's/^/  appstream: /' "$work/as.log" >&2; fail "appstreamcli validate rejects the metainfo"; }

# --- the unpacked programs -----------------------------------------------------
out=$("$root/usr/bin/selvane" --version 2>&1)
[ "$out" = "selvane $version" ] || fail "unpacked selvane --version said '$out'"
out=$("$root/usr/bin/selvane" --help 2>&1 | sed -n 's/^The user guide: //p')
[ "$out" = "$root/usr/share/selvane/doc/guide.html" ] || fail "unpacked selvane --help names the guide as '$out'"

# A4 as a plain sine, half a second: the analysis names it.
sox -q -n -r 44100 -b 16 -c 1 "$work/a4.wav" synth 0.5 sine 440 vol 0.5 || die "sox could not make the test tone"
"$root/usr/bin/selvane-analyze" --csv "$work/a4.wav" >"$work/analyze.csv" 2>"$work/analyze.err" ||
    fail "unpacked selvane-analyze failed: $(head -c 300 "$work/analyze.err")"
blocks=$(awk -F, 'NR > 1 { n++ } END { print n + 0 }' "$work/analyze.csv")
a4=$(awk -F, 'NR > 1 && $3 == 48 && $2 > 439 && $2 < 441 { n++ } END { print n + 0 }' "$work/analyze.csv")
{ [ "$blocks" -gt 0 ] && [ "$a4" -eq "$blocks" ]; } ||
    fail "selvane-analyze found A4 in $a4 of $blocks blocks: $(head -n 4 "$work/analyze.csv" | tr '\n' ' ')"

# The window program on Qt's offscreen platform, in private folders; the home
# page it may open at exit is only noted. It paints its window, keeps running
# for a second, and ends cleanly when asked.
mkdir -p "$work/home" "$work/config" "$work/runtime" "$work/bin"
chmod 700 "$work/runtime"
printf '#!/bin/sh\necho "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen SELVANE_REPORT_STARTUP=1 \
    "$root/usr/bin/selvane" >"$work/app.out" 2>"$work/app.err" </dev/null &
app_pid=$!
# A generous bound for a loaded machine; the window normally paints well within a second.
for _ in $(seq 300); do
    grep -q '^first-paint-ms: ' "$work/app.out" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^first-paint-ms: ' "$work/app.out" || fail "the unpacked selvane painted no window"
sleep 1
if kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid"
    for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "the unpacked selvane did not end within 20 s of TERM"
    else
        wait "$app_pid"
        status=$?
        [ "$status" -eq 0 ] || fail "the unpacked selvane ended with status $status"
    fi
else
    wait "$app_pid"
    fail "the unpacked selvane ended by itself (status $?)"
fi
app_pid=""
if grep -Eiq 'could not (load|find) the qt platform plugin|cannot load library' "$work/app.err"; then
    fail "Qt could not load what it needs: $(head -c 500 "$work/app.err")"
fi

[ "$failures" -eq 0 ] && echo "package: builds, resolves, unpacks and runs"
exit $((failures > 0))
