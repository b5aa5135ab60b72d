#!/usr/bin/env python3
# The whole Windows program under Wine, on a virtual desktop with a private
# sound server (Wine's PulseAudio driver, so winmm's devices are the server's):
#
#   smoke.py FOLDER VERSION
#
# FOLDER holds selvane.exe as packaged (scripts/package-windows.sh), so a DLL
# missing from the package fails here. Checked: --version; selvane-analyze
# reads a file by a Unicode path; the main window appears; a 440 Hz tone in the
# input reads A4 on the meter (the meter's report on the standard output,
# SELVANE_REPORT_METER=1); the D key sounds 293.7 Hz at the sink; the settings
# are in the registry after the window is closed; the player opens the
# Unicode-named file given on the command line; a second copy hands its file
# over to the first and ends.
# Prints the start time (to the first paint) and leaves a screenshot,
# windows-smoke.png, in FOLDER's parent.
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "acceptance"))
from desktop import (TITLE, Failure, Listener, Player, Workdir, cents, check, pitch,  # noqa: E402
                     save_screenshot, sine, wait_for, windows_named, write_wav, xdo)

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
KEY = r"HKCU\Software\Velkorin\Selvane"
D4 = 440.0 * 2 ** (-7 / 12)


def wine(*args, **kw):
    return subprocess.run(["bash", WINE_RUN, *args], capture_output=True, text=True, timeout=120, **kw)


def reg(*args):
    return wine("reg", *args)


def main():
    folder, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    exe = os.path.join(folder, "selvane.exe")
    if not os.environ.get("PULSE_SERVER") or not os.environ.get("DISPLAY"):
        print("smoke: run inside scripts/with-audio-server.sh and scripts/with-virtual-desktop.sh")
        return 1
    w = Workdir("windows-smoke")
    proc = None
    try:
        r = wine(exe, "--version")
        print(f"--version: {r.stdout.strip()!r}")
        check(r.returncode == 0 and r.stdout.strip() == f"selvane {version}",
              f"--version printed {r.stdout!r} (exit {r.returncode})")

        # a file whose folder and name are not in any one code page
        uni = os.path.join(w.path, "二胡 练习")
        os.makedirs(uni)
        wav = os.path.join(uni, "例 é.wav")
        write_wav(wav, sine(440.0, 2))
        r = wine(os.path.join(folder, "selvane-analyze.exe"), "--csv", wav)
        # block,estimate_hz,note_index,cents,peak_bin; A4 is note 48
        rows = [ln for ln in r.stdout.splitlines()[1:] if ln.split(",")[2:3] == ["48"]]
        print(f"selvane-analyze on {os.path.basename(wav)!r}: exit {r.returncode}, {len(rows)} A4 rows")
        check(r.returncode == 0 and len(rows) >= 5, f"selvane-analyze could not read a Unicode path: {r.stdout[-400:]}{r.stderr[-400:]}")

        # a first run's settings: none but today's date (no home page at exit)
        reg("delete", KEY, "/f")
        check(reg("query", KEY).returncode != 0, "the settings key is still there after deleting it")
        reg("add", KEY + r"\User", "/v", "today", "/d", time.strftime("%Y/%m/%d"), "/f")

        out_path = os.path.join(w.path, "selvane.out")
        out = open(out_path, "w")
        env = dict(os.environ, SELVANE_REPORT_METER="1", SELVANE_REPORT_STARTUP="1")
        t0 = time.monotonic()
        proc = subprocess.Popen(["bash", WINE_RUN, exe], stdout=out, stderr=subprocess.STDOUT, env=env)

        def text():
            with open(out_path, encoding="utf-8", errors="replace") as f:
                return f.read()

        def alive():
            if proc.poll() is not None:
                raise Failure(f"selvane.exe ended with {proc.returncode}: {text()[-1500:]}")
            return True

        wid = wait_for("the main window", lambda: alive() and (windows_named("^" + TITLE) or [None])[0],
                       timeout=90)
        shown = time.monotonic() - t0
        paint = wait_for("the first paint", lambda: re.search(r"first-paint-ms: ([0-9.]+)", text()), timeout=30)
        print(f"window after {shown:.1f} s; first paint {float(paint.group(1)) / 1000:.2f} s after main")

        tone = Player(sine(440.0, 20), w.path, "a4")
        try:
            def reads_a4():
                alive()
                lines = [ln for ln in text().splitlines() if ln.startswith("meter:")]
                return lines and re.match(r"meter: A4 ", lines[-1]) and lines[-1]
            line = wait_for("the meter to read A4", reads_a4, timeout=40, step=0.5)
            print(f"440 Hz in: {line}")
            time.sleep(1.5)
            save_screenshot(os.path.join(os.path.dirname(folder), "windows-smoke.png"))
        finally:
            tone.stop()

        xdo("windowactivate", "--sync", wid)
        time.sleep(0.3)
        xdo("key", "--window", wid, "d")

        def heard():
            alive()
            lis = Listener(w.path, f"heard-{time.monotonic_ns()}")
            lis.wait_seconds(1.6)
            a = lis.stop()
            f = pitch(a[int(0.3 * 44100):])
            return f if f and abs(cents(f, D4)) < 5 else None
        f = wait_for("the D key's tone at the sink", heard, timeout=30, step=0)
        print(f"D key: heard {f:.2f} Hz at the sink")
        xdo("key", "--window", wid, "d")  # off again

        # closed as a person closes it: the settings are saved on the way out
        xdo("windowactivate", "--sync", wid)
        xdo("key", "alt+F4")
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("selvane.exe still running 30 s after its window was closed")
        q = reg("query", KEY, "/s")
        values = [ln.split()[0] for ln in q.stdout.splitlines() if "REG_" in ln]
        print(f"registry {KEY}: {len(values)} values, e.g. {values[:6]}")
        check(q.returncode == 0 and len(values) > 3, f"the settings are not in the registry: {q.stdout[-800:]}")

        # the same Unicode file given on the command line opens in the player
        proc = subprocess.Popen(["bash", WINE_RUN, exe, wav], stdout=out, stderr=subprocess.STDOUT, env=env)
        wait_for("the player with the Unicode file", lambda: alive() and windows_named("^例 é\\.wav"), timeout=60)
        print("the player opened 例 é.wav from the command line")

        # one copy at a time: a second start hands its file to the first (a named
        # pipe) and ends; the first one's player opens it
        wav2 = os.path.join(uni, "第二.wav")
        write_wav(wav2, sine(330.0, 3))
        second = subprocess.Popen(["bash", WINE_RUN, exe, wav2], stdout=out, stderr=subprocess.STDOUT, env=env)
        try:
            code = second.wait(40)
        except subprocess.TimeoutExpired:
            second.kill()
            raise Failure("a second copy is still running 40 s after it started")
        alive()
        mains = windows_named("^" + TITLE)
        print(f"second copy: ended with {code}; {len(mains)} main window")
        check(code == 0 and len(mains) == 1, f"second copy ended with {code}, {len(mains)} main windows")
        wait_for("the first copy's player with the handed-over file", lambda: alive() and windows_named("^第二\\.wav"),
                 timeout=30)
        print("the first copy opened 第二.wav, handed over by the second")
    except Failure as e:
        save_screenshot(os.path.join(os.path.dirname(folder), "windows-smoke-failed.png"))
        print(f"FAILED: {e}")
        return 1
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
        w.clean()
    print("windows smoke: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
