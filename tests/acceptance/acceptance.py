#!/usr/bin/env python3
# Acceptance tests of the whole program, driven as a person drives it.
#
#   acceptance.py GROUP SELVANE_EXE
#
# GROUP is one of the functions named in GROUPS below. Each case prints what it
# saw and heard; the first failed check ends the group with exit status 1 and a
# screenshot beside the build (acceptance-GROUP.png). SELVANE_ACCEPTANCE_KEEP=1
# keeps the group's files (settings, sound heard, saved recordings).
import array
import math
import os
import struct
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (RATE, TITLE, end_all, Failure, Listener, Player, Selvane, Workdir, cents, check,  # noqa: E402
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
                # the smoothed needle settles within 3 cents on the side of
                # zero, of a reading within a cent or two of the tone
                lo = (want_cents - 6) * PX_PER_CENT - 2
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
        xdo("mousemove", x, strip_y)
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
    # A second apart to 10 ms, as rendered. A click never comes early; one may
    # come late when the output ran dry on a loaded machine (and the first
    # after the start does on PipeWire): said, and allowed twice.
    late = [g for g in gaps if g > RATE + 441]
    print(f"gaps {[round(g / RATE, 3) for g in gaps]}, {len(late)} late")
    check(all(g >= RATE - 441 for g in gaps), "a click came early")
    check(len(late) <= 2, f"{len(late)} clicks late")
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


def align(heard, played, threshold=2000):
    """Where played starts in heard: the first loud samples matched, then the
    best of a few neighbouring offsets. Returns (offset, worst difference, SNR dB)."""
    h0 = next((i for i, v in enumerate(heard) if abs(v) >= threshold), None)
    p0 = next(i for i, v in enumerate(played) if abs(v) >= threshold)
    check(h0 is not None, "the played sound is not there at all")
    best = None
    for off in range(h0 - p0 - 8, h0 - p0 + 9):
        if off < 0 or off + len(played) > len(heard):
            continue
        seg = heard[off:off + len(played)]
        err = sum((a - b) ** 2 for a, b in zip(seg, played))
        if best is None or err < best[1]:
            best = (off, err, max(abs(a - b) for a, b in zip(seg, played)))
    check(best is not None, "the played sound is cut off")
    off, err, worst = best
    power = sum(v * v for v in played)
    snr = 10 * math.log10(power / err) if err else 999.0
    return off, worst, snr


def fitted(heard, played):
    """The gain that best maps played onto heard, and what is left then, in dB."""
    pp = sum(v * v for v in played)
    gain = sum(a * b for a, b in zip(heard, played)) / pp
    err = sum((a - gain * b) ** 2 for a, b in zip(heard, played))
    return gain, (10 * math.log10(gain * gain * pp / err) if err else 999.0)


def wav_file(path):
    """Header fields and samples of a WAV file, checked as a player would read it."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file")
    check(struct.unpack("<I", data[4:8])[0] == len(data) - 8, "the RIFF size is not the file's")
    check(data[12:16] == b"fmt ", "no fmt chunk first")
    fmt_size = struct.unpack("<I", data[16:20])[0]
    tag, channels, rate, byte_rate, align_, bits = struct.unpack("<HHIIHH", data[20:36])
    check((fmt_size, tag, channels, rate, byte_rate, align_, bits) == (18, 1, 1, 44100, 88200, 2, 16),
          f"format {fmt_size, tag, channels, rate, byte_rate, align_, bits}")
    pos = 20 + fmt_size
    check(data[pos:pos + 4] == b"data", "no data chunk after fmt")
    size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
    check(size == len(data) - pos - 8, f"data size {size} is not the rest of the file")
    a = array.array("h")
    a.frombytes(data[pos + 8:pos + 8 + size])
    return a


def recorder(exe, w):
    """REC, STOP, PLAY and SAVE: the WAV file holds what was played in, and
    PLAY sounds it again."""
    app = Selvane(exe, w.sub("recorder")).start()
    pipewire = server_is_pipewire()
    played = sine(330, 1.0, 8000) + sine(550, 1.0, 8000)
    t0 = time.monotonic()
    app.press("REC")
    time.sleep(0.5)
    tone = Player(played, w.path, "recorded")
    tone.wait()
    time.sleep(1.0)
    app.press("STOP")
    elapsed = time.monotonic() - t0

    target = os.path.join(w.path, "take.wav")
    app.press("SAVE")
    dlg = wait_for("the save dialog", lambda: [x for x in windows_named(".") if x != app.wid
                                               and "Save" in window_name(x)])[0]
    xdo("windowactivate", "--sync", dlg)
    keys("ctrl+a")
    type_text(target)
    keys("Return")
    wait_for("the saved file", lambda: os.path.exists(target) and complete_wav(target), timeout=60)
    rec = wav_file(target)
    seconds = len(rec) / RATE
    off, worst, snr = align(rec, played)
    print(f"saved {seconds:.2f} s (REC to STOP {elapsed:.2f} s); the tone at {off / RATE:.2f} s, "
          f"worst difference {worst}, {snr:.1f} dB")
    check(seconds >= off / RATE + 2.0, "the recording ends before the played sound does")
    check(seconds <= elapsed + 1.0, f"{seconds:.2f} s recorded between clicks {elapsed:.2f} s apart")
    # what was played in, sample for sample; PipeWire's channel mixing between
    # the test's mono stream, its stereo sink and the mono input scales it
    if pipewire:
        gain, snr = fitted(rec[off:off + len(played)], played)
        print(f"PipeWire: the input carries the sound at {gain:.3f} times, then {snr:.1f} dB")
        check(snr >= 30, f"the recording differs from what was played ({snr:.1f} dB after the gain)")
    else:
        check(worst <= 1, f"the recording differs from what was played by up to {worst}")
    # PipeWire resamples (44.1 to 48 kHz and back), which moves the sound by a
    # fraction of a sample and spreads its edges over a few: 10 ms either side of
    # the tone are not "where none was played" there
    margin = RATE // 100 if pipewire else 0
    rest = rec[:max(0, off - margin)] + rec[off + len(played) + margin:]
    check(max(abs(v) for v in rest) < 200 if rest else True, "sound in the recording where none was played")

    lis = Listener(w.path, "playback")
    lis.wait_seconds(0.3)
    app.press("PLAY")
    lis.wait_seconds(0.3 + seconds + 2.0)
    heard = lis.stop()
    off2, _, _ = align(heard, played, threshold=1500)
    _, snr2 = fitted(heard[off2:off2 + len(played)], played)
    print(f"PLAY: heard the tone again, {snr2:.1f} dB")
    check(snr2 >= 20, f"PLAY sounds something else ({snr2:.1f} dB)")


def window_name(wid):
    return subprocess.run(["xdotool", "getwindowname", str(wid)], capture_output=True, text=True).stdout


def complete_wav(path):
    try:
        with open(path, "rb") as f:
            head = f.read(8)
        return len(head) == 8 and struct.unpack("<I", head[4:8])[0] == os.path.getsize(path) - 8
    except OSError:
        return False


def parameters(exe, w):
    """A4 at 442 in the parameter dialog moves the meter's zero at once, and
    the setting is still there after a restart."""
    home = w.sub("parameters")
    app = Selvane(exe, home).start()
    tone = Player(sine(A4, 90), w.path, "a4")
    try:
        zero = wait_for("the needle at the centre", lambda: needle_within(app, -2, 5))
        print(f"A4 = 440: needle {zero:+.1f} px")
        app.press("S")
        dlg = wait_for("the parameter dialog", lambda: windows_named("^Set Parameter$"))[0]
        dx, dy, _, _ = window_origin(dlg)
        click(dx + 40, dy + 43)  # the A4 value, whose arrows the Up key steps
        for _ in range(20):
            keys("Up")
        click(dx + 201, dy + 24)  # OK
        wait_for("the dialog to close", lambda: not windows_named("^Set Parameter$"))
        # 440 Hz is 7.9 cents flat of a 442 Hz A4
        low = wait_for("the needle left of the centre", lambda: needle_within(app, -17, -5))
        print(f"A4 = 442: needle {low:+.1f} px")
        app.close()
        app.wait_gone()
        again = Selvane(exe, home, name="again").start()
        low2 = wait_for("the needle left of the centre after a restart", lambda: needle_within(again, -17, -5))
        print(f"after a restart: needle {low2:+.1f} px")
    finally:
        tone.stop()


def needle_within(app, lo, hi):
    n = app.meter_needle()
    if n is not None and lo <= n <= hi:
        return n if n else 0.001
    return None


def player(exe, w):
    """A file opened with the program plays; the analysis follows it; slowed
    to 75 % it lasts longer at the same pitch, transposed it sounds higher."""
    home = w.sub("player")
    song = os.path.join(w.path, "g4.wav")
    write_wav(song, sine(note(46), 6.0, 9000))
    lis = Listener(w.path, "file")
    app = Selvane(exe, home, args=[song]).start()
    trace = wait_for("the trace on G4", lambda: trace_at(app, -200), timeout=30, step=0.2)
    print(f"file: trace {trace}")
    lis.wait_sounded()
    check_heard(lis.stop(), "file", 6.0, note(46), 5)

    pl = wait_for("the player", lambda: windows_named(r"g4\.wav"))[0]
    xdo("windowactivate", "--sync", pl)
    for _ in range(5):
        keys("minus")
    keys("shift+equal")
    px, py, _, _ = window_origin(pl)
    lis = Listener(w.path, "slowed")
    click(px + 37, py + 15)  # PLAY
    trace = wait_for("the trace a semitone up", lambda: trace_at(app, -100), timeout=30, step=0.2)
    print(f"slowed and transposed: trace {trace}")
    lis.wait_sounded()
    check_heard(lis.stop(), "slowed and transposed", 8.0, note(47), 8)


def check_heard(heard, what, seconds, freq, tolerance_cents):
    """From its first sound to its last the file lasts so long, at that pitch."""
    played = loud_stretches(heard)
    check(played, f"{what}: nothing heard")
    s, e = played[0][0], played[-1][1]
    f = pitch(heard[s + RATE:])
    print(f"{what}: heard {(e - s) / RATE:.2f} s at {f:.2f} Hz, sounding {seconds_of(played)}")
    check(abs((e - s) / RATE - seconds) < 0.05 * seconds, f"{what}: not {seconds} s long")
    check(abs(cents(f, freq)) < tolerance_cents, f"{what}: sounds at {f:.2f} Hz, not {freq:.2f}")
    return played


def gapless(exe, w):
    """A file plays without a gap, at its own speed and slowed."""
    home = w.sub("gapless")
    song = os.path.join(w.path, "d5.wav")
    write_wav(song, sine(note(53), 4.0, 9000))
    lis = Listener(w.path, "file")
    app = Selvane(exe, home, args=[song]).start()
    lis.wait_sounded()
    played = check_heard(lis.stop(), "file", 4.0, note(53), 5)
    check(len(played) == 1, "the file sounded with a gap")
    pl = wait_for("the player", lambda: windows_named(r"d5\.wav"))[0]
    xdo("windowactivate", "--sync", pl)
    for _ in range(5):
        keys("minus")
    px, py, _, _ = window_origin(pl)
    lis = Listener(w.path, "slowed")
    click(px + 37, py + 15)  # PLAY
    lis.wait_sounded()
    played = check_heard(lis.stop(), "slowed", 4.0 / 0.75, note(53), 5)
    check(len(played) == 1, "the slowed file sounded with a gap")


def seconds_of(stretches):
    return ", ".join(f"{s / RATE:.2f}-{e / RATE:.2f} s" for s, e in stretches)


def trace_at(app, want_cents):
    s = screenshot()
    t, lines = app.newest_trace(s), app.view_lines(s)
    if not t or not lines:
        return None
    c = (t[1] - lines[0]) * 5
    return f"{t[0]} at {c:+.0f} cents" if abs(c - want_cents) <= 10 else None


def report(exe, w):
    """The intonation report of a file of three held notes names those notes."""
    home = w.sub("report")
    song = os.path.join(w.path, "three.wav")
    notes = (41, 48, 55)  # D4, A4, E5
    samples = sine(note(notes[0]), 3.0, 9000)
    for n in notes[1:]:
        samples += sine(note(n), 3.0, 9000)
    write_wav(song, samples)
    lis = Listener(w.path, "file")
    app = Selvane(exe, home, args=[song]).start()
    lis.wait_sounded()
    lis.stop()
    xa4, _, bottom = wait_for("the view's string lines", app.view_lines)
    # the view's context menu, down to its "Intonation Report"
    click(xa4 + 10, bottom - 100, button=3)
    time.sleep(0.5)
    for _ in range(20):
        keys("Down")
    keys("Return")
    rep = wait_for("the report", lambda: windows_named("^Intonation Report$"))[0]
    rx, ry, rw, rh = window_origin(rep)
    click(rx + rw - 166, ry + rh - 33)  # "Export CSV...", in the bottom right corner
    dlg = wait_for("the save dialog", lambda: [x for x in windows_named(".") if "Save" in window_name(x)])[0]
    xdo("windowactivate", "--sync", dlg)
    target = os.path.join(w.path, "report.csv")
    keys("ctrl+a")
    type_text(target)
    keys("Return")
    wait_for("the exported table", lambda: os.path.exists(target))
    with open(target) as f:
        rows = [line.strip().split(",") for line in f if line.strip()]
    print("report:", rows)
    check(rows[0][:2] == ["note", "note_index"], "no table header")
    table = {r[0]: r for r in rows[1:]}
    check(sorted(table) == sorted(["D4", "A4", "E5"]), f"the report shows {sorted(table)}, not D4, A4, E5")
    for name, r in table.items():
        check(abs(float(r[4])) < 5, f"{name} is off by {r[4]} cents")
        check(1.0 < float(r[3]) <= 3.0, f"{name} counted for {r[3]} s of its 3 s")


def instances(exe, w):
    """A second copy raises the first and goes; closing while the metronome
    sounds leaves silence at once and the process gone within 2 s."""
    home = w.sub("instances")
    app = Selvane(exe, home, {"Tempo": 300, "Rhythm": 0}).start()
    xdo("windowminimize", "--sync", app.wid)
    wait_for("the window minimized", lambda: app.wid not in windows_named("^" + TITLE))
    second = Selvane(exe, home, name="second").start(wait_window=False)
    code = second.wait_gone(60)
    check(code == 0, f"the second copy ended with {code}")
    wait_for("the first copy's window shown again", lambda: app.wid in windows_named("^" + TITLE))
    check(len(windows_named("^" + TITLE)) == 1, "two main windows")
    print("second copy: ended, the first shown again")
    wait_for("the panel painted again", app.panel_painted)

    app.press("M")
    lis = Listener(w.path, "closing")
    wait_for("the metronome", lambda: len(loud_stretches(lis.samples())) >= 3, timeout=30)
    app.close()
    t_close = time.monotonic()
    at_close = int(lis.seconds() * RATE)
    app.wait_gone(30)
    gone = time.monotonic() - t_close
    lis.wait_seconds(lis.seconds() + 1.5)
    heard = lis.stop()
    clicks = [s for s, _ in loud_stretches(heard)]
    late = [s for s in clicks if s > at_close + RATE // 4]
    print(f"closed: {len(clicks) - len(late)} clicks before, {len(late)} after; gone after {gone:.2f} s")
    check(not late, f"clicks {[round((s - at_close) / RATE, 2) for s in late]} s after the close")
    check(gone <= 2.5, f"the process took {gone:.2f} s to end")


GROUPS = {"tuner": tuner, "tones": tones, "recorder": recorder, "parameters": parameters,
          "player": player, "gapless": gapless, "report": report, "instances": instances}


def main():
    group, exe = sys.argv[1], os.path.abspath(sys.argv[2])
    if not os.environ.get("PULSE_SERVER") or not os.environ.get("DISPLAY"):
        print("acceptance: run inside a private sound server and a virtual desktop "
              "(scripts/with-audio-server.sh, scripts/with-virtual-desktop.sh)")
        return 1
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
        if os.environ.get("SELVANE_ACCEPTANCE_KEEP"):
            print(f"kept {w.path}")
        else:
            w.clean()
    print(f"{group}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
