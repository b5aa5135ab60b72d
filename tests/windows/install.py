#!/usr/bin/env python3
# The installer under Wine, as a user runs it: installs silently for the user,
# then the Start-menu entry starts the program (its window appears and hears a
# 440 Hz tone as A4), "Open with" is offered for MP3 and WAV, and the
# uninstaller takes away what was installed and leaves the settings.
#
#   install.py SETUP.exe
#
# Runs inside scripts/with-audio-server.sh and scripts/with-virtual-desktop.sh;
# leaves a screenshot, windows-installed.png, beside SETUP.exe.
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "acceptance"))
from desktop import TITLE, Failure, Player, Workdir, check, save_screenshot, sine, wait_for, windows_named, xdo  # noqa: E402

WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run.sh")
LINK = r"%APPDATA%\Microsoft\Windows\Start Menu\Programs\Selvane\Selvane.lnk"


def wine(*args, timeout=180):
    return subprocess.run(["bash", WINE_RUN, *args], capture_output=True, text=True, timeout=timeout)


def unix_path(win):
    r = wine("cmd", "/c", "echo", win)
    return wine("winepath", "-u", r.stdout.strip().strip('"')).stdout.strip()


def main():
    setup = os.path.abspath(sys.argv[1])
    w = Workdir("windows-install")
    try:
        t0 = time.monotonic()
        r = wine(setup, "/S")
        check(r.returncode == 0, f"the installer ended with {r.returncode}: {r.stderr[-800:]}")
        print(f"installed silently in {time.monotonic() - t0:.1f} s")
        folder = unix_path(r"%LOCALAPPDATA%\Programs\Selvane")
        for f in ("selvane.exe", "selvane-analyze.exe", "uninstall.exe", "Qt6Core.dll", "qt.conf",
                  "plugins/platforms/qwindows.dll", "doc/guide.html", "translations/qtbase_zh_CN.qm"):
            check(os.path.isfile(os.path.join(folder, f)), f"{f} is not in {folder}")
        link = unix_path(LINK)
        check(os.path.isfile(link), f"no Start-menu entry at {link}")
        guide_link = os.path.join(os.path.dirname(link), "Selvane guide.lnk")
        check(os.path.isfile(guide_link), "no Start-menu entry for the guide")
        for ext in (".mp3", ".wav"):
            q = wine("reg", "query", rf"HKCU\Software\Classes\{ext}\OpenWithProgids")
            check("Selvane.AudioFile" in q.stdout, f"Selvane is not offered to open {ext} files")
        q = wine("reg", "query", r"HKCU\Software\Classes\Selvane.AudioFile\shell\open\command")
        check("selvane.exe" in q.stdout and "%1" in q.stdout, f"the open command is wrong: {q.stdout}")
        print(f"installed to {folder}: Start-menu entries, Open with for MP3 and WAV")

        # started the way a user starts it: from the Start menu's entry
        wine("reg", "add", r"HKCU\Software\Velkorin\Selvane\User", "/v", "today", "/d",
             time.strftime("%Y/%m/%d"), "/f")
        out = open(os.path.join(w.path, "start.log"), "w")
        starter = subprocess.Popen(["bash", WINE_RUN, "start", "/wait", "/unix", link], stdout=out,
                                   stderr=subprocess.STDOUT)
        wid = wait_for("the window started from the Start menu", lambda: (windows_named("^" + TITLE) or [None])[0],
                       timeout=90)
        tone = Player(sine(440.0, 12), w.path, "a4")
        try:
            time.sleep(5)
            save_screenshot(os.path.join(os.path.dirname(setup), "windows-installed.png"))
        finally:
            tone.stop()
        xdo("windowactivate", "--sync", wid)
        xdo("key", "alt+F4")
        starter.wait(40)
        print("started from the Start menu and closed")

        r = wine(os.path.join(folder, "uninstall.exe"), "/S")
        # the uninstaller copies itself away and returns at once
        wait_for("the uninstaller to finish", lambda: not os.path.exists(os.path.join(folder, "selvane.exe")),
                 timeout=60)
        wait_for("the folder to go", lambda: not os.path.exists(folder), timeout=30)
        check(not os.path.exists(link), "the Start-menu entry is still there")
        q = wine("reg", "query", r"HKCU\Software\Classes\.mp3\OpenWithProgids")
        check("Selvane.AudioFile" not in q.stdout, "MP3 files still offer Selvane")
        check(wine("reg", "query", r"HKCU\Software\Velkorin\Selvane").returncode == 0,
              "the uninstaller took the user's settings")
        print("uninstalled: folder, entries and Open with gone; the settings kept")
    except Failure as e:
        save_screenshot(os.path.join(os.path.dirname(setup), "windows-install-failed.png"))
        print(f"FAILED: {e}")
        return 1
    finally:
        w.clean()
    print("windows install: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
