# What a person at the desktop does and perceives, for the acceptance tests:
# start the program with a settings file of its own, click and type with
# xdotool, look at the screen (raw screenshots read at known pixels), play sound
# into the input and listen to what the sound server's output carries.
# Runs inside a virtual desktop (scripts/with-virtual-desktop.sh) and a private
# sound server (scripts/with-audio-server.sh or scripts/with-pipewire-server.sh).
import array
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time

RATE = 44100
TITLE = "Erhu Selvane"
# The control panel's buttons: centres in the panel's pixels.
BUTTONS = {
    "D4": (38, 110), "A4": (113, 110), "M": (187, 108),
    "REC": (38, 170), "STOP": (113, 170), "S": (187, 171),
    "PLAY": (38, 235), "SAVE": (113, 235), "H": (187, 235),
}
METER = (11, 11, 204, 61)  # x, y, w, h in the panel
A4_LINE = (0, 223, 0)      # the outer open string's line in the view
D4_LINE = (255, 0, 0)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(what, probe, timeout=30.0, step=0.3):
    """Polls probe() until it returns something true; fails after timeout."""
    end = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > end:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(step)


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


# ---------------------------------------------------------------- sound

def sine(freq, seconds, amp=9000, rate=RATE):
    n = int(seconds * rate)
    w = 2 * math.pi * freq / rate
    return array.array("h", (int(amp * math.sin(w * i)) for i in range(n)))


def write_raw(path, samples):
    with open(path, "wb") as f:
        f.write(samples.tobytes())


def write_wav(path, samples, rate=RATE):
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def server_is_pipewire():
    return "PipeWire" in run("pactl", "info")


class Player:
    """Plays samples into the default output, whose monitor the program hears."""

    def __init__(self, samples, workdir, name="tone"):
        path = os.path.join(workdir, name + ".raw")
        write_raw(path, samples)
        self.proc = subprocess.Popen(
            ["pacat", "--playback", "--raw", f"--rate={RATE}", "--channels=1", "--format=s16le",
             f"--client-name=acceptance-{name}", path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=60):
        self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Listener:
    """Records what the default output sounds, from its monitor."""

    def __init__(self, workdir, name="heard"):
        self.path = os.path.join(workdir, name + ".raw")
        self.proc = subprocess.Popen(
            ["parec", "--raw", f"--rate={RATE}", "--channels=1", "--format=s16le",
             "--latency-msec=20", "-d", run("pactl", "get-default-sink").strip() + ".monitor", self.path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def seconds(self):
        try:
            return os.path.getsize(self.path) / 2 / RATE
        except OSError:
            return 0.0

    def wait_seconds(self, seconds, timeout=60):
        wait_for(f"{seconds} s of sound", lambda: self.seconds() >= seconds, timeout, 0.1)

    def wait_sounded(self, quiet=1.0, timeout=60):
        """Waits until something has sounded and then been quiet for a while."""
        state = {"seen": 0, "heard": False}

        def done():
            a = self.samples()
            if not state["heard"]:
                state["heard"] = any(abs(v) >= 1000 for v in a[state["seen"]:])
                state["seen"] = len(a)
                return False
            tail = a[-int(quiet * RATE):]
            return len(a) > quiet * RATE and max(abs(v) for v in tail) < 1000

        wait_for("a sound and then quiet", done, timeout, 0.5)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.samples()

    def samples(self):
        a = array.array("h")
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except OSError:
            return a
        a.frombytes(data[: len(data) // 2 * 2])
        return a


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def pitch(samples, lo=80.0, hi=1200.0):
    """The fundamental of a steady stretch, by the normalised autocorrelation's
    first strong peak, refined between lags; 0 when there is no clear pitch."""
    x = [float(s) for s in samples[:6144]]
    n = len(x) // 2
    if n < 1000 or rms(samples[:6144]) < 100:
        return 0.0
    lag_lo, lag_hi = int(RATE / hi), int(RATE / lo) + 1
    r0 = sum(v * v for v in x[:n])

    def r(lag):
        return sum(x[i] * x[i + lag] for i in range(n))

    rs = {lag: r(lag) / r0 for lag in range(lag_lo - 1, lag_hi + 2)}
    best = max(rs[lag] for lag in range(lag_lo, lag_hi + 1))
    for lag in range(lag_lo, lag_hi + 1):
        # the first peak near the best is the period, not one of its multiples
        if rs[lag] >= 0.9 * best and rs[lag] >= rs[lag - 1] and rs[lag] >= rs[lag + 1]:
            a, b, c = rs[lag - 1], rs[lag], rs[lag + 1]
            d = a - 2 * b + c
            shift = 0.5 * (a - c) / d if d else 0.0
            return RATE / (lag + shift)
    return 0.0


def cents(f, ref):
    return 1200 * math.log2(f / ref)


def loud_stretches(samples, threshold=1000, window=441):
    """Stretches (start, end) in samples whose 10 ms peaks pass the threshold."""
    out, start = [], None
    for i in range(0, len(samples) - window, window):
        loud = max(abs(v) for v in samples[i:i + window]) >= threshold
        if loud and start is None:
            start = i
        elif not loud and start is not None:
            out.append((start, i))
            start = None
    if start is not None:
        out.append((start, len(samples)))
    return out


# ---------------------------------------------------------------- screen

class Screen:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def px(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def find(self, colour, box):
        """Pixels of exactly that colour inside box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box
        want = bytes(colour)
        hits = []
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.data[(y * self.width + max(0, x0)) * 3:(y * self.width + min(self.width, x1)) * 3]
            i = row.find(want)
            while i >= 0:
                if i % 3 == 0:
                    hits.append((max(0, x0) + i // 3, y))
                i = row.find(want, i + 1)
        return hits


def screenshot():
    geo = run("xwininfo", "-root")
    w = int(geo.split("Width:")[1].split()[0])
    h = int(geo.split("Height:")[1].split()[0])
    data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    return Screen(w, h, data)


def save_screenshot(path):
    subprocess.run(["import", "-silent", "-window", "root", path], check=False)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True)


def windows_named(pattern):
    p = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                       capture_output=True, text=True)
    return [int(w) for w in p.stdout.split()]


def window_origin(wid):
    info = run("xwininfo", "-id", str(wid))
    x = int(info.split("Absolute upper-left X:")[1].split()[0])
    y = int(info.split("Absolute upper-left Y:")[1].split()[0])
    w = int(info.split("Width:")[1].split()[0])
    h = int(info.split("Height:")[1].split()[0])
    return x, y, w, h


def click(x, y, button=1):
    # no --sync: it waits for a motion that never comes when the pointer is there already
    xdo("mousemove", x, y)
    time.sleep(0.15)
    xdo("click", button)


def keys(*names, window=None):
    if window:
        xdo("key", "--window", window, *names)
    else:
        xdo("key", *names)


def type_text(text):
    xdo("type", "--delay", "20", text)


# ---------------------------------------------------------------- the program

RUNNING = []  # every program started, ended at the group's end


def end_all():
    while RUNNING:
        RUNNING.pop().kill()


class Selvane:
    """One run of the program as a user starts it, with its own settings."""

    def __init__(self, exe, workdir, settings=None, args=(), runtime=None, name="selvane"):
        self.exe, self.workdir, self.name = exe, workdir, name
        self.home = os.path.join(workdir, "home")
        self.config = os.path.join(workdir, "config")
        self.runtime = runtime or os.path.join(workdir, "runtime")
        for d in (self.home, os.path.join(self.config, "Velkorin"), self.runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        conf = os.path.join(self.config, "Velkorin", "Selvane.conf")
        if settings is not None or not os.path.exists(conf):
            lines = ["[Setting]"] + [f"{k}={v}" for k, v in (settings or {}).items()]
            # today's date already stored: no home page opened on exit
            lines += ["", "[User]", "today=" + time.strftime("%Y/%m/%d"), ""]
            with open(conf, "w") as f:
                f.write("\n".join(lines))
        self.conf = conf
        self.args = list(args)
        self.proc = None
        self.wid = None

    def env(self):
        e = dict(os.environ)
        e.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.runtime,
                 XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                 QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8", LANG="C.UTF-8", LANGUAGE="")
        e.pop("SELVANE_REPORT_METER", None)
        return e

    def start(self, wait_window=True):
        self.out = open(os.path.join(self.workdir, self.name + ".log"), "w")
        self.proc = subprocess.Popen([self.exe, *self.args], env=self.env(), stdout=self.out,
                                     stderr=subprocess.STDOUT)
        RUNNING.append(self)
        if wait_window:
            self.wid = wait_for("the main window",
                                lambda: self.alive() and (windows_named("^" + TITLE) or [None])[0],
                                timeout=60)
            # settled on the screen: its panel painted
            wait_for("the panel painted", lambda: self.panel_painted(), timeout=30)
        return self

    def alive(self):
        if self.proc.poll() is not None:
            raise Failure(f"{self.name} ended with {self.proc.returncode}: {self.log()}")
        return True

    def log(self):
        try:
            with open(os.path.join(self.workdir, self.name + ".log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def origin(self):
        return window_origin(self.wid)[:2]

    def panel_painted(self):
        x, y = self.origin()
        s = screenshot()
        mx, my, mw, mh = METER
        # the meter's dial: a white face inside its bevel
        return s.px(x + mx + mw // 2 - 30, y + my + 20)[0] > 200

    def press(self, button):
        x, y = self.origin()
        bx, by = BUTTONS[button]
        click(x + bx, y + by)

    def close(self):
        """Closes the main window with its close box, as a person does (the
        window manager's close request)."""
        xdo("windowactivate", "--sync", self.wid)
        xdo("key", "alt+F4")

    def wait_gone(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} still running {timeout} s after closing")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.out.close()

    # --- what the person sees

    def meter_needle(self, s=None):
        """The needle's offset from the dial's centre in pixels, or None when
        no needle is to be seen (a run of dark pixels across the needle's shaft)."""
        s = s or screenshot()
        ox, oy = self.origin()
        mx, my, mw, mh = METER
        y = oy + my + 44  # across the needle's 7-pixel shaft
        # the needle inverts: black over the white face, cyan over a dark red
        # line; over a grey line it is grey again, so allow one-pixel gaps
        def needle(p):
            return max(p) < 70 or (p[0] < 140 and p[1] > 200 and p[2] > 200)
        hits = [x for x in range(ox + mx + 8, ox + mx + mw - 8) if needle(s.px(x, y))]
        runs, cur = [], []
        for x in hits:
            if cur and x > cur[-1] + 2:
                runs.append(cur)
                cur = []
            cur.append(x)
        if cur:
            runs.append(cur)
        runs = [r for r in runs if 5 <= r[-1] - r[0] + 1 <= 9]
        runs = [r for r in runs if 5 <= len(r) <= 9]
        if len(runs) != 1:
            return None
        centre_x = ox + mx + (15 + (mw - 15)) // 2
        return (runs[0][0] + runs[0][-1]) / 2 - centre_x

    def view_lines(self, s=None):
        """Screen x of the two open strings' lines, and the screen y of the
        plot's bottom, found by their colours in the view."""
        s = s or screenshot()
        ox, oy, w, h = window_origin(self.wid)
        box = (ox + 230, oy + 60, ox + w, oy + 300)
        a4 = s.find(A4_LINE, box)
        d4 = s.find(D4_LINE, (ox + 230, oy + 100, ox + w, oy + 300))
        xs_a4 = {x for x, _ in a4}
        xs_d4 = {x for x, y in d4 if sum(1 for xx, _ in d4 if xx == x) > 50}
        if len(xs_a4) != 1 or len(xs_d4) != 1:
            return None
        xa = xs_a4.pop()
        col = s.find(A4_LINE, (xa, oy, xa + 1, oy + h))
        return xa, xs_d4.pop(), max(y for _, y in col)

    def newest_trace(self, s=None):
        """The newest part of the pitch trace: (kind, centre x on screen) or None.
        The trace's shades darken with age down to its newest entries at the foot
        of the column (a block estimate, or the track's last frames, darkest)."""
        s = s or screenshot()
        ox, oy, w, h = window_origin(self.wid)
        box = (ox + 230, oy, ox + w, oy + h)
        for kind, shade in (("green", lambda l: (l, 240, l)), ("yellow", lambda l: (200, 200, l)),
                            ("red", lambda l: (255, l, l))):
            hits = [hit for l in range(0, 17) for hit in s.find(shade(l), box)]
            if len(hits) >= 20:
                xs = [x for x, _ in hits]
                return kind, (min(xs) + max(xs)) / 2
        return None


class Workdir:
    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=f"selvane-acc-{name}.")

    def sub(self, name):
        p = os.path.join(self.path, name)
        os.makedirs(p, exist_ok=True)
        return p

    def clean(self):
        shutil.rmtree(self.path, ignore_errors=True)
