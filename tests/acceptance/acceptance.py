#!/usr/bin/env python3
# Acceptance tests of the whole program, driven as a person drives it.
#
#   acceptance.py GROUP SELVANE_EXE
#
# GROUP is one of the functions named in GROUPS below. Each case prints what it
# saw and heard; the first failed check ends the group with exit status 1 and a
# screenshot beside the build (acceptance-GROUP.png).
import os
import struct
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (RATE, end_all, Failure, Listener, Player, Selvane, Workdir, cents, check,  # noqa: E402
                     click, keys, loud_stretches, pitch, rms, save_screenshot, screenshot,
                     server_is_pipewire, sine, type_text, wait_for, window_origin, windows_named,
                     write_wav, xdo)

A4 = 440.0
D4 = 440.0 * 2 ** (-7 / 12)
PX_PER_CENT = 174 / 100  # the meter's scale: 50 cents to the outermost line


def note(n):
    return A4 * 2 ** ((n - 48) / 12)


def heard_pitch(w, app, seconds=1.5, skip=0.4):
    """Listens to the output for a while and returns the pitch heard."""
    lis = Listener(w.path, f"heard-{time.monotonic_ns()}")
    lis.wait_seconds(skip + seconds)
    a = lis.stop()
    start = int(skip * RATE)
    return pitch(a[start:])


# ---------------------------------------------------------------- groups

def tuner(exe, w):
    """The meter's needle and the view's trace follow a played tone."""
    app = Selvane(exe, w.sub("tuner")).start()
    for label, freq, want_cents, colour in (("A4 +20 cents", A4 * 2 ** (20 / 1200), 20, "yellow"),
                                            ("D4", D4, 0, "green")):
        tone = Player(sine(freq, 12), w.path, "tuner")
        try:
            def settled():
                s = screenshot()
                needle = app.meter_needle(s)
                trace = app.newest_trace(s)
                lines = app.view_lines(s)
                if needle is None or trace is None or lines is None:
                    return None
                # the smoothed needle settles within 3 cents on the side of zero
                lo = (want_cents - 4) * PX_PER_CENT - 2
                hi = want_cents * PX_PER_CENT + 2
                if not lo <= needle <= hi:
                    return None
                return needle, trace, lines
            needle, (kind, tx), (xa4, xd4, _) = wait_for(f"the meter to show {label}", settled)
            # a block centred 20 px a semitone right of A0; the view adds 0.7 Hz
            block_cents = (tx - xa4) * 5 if freq > 400 else (tx - xd4) * 5
            print(f"{label}: needle {needle:+.1f} px, trace {kind} at {block_cents:+.0f} cents")
            check(kind == colour, f"{label}: the newest trace block is {kind}, not {colour}")
            check(abs(block_cents - want_cents) <= 10,
                  f"{label}: the trace block stands {block_cents:+.0f} cents from its note")
        finally:
            tone.stop()


def tones(exe, w):
    """D4, A4 and the key strip sound the right frequencies; the metronome's
    "3+2" at 60 keeps a second between clicks and accents the first and fourth."""
    app = Selvane(exe, w.sub("tones"), {"Tempo": 60, "Rhythm": 4}).start()
    for button, want in (("D4", D4), ("A4", A4)):
        app.press(button)
        f = wait_for(f"the {button} tone", lambda: heard_pitch(w, app), timeout=30, step=0)
        print(f"{button}: heard {f:.2f} Hz")
        check(abs(cents(f, want)) < 5, f"{button} sounds {f:.2f} Hz, not {want:.2f} Hz")
    app.press("A4")  # off again
    wait_for("silence after A4 again", lambda: rms(quiet_sample(w)) < 30, timeout=20, step=0)

    # the key strip: hold the button on a note's band under the plot
    xa4, xd4, bottom = wait_for("the view's string lines", app.view_lines)
    strip_y = bottom + 20
    for n, x in ((48, xa4), (41, xd4), (51, xa4 + 60)):
        xdo("mousemove", "--sync", x, strip_y)
        time.sleep(0.2)
        xdo("mousedown", 1)
        try:
            f = wait_for(f"the key tone of note {n}", lambda: heard_pitch(w, app), timeout=30, step=0)
        finally:
            xdo("mouseup", 1)
        print(f"key strip note {n}: heard {f:.2f} Hz")
        check(abs(cents(f, note(n))) < 5, f"the key strip's note {n} sounds {f:.2f} Hz, not {note(n):.2f}")
    wait_for("silence after the key is let go", lambda: rms(quiet_sample(w)) < 30, timeout=20, step=0)

    app.press("M")
    lis = Listener(w.path, "metronome")
    lis.wait_seconds(8.5)
    a = lis.stop()
    app.press("M")
    clicks = loud_stretches(a, threshold=600)
    starts = [s for s, _ in clicks]
    peaks = [max(abs(v) for v in a[s:e]) for s, e in clicks]
    print("metronome clicks at", [round(s / RATE, 3) for s in starts], "peaks", peaks)
    check(len(starts) >= 7, f"{len(starts)} clicks in 8.5 s at 60 per minute")
    gaps = [b - a_ for a_, b in zip(starts, starts[1:])]
    # after the first, whose start the server may delay, a second apart to 10 ms
    for g in gaps[1:]:
        check(abs(g - RATE) <= 441, f"clicks {g / RATE:.3f} s apart, not 1 s")
    loudest = max(peaks)
    levels = [round(p / loudest, 2) for p in peaks]
    bar = [1.0, 0.1, 0.1, 0.3, 0.1]
    first = levels.index(1.0)
    for i, lv in enumerate(levels):
        want = bar[(i - first) % 5]
        check(abs(lv - want) <= 0.35 * want + 0.02, f"click {i} at {lv:.2f} of the loudest, not {want}")


def quiet_sample(w):
    lis = Listener(w.path, f"quiet-{time.monotonic_ns()}")
    lis.wait_seconds(0.8)
    return lis.stop()[RATE // 5:]


GROUPS = {"tuner": tuner, "tones": tones}


def main():
    group, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    w = Workdir(group)
    try:
        GROUPS[group](exe, w)
    except Failure as e:
        shot = os.path.join(os.path.dirname(exe), f"acceptance-{group}.png")
        save_screenshot(shot)
        print(f"FAILED: {e} (screen at the failure: {shot})")
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        end_all()
        w.clean()
    print(f"{group}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
