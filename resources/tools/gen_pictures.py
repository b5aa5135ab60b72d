#!/usr/bin/env python3
"""Draws the program's pictures as SVG files into resources/.

Everything here uses SVG Tiny 1.2 features only (paths, gradients, opacity,
transforms), because Qt SVG renders nothing else; no clip paths, masks or
filters. Shapes that must be cut to an outline are clipped here instead.

The logo's lettering is turned into outlines by text_path (see text_path.cpp),
so the committed SVGs need no fonts. Run from anywhere:
    python3 resources/tools/gen_pictures.py [--text-path /tmp/text_path]
The output is deterministic (fixed random seeds) and is committed.
"""

import math
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)


def fmt(v):
    s = f"{v:.1f}"
    if s.endswith(".0"):
        s = s[:-2]
    if s == "-0":
        s = "0"
    return s


def rgb(c):
    return "#%02x%02x%02x" % tuple(max(0, min(255, int(round(x)))) for x in c)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def scale_col(c, k):
    return tuple(x * k for x in c)


def write(name, text):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"{name}: {len(text.encode('utf-8'))} bytes")


# ---------------------------------------------------------------- geometry

def row_rects(grid, size, colour=lambda c: c):
    """A pixel grid {(x, y): colour} as one-pixel-high rects, each row merged into
    runs of one colour."""
    rects = []
    for y in range(size):
        x = 0
        while x < size:
            col = grid.get((x, y))
            if col is None:
                x += 1
                continue
            x1 = x
            while x1 + 1 < size and grid.get((x1 + 1, y)) == col:
                x1 += 1
            rects.append('<rect x="%d" y="%d" width="%d" height="1" fill="%s"/>'
                         % (x, y, x1 - x + 1, colour(col)))
            x = x1 + 1
    return rects


def clip_halfplane(poly, nx, ny, c):
    """Keeps the part of a convex polygon where nx*x + ny*y <= c."""
    out = []
    n = len(poly)
    for i in range(n):
        p = poly[i]
        q = poly[(i + 1) % n]
        dp = nx * p[0] + ny * p[1] - c
        dq = nx * q[0] + ny * q[1] - c
        if dp <= 0:
            out.append(p)
        if (dp < 0 < dq) or (dq < 0 < dp):
            t = dp / (dp - dq)
            out.append((p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t))
    return out


def clip_convex(poly, clip):
    """Clips a convex polygon by a convex counter-clockwise-in-SVG (y down) outline."""
    n = len(clip)
    for i in range(n):
        a = clip[i]
        b = clip[(i + 1) % n]
        # Outward normal of edge a->b for a clockwise-on-screen outline.
        ex, ey = b[0] - a[0], b[1] - a[1]
        nx, ny = ey, -ex
        poly = clip_halfplane(poly, nx, ny, nx * a[0] + ny * a[1])
        if len(poly) < 3:
            return []
    return poly


def area(poly):
    s = 0.0
    for i in range(len(poly)):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % len(poly)]
        s += x1 * y2 - x2 * y1
    return abs(s) / 2


def centroid(poly):
    return (sum(p[0] for p in poly) / len(poly), sum(p[1] for p in poly) / len(poly))


def rounded_rect_outline(x, y, w, h, r, steps=6):
    """A rounded rectangle as a convex polygon, clockwise on screen."""
    pts = []
    corners = [(x + w - r, y + r, -90), (x + w - r, y + h - r, 0),
               (x + r, y + h - r, 90), (x + r, y + r, 180)]
    for cx, cy, a0 in corners:
        for k in range(steps + 1):
            a = math.radians(a0 + 90 * k / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def scale_cells(width, height, dx, dy, jitter, gap, seed, margin=2):
    """Irregular scales: the cells of a jittered staggered lattice (a Voronoi
    tessellation), each pulled in by half the seam width."""
    rnd = random.Random(seed)
    rows = int(height / dy) + 2 * margin + 1
    cols = int(width / dx) + 2 * margin + 1
    pts = {}
    for j in range(rows):
        for i in range(cols):
            x = (i - margin) * dx + (j % 2) * dx / 2 + rnd.uniform(-jitter, jitter)
            y = (j - margin) * dy + rnd.uniform(-jitter, jitter) * dy / dx
            pts[(i, j)] = (x, y)
    cells = []
    for (i, j), (px, py) in pts.items():
        if not (-dx < px < width + dx and -dy < py < height + dy):
            continue
        poly = [(px - 3 * dx, py - 3 * dy), (px + 3 * dx, py - 3 * dy),
                (px + 3 * dx, py + 3 * dy), (px - 3 * dx, py + 3 * dy)]
        for dj in range(-2, 3):
            for di in range(-2, 3):
                if di == 0 and dj == 0:
                    continue
                q = pts.get((i + di, j + dj))
                if q is None:
                    continue
                nx, ny = q[0] - px, q[1] - py
                ln = math.hypot(nx, ny)
                nx, ny = nx / ln, ny / ln
                mx, my = (px + q[0]) / 2, (py + q[1]) / 2
                poly = clip_halfplane(poly, nx, ny, nx * mx + ny * my - gap / 2)
                if len(poly) < 3:
                    break
        if len(poly) >= 3:
            cells.append(((px, py), poly))
    return cells


def rounded_poly_path(poly, k=0.32):
    """Path through a polygon with its corners softened: straight along the
    middle of each edge, a quadratic curve around each vertex."""
    n = len(poly)
    segs = []
    for i in range(n):
        p = poly[i]
        q = poly[(i + 1) % n]
        a = (p[0] + (q[0] - p[0]) * k, p[1] + (q[1] - p[1]) * k)
        b = (p[0] + (q[0] - p[0]) * (1 - k), p[1] + (q[1] - p[1]) * (1 - k))
        segs.append((a, b))
    d = "M%s %s" % (fmt(segs[0][0][0]), fmt(segs[0][0][1]))
    for i in range(n):
        a, b = segs[i]
        v = poly[(i + 1) % n]
        na = segs[(i + 1) % n][0]
        d += "L%s %sQ%s %s %s %s" % (fmt(b[0]), fmt(b[1]), fmt(v[0]), fmt(v[1]),
                                    fmt(na[0]), fmt(na[1]))
    return d + "Z"


def poly_path(poly):
    d = "M" + " ".join("%s %s" % (fmt(x), fmt(y)) for x, y in poly[:1])
    for x, y in poly[1:]:
        d += "L%s %s" % (fmt(x), fmt(y))
    return d + "Z"


class Noise:
    """Smooth value noise on a lattice, a few octaves."""

    def __init__(self, seed, cell):
        self.rnd = random.Random(seed)
        self.cell = cell
        self.grid = {}

    def _g(self, i, j):
        if (i, j) not in self.grid:
            self.grid[(i, j)] = self.rnd.random()
        return self.grid[(i, j)]

    def _one(self, x, y, cell, off):
        fx, fy = x / cell + off, y / cell + off * 0.7
        i, j = math.floor(fx), math.floor(fy)
        tx, ty = fx - i, fy - j
        sx = tx * tx * (3 - 2 * tx)
        sy = ty * ty * (3 - 2 * ty)
        a = self._g(i, j) + (self._g(i + 1, j) - self._g(i, j)) * sx
        b = self._g(i, j + 1) + (self._g(i + 1, j + 1) - self._g(i, j + 1)) * sx
        return a + (b - a) * sy

    def __call__(self, x, y):
        return (0.62 * self._one(x, y, self.cell, 0.0)
                + 0.28 * self._one(x, y, self.cell / 2.3, 17.3)
                + 0.10 * self._one(x, y, self.cell / 5.1, 41.9))


def gradient_defs(palette, prefix):
    """One shaded gradient per palette colour: light upper left, dark lower right."""
    out = []
    for n, (c, hi, lo) in enumerate(palette):
        out.append(
            '<linearGradient id="%s%d" x1="0.15" y1="0" x2="0.75" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="0.45" stop-color="%s"/>'
            '<stop offset="1" stop-color="%s"/></linearGradient>'
            % (prefix, n, rgb(hi), rgb(c), rgb(lo)))
    return "".join(out)


def skin_palette(classes, levels, light=1.28, dark=0.72):
    """For each base colour and brightness step: (colour, highlight, shadow)."""
    pal = []
    for base in classes:
        for s in levels:
            c = scale_col(base, s)
            pal.append((c, mix(c, (255, 240, 205), light - 1), scale_col(c, dark)))
    return pal


# --------------------------------------------------------------- background

def rel_path(poly):
    """Compact path: half-pixel coordinates, relative moves."""
    q = [(round(x * 2) / 2, round(y * 2) / 2) for x, y in poly]
    d = "M%s %s" % (fmt(q[0][0]), fmt(q[0][1]))
    prev = q[0]
    for x, y in q[1:]:
        if (x, y) == prev:
            continue
        dx, dy = x - prev[0], y - prev[1]
        d += "l%s%s%s" % (fmt(dx), "" if dy < 0 else " ", fmt(dy))
        prev = (x, y)
    return d + "z"


def background_133():
    W, H = 363, 678
    cells = scale_cells(W, H, dx=14, dy=10, jitter=2.6, gap=1.2, seed=133)
    blotches = Noise(1330, 80)
    speckle = Noise(1332, 22)
    # Python skin: an ochre ground, brown blotches with a darker rim.
    ground = (182, 134, 70)
    light = (204, 160, 92)
    blotch = (132, 86, 44)
    rim = (92, 58, 30)
    classes = [ground, light, blotch, rim]
    levels = [0.92, 0.98, 1.04]
    pal = skin_palette(classes, levels, light=1.2, dark=0.78)
    rnd = random.Random(1331)
    body = []
    for (px, py), poly in cells:
        poly = clip_convex(poly, [(0, 0), (W, 0), (W, H), (0, H)])
        if len(poly) < 3 or area(poly) < 2:
            continue
        cx, cy = centroid(poly)
        n = blotches(cx, cy)
        if n < 0.46:
            cls = 1 if speckle(cx, cy) > 0.66 else 0
        elif n < 0.515:
            cls = 3
        else:
            cls = 2
        lvl = rnd.randrange(len(levels))
        body.append('<path fill="url(#s%d)" d="%s"/>'
                    % (cls * len(levels) + lvl, rel_path(poly)))
    seam = (62, 38, 20)
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
           'width="%d" height="%d" viewBox="0 0 %d %d">\n'
           '<defs>%s</defs>\n<rect width="%d" height="%d" fill="%s"/>\n%s\n</svg>\n'
           % (W, H, W, H, gradient_defs(pal, "s"), W, H, rgb(seam), "\n".join(body)))
    write("background_133.svg", svg)


# --------------------------------------------------------------------- icon

def icon_128():
    S = 64
    outline = rounded_rect_outline(1, 1, 62, 62, 11, steps=8)
    inner = rounded_rect_outline(2, 2, 60, 60, 10, steps=8)
    cells = scale_cells(S, S, dx=9, dy=5.6, jitter=1.3, gap=1.0, seed=128)
    noise = Noise(1280, 30)
    classes = [(150, 134, 114), (118, 103, 88), (92, 80, 68)]
    levels = [0.93, 1.0, 1.07]
    pal = skin_palette(classes, levels, light=1.3, dark=0.7)
    rnd = random.Random(1281)
    body = []
    for (px, py), poly in cells:
        poly = clip_convex(poly, inner)
        if len(poly) < 3 or area(poly) < 1:
            continue
        cx, cy = centroid(poly)
        n = noise(cx, cy)
        cls = 0 if n < 0.5 else (2 if n < 0.56 else 1)
        body.append('<path fill="url(#s%d)" d="%s"/>'
                    % (cls * 3 + rnd.randrange(3), rounded_poly_path(poly, 0.15)))
    # The wavy band: a ribbon about 15 px wide following a gentle S from top to bottom.
    # The band is cut to the square here, strip by strip, as Qt SVG has no clip paths.
    def strip(a, b):
        return ribbon(centre=32, amp=7.5, waves=1.25, top=-6, bottom=70, a=a, b=b, clip=inner)
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
           'width="64" height="64" viewBox="0 0 64 64">\n<defs>%s'
           '<linearGradient id="band" x1="0" y1="0" x2="1" y2="0">'
           '<stop offset="0" stop-color="#b8300e"/><stop offset="0.3" stop-color="#f0642a"/>'
           '<stop offset="0.55" stop-color="#ff9a4a"/><stop offset="1" stop-color="#c43a12"/>'
           '</linearGradient>'
           '<linearGradient id="gloss" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="#ffffff" stop-opacity="0.28"/>'
           '<stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/></linearGradient>'
           '</defs>\n'
           '<path fill="#3a2e24" d="%s"/>\n%s\n'
           '<path fill="#7a1e08" d="%s"/>'
           '<path fill="#d8481a" d="%s"/>'
           '<path fill="#f26e2c" d="%s"/>'
           '<path fill="#ffa862" d="%s"/>\n'
           '<path fill="url(#gloss)" d="%s"/>\n'
           '<path fill="none" stroke="#2a2018" stroke-width="1.2" d="%s"/>\n</svg>\n'
           % (gradient_defs(pal, "s"), poly_path(outline), "\n".join(body),
              strip(-8, 8), strip(-7, 7), strip(-4.5, 4.5), strip(-3.8, -1.4),
              poly_path(inner), poly_path(outline)))
    write("icon_128.svg", svg)


def ribbon(centre, amp, waves, top, bottom, a, b, clip):
    """A band along a sine from top to bottom, between offsets a and b across
    its direction, cut to a convex outline; one path of many small quads."""
    steps = 64
    pts = []
    for k in range(steps + 1):
        y = top + (bottom - top) * k / steps
        t = (y - top) / (bottom - top)
        ph = 2 * math.pi * waves * t - math.pi * 0.25
        x = centre + amp * math.sin(ph)
        dxdy = amp * math.cos(ph) * 2 * math.pi * waves / (bottom - top)
        ln = math.hypot(1, dxdy)
        nx, ny = 1 / ln, -dxdy / ln   # unit normal pointing right
        pts.append(((x + nx * a, y + ny * a), (x + nx * b, y + ny * b)))
    d = ""
    for k in range(steps):
        (l0, r0), (l1, r1) = pts[k], pts[k + 1]
        quad = clip_convex([l0, r0, r1, l1], clip)
        if len(quad) >= 3 and area(quad) > 0.01:
            d += poly_path(quad)
    return d


def icon_128_16():
    """The 16 px icon, drawn pixel by pixel: rhomb scales with one-pixel
    diagonal seams, and a band of whole pixels so it stays sharp."""
    N = 16
    grid = {}
    for y in range(N):
        for x in range(N):
            # Soft corners: leave out the three corner pixels of each corner.
            cx = min(x, N - 1 - x)
            cy = min(y, N - 1 - y)
            if cx + cy < 2:
                continue
            if cx == 0 or cy == 0 or cx + cy == 2:
                grid[(x, y)] = "#3a2e24"
            elif (x + y) % 4 == 1 or (x - y) % 4 == 1:
                grid[(x, y)] = "#6e6050"
            elif (x + y) % 4 == 3 and (x - y) % 4 == 3:
                grid[(x, y)] = "#b8a68c"
            else:
                grid[(x, y)] = "#95846d"
    for y in range(1, N - 1):
        c = 7.5 + 2.3 * math.sin(2 * math.pi * (y - 1) / 13.0 + 0.4)
        x0 = int(round(c - 2.5))
        for k, col in enumerate(["#8c240a", "#e8561e", "#ffa45a", "#f27a32", "#8c240a"]):
            if (x0 + k, y) in grid and grid[(x0 + k, y)] != "#3a2e24":
                grid[(x0 + k, y)] = col
    rects = row_rects(grid, N)
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
           'width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges">\n%s\n</svg>\n'
           % "\n".join(rects))
    write("icon_128_16.svg", svg)


# ---------------------------------------------------------------------- logo

def text_path(tool, family, size, weight, text, spacing=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    args = [tool, family, str(size), str(weight), text]
    if spacing is not None:
        args.append(str(spacing))
    r = subprocess.run(args, capture_output=True, text=True, env=env, check=True)
    bbox = None
    for line in r.stderr.splitlines():
        if line.startswith("bbox"):
            bbox = [float(v) for v in line.split()[1:]]
    return r.stdout.strip(), bbox


def logo_134(tool):
    W, H = 198, 110
    word, wb = text_path(tool, "Noto Serif CJK SC", 31, 700, "Selvane")
    han, hb = text_path(tool, "Noto Serif CJK SC", 17, 700, "二胡")
    # Word: right part, centred over x 68..194.
    wx = 131 - (wb[0] + wb[2] / 2)
    wy = 52
    # Seal with the two characters, under the word, right-aligned.
    seal_w, seal_h = 44, 24
    seal_x, seal_y = 131 - seal_w / 2, 66
    hx = seal_x + seal_w / 2 - (hb[0] + hb[2] / 2)
    hy = seal_y + seal_h / 2 - (hb[1] + hb[3] / 2)

    # Drum face with a few scales, clipped to its hexagon.
    drum_c = (32, 85)

    def hexagon_pts(r):
        return [(drum_c[0] + r * math.cos(math.radians(a)), drum_c[1] + r * math.sin(math.radians(a)))
                for a in range(-120, 240, 60)]

    hexagon = hexagon_pts(18)
    hex_in = hexagon_pts(15.5)
    cells = scale_cells(44, 44, dx=6, dy=4.6, jitter=1.0, gap=0.7, seed=134)
    pal = skin_palette([(190, 148, 92), (118, 80, 46)], [0.95, 1.05], light=1.3, dark=0.75)
    noise = Noise(1340, 14)
    rnd = random.Random(1341)
    scales = []
    for (px, py), poly in cells:
        poly = [(x + drum_c[0] - 22, y + drum_c[1] - 22) for x, y in poly]
        poly = clip_convex(poly, hex_in)
        if len(poly) < 3 or area(poly) < 0.5:
            continue
        cx, cy = centroid(poly)
        cls = 0 if noise(cx, cy) < 0.52 else 1
        scales.append('<path fill="url(#d%d)" d="%s"/>'
                      % (cls * 2 + rnd.randrange(2), rounded_poly_path(poly, 0.3)))

    svg = f'''<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" width="198" height="110" viewBox="0 0 198 110">
<defs>
<linearGradient id="paper" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#fdf8ec"/><stop offset="1" stop-color="#efe2c4"/></linearGradient>
<linearGradient id="wood" x1="0" y1="0" x2="1" y2="0">
<stop offset="0" stop-color="#3b1a0c"/><stop offset="0.45" stop-color="#8a4522"/><stop offset="1" stop-color="#2e140a"/></linearGradient>
<linearGradient id="drum" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="#7a3818"/><stop offset="1" stop-color="#2e120a"/></linearGradient>
<linearGradient id="ink" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#8a2d10"/><stop offset="1" stop-color="#4e1806"/></linearGradient>
{gradient_defs(pal, "d")}
</defs>
<rect width="198" height="110" fill="url(#paper)"/>
<rect x="3.5" y="3.5" width="191" height="103" rx="3" fill="none" stroke="#c9a56a" stroke-width="1"/>
<!-- the instrument: neck, scroll, two pegs, drum with its skin, strings and bow -->
<g transform="translate(4,0)">
<path fill="url(#wood)" d="M30 13H34V72H30Z"/>
<path fill="#3b1a0c" d="M29.5 14C27.5 10 28.5 5.5 32 4.5C35.5 3.5 38.5 6 37.5 9C36.8 11.2 34.5 11.5 34.5 14Z"/>
<circle cx="33" cy="8.2" r="1.3" fill="#a0603a"/>
<path fill="url(#wood)" d="M34 20.5L45 19.5L45.5 23L34 23.5Z M34 31.5L45 30.5L45.5 34L34 34.5Z"/>
<path fill="#3b1a0c" d="M44 18.5C47.5 17.5 49.5 18.5 49.5 21.2C49.5 24 47.5 25 44 24Z M44 29.5C47.5 28.5 49.5 29.5 49.5 32.2C49.5 35 47.5 36 44 35Z"/>
<path fill="url(#drum)" stroke="#24100a" stroke-width="0.8" d="{poly_path(hexagon)}"/>
{"".join(scales)}
<path fill="none" stroke="#fbf3e0" stroke-width="0.7" d="M31.3 22V95 M32.9 33V95"/>
<path fill="#b06a3a" d="M29.5 46H34.5V48.5H29.5Z"/>
<path fill="#2e140a" d="M28.5 87.5H35.5V90H28.5Z"/>
<path fill="none" stroke="#5a2a12" stroke-width="1.6" stroke-linecap="round" d="M6 63C22 52 42 52 62 63"/>
<path fill="none" stroke="#b89c6c" stroke-width="0.9" stroke-linecap="round" d="M8 63.5H60"/>
</g>
<!-- lettering -->
<path fill="url(#ink)" transform="translate({fmt(wx)},{wy})" d="{word}"/>
<path fill="none" stroke="#b88a4a" stroke-width="1" d="M72 59.5H190"/>
<rect x="{fmt(seal_x)}" y="{fmt(seal_y)}" width="{seal_w}" height="{seal_h}" rx="2.5" fill="#c0311a"/>
<rect x="{fmt(seal_x + 2)}" y="{fmt(seal_y + 2)}" width="{seal_w - 4}" height="{seal_h - 4}" rx="1.5" fill="none" stroke="#f8e6d0" stroke-width="0.8"/>
<path fill="#fff6ea" transform="translate({fmt(hx)},{fmt(hy)})" d="{han}"/>
</svg>
'''
    write("logo_134.svg", svg)


# ------------------------------------------------------------------- buttons

BTN_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
            'width="51" height="51" viewBox="0 0 51 51">\n')
# The light ground every button picture stands on.
BTN_GROUND = ('<linearGradient id="ground" x1="0" y1="0" x2="0" y2="1">'
              '<stop offset="0" stop-color="#f7f6f3"/><stop offset="1" stop-color="#e6e3dd"/>'
              '</linearGradient>')
BTN_GROUND_RECT = '<rect width="51" height="51" fill="url(#ground)"/>\n'


def button(name, defs, body):
    write(name, BTN_HEAD + "<defs>" + BTN_GROUND + defs + "</defs>\n" + BTN_GROUND_RECT
          + body + "</svg>\n")


def speaker(name, sounding):
    if sounding:
        cone = ('<radialGradient id="cone" cx="0.5" cy="0.5" r="0.5">'
                '<stop offset="0.3" stop-color="#1c1c1e"/><stop offset="0.8" stop-color="#3a3a3e"/>'
                '<stop offset="1" stop-color="#101012"/></radialGradient>'
                '<radialGradient id="cap" cx="0.38" cy="0.32" r="0.7">'
                '<stop offset="0" stop-color="#8a8a90"/><stop offset="0.5" stop-color="#2a2a2e"/>'
                '<stop offset="1" stop-color="#141416"/></radialGradient>')
        glints = ('<path fill="none" stroke="#ffffff" stroke-width="2" stroke-linecap="round" '
                  'stroke-opacity="0.95" d="M12.5 20.5A14 14 0 0 1 20.5 12.5"/>\n'
                  '<path fill="none" stroke="#ffffff" stroke-width="1.2" stroke-linecap="round" '
                  'stroke-opacity="0.7" d="M38.5 30.5A14 14 0 0 1 30.5 38.5"/>\n'
                  '<ellipse cx="22.8" cy="22.5" rx="2.6" ry="1.8" fill="#ffffff" fill-opacity="0.9"/>\n'
                  '<path fill="none" stroke="#cfe8ff" stroke-width="1" stroke-opacity="0.8" '
                  'd="M25.5 8.5A17 17 0 0 1 42.5 25.5"/>\n')
    else:
        cone = ('<radialGradient id="cone" cx="0.5" cy="0.5" r="0.5">'
                '<stop offset="0.3" stop-color="#8c8c8c"/><stop offset="0.8" stop-color="#a4a4a4"/>'
                '<stop offset="1" stop-color="#7c7c7c"/></radialGradient>'
                '<radialGradient id="cap" cx="0.4" cy="0.35" r="0.7">'
                '<stop offset="0" stop-color="#b4b4b4"/><stop offset="1" stop-color="#7a7a7a"/>'
                '</radialGradient>')
        glints = ''
    defs = (cone +
            '<linearGradient id="plate" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#fafafa"/><stop offset="1" stop-color="#b9b9b9"/></linearGradient>'
            '<linearGradient id="rim" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#3a3a3a"/><stop offset="1" stop-color="#6a6a6a"/></linearGradient>')
    body = ('<rect x="3.5" y="3.5" width="44" height="44" rx="6" fill="url(#plate)" stroke="#7d7d7d"/>\n'
            '<circle cx="8.5" cy="8.5" r="1.6" fill="#6a6a6a"/><circle cx="42.5" cy="8.5" r="1.6" fill="#6a6a6a"/>\n'
            '<circle cx="8.5" cy="42.5" r="1.6" fill="#6a6a6a"/><circle cx="42.5" cy="42.5" r="1.6" fill="#6a6a6a"/>\n'
            '<circle cx="25.5" cy="25.5" r="20" fill="url(#rim)"/>\n'
            '<circle cx="25.5" cy="25.5" r="17.5" fill="url(#cone)"/>\n'
            '<circle cx="25.5" cy="25.5" r="17.5" fill="none" stroke="#2a2a2a" stroke-width="0.8"/>\n'
            '<circle cx="25.5" cy="25.5" r="7.5" fill="url(#cap)" stroke="#555555" stroke-width="0.6"/>\n'
            + glints)
    button(name, defs, body)


def help_badge():
    q, qb = text_path(TOOL, "DejaVu Sans", 30, 700, "?")
    qx = 25.5 - (qb[0] + qb[2] / 2)
    qy = 25.5 - (qb[1] + qb[3] / 2)
    defs = ('<radialGradient id="blue" cx="0.42" cy="0.35" r="0.65">'
            '<stop offset="0" stop-color="#4f8ff0"/><stop offset="0.7" stop-color="#1a4fc0"/>'
            '<stop offset="1" stop-color="#0c2f86"/></radialGradient>'
            '<linearGradient id="shine" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#ffffff" stop-opacity="0.75"/>'
            '<stop offset="1" stop-color="#ffffff" stop-opacity="0"/></linearGradient>'
            '<linearGradient id="ring" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#b8c4d8"/></linearGradient>')
    body = ('<circle cx="25.5" cy="25.5" r="21.5" fill="url(#ring)" stroke="#6c7a94" stroke-width="1"/>\n'
            '<circle cx="25.5" cy="25.5" r="18.5" fill="url(#blue)" stroke="#0a2468" stroke-width="1"/>\n'
            '<ellipse cx="25.5" cy="15.5" rx="12.5" ry="7.5" fill="url(#shine)"/>\n'
            '<path fill="#6a4a00" transform="translate(%s,%s)" d="%s"/>\n'
            '<path fill="#ffd820" transform="translate(%s,%s)" d="%s"/>\n'
            % (fmt(qx + 0.8), fmt(qy + 0.8), q, fmt(qx), fmt(qy), q))
    button("btn_138.svg", defs, body)


def metronome(name, base_col, base_edge):
    defs = ('<linearGradient id="body" x1="0" y1="0" x2="1" y2="0">'
            '<stop offset="0" stop-color="#fff4e2"/><stop offset="1" stop-color="#e8d2b0"/></linearGradient>'
            '<linearGradient id="base" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
            % (base_col[0], base_col[1]))
    body = ('<path fill="url(#body)" stroke="#d01c1c" stroke-width="2" stroke-linejoin="round" '
            'd="M20 5H31L40 39H11Z"/>\n'
            # Scale plate with ticks behind the pendulum.
            '<path fill="#f8eccf" stroke="#a07040" stroke-width="0.8" d="M22.5 10.5H28.5L30.5 30.5H20.5Z"/>\n'
            '<path fill="none" stroke="#8a5a30" stroke-width="0.8" '
            'd="M23 14H25 M22.7 17H24.7 M22.4 20H24.4 M22.1 23H24.1 M21.8 26H23.8 '
            'M28 14H26 M28.3 17H26.3 M28.6 20H26.6 M28.9 23H26.9 M29.2 26H27.2"/>\n'
            # Pendulum: rod from the pivot, sliding weight.
            '<path fill="none" stroke="#303030" stroke-width="1.6" stroke-linecap="round" d="M25.5 34L33.5 8.5"/>\n'
            '<path fill="#404040" d="M28.6 16.2L32.6 17.4L31.4 21.4L27.4 20.2Z"/>\n'
            '<circle cx="25.5" cy="34" r="2" fill="#303030"/>\n'
            # Base block.
            '<path fill="url(#base)" stroke="%s" stroke-width="1" d="M7.5 39.5H43.5L45.5 46.5H5.5Z"/>\n'
            '<path fill="none" stroke="#d01c1c" stroke-width="2" stroke-linejoin="round" d="M20 5H31L40 39H11Z"/>\n'
            % base_edge)
    button(name, defs, body)


def tools_141():
    defs = ('<linearGradient id="yel" x1="0" y1="0" x2="1" y2="0">'
            '<stop offset="0" stop-color="#ffe84a"/><stop offset="0.5" stop-color="#f5c800"/>'
            '<stop offset="1" stop-color="#c89400"/></linearGradient>'
            '<linearGradient id="cy" x1="0" y1="0" x2="1" y2="0">'
            '<stop offset="0" stop-color="#8ff4ff"/><stop offset="0.5" stop-color="#18c8e0"/>'
            '<stop offset="1" stop-color="#0890a8"/></linearGradient>'
            '<linearGradient id="steel" x1="0" y1="0" x2="1" y2="0">'
            '<stop offset="0" stop-color="#e8e8e8"/><stop offset="0.5" stop-color="#a8a8a8"/>'
            '<stop offset="1" stop-color="#6c6c6c"/></linearGradient>')
    # Both tools are drawn upright around the centre, then turned.
    grow = ' translate(25.5 25.5) scale(1.08) translate(-25.5 -25.5)'
    spanner = ('<g transform="rotate(45 25.5 25.5) translate(0 1.5)">'
               '<path fill="url(#yel)" stroke="#7a5a00" stroke-width="1" stroke-linejoin="round" '
               'd="M22.5 13V41.5A3 3 0 0 0 28.5 41.5V13'
               'C32.5 11.5 34.5 8 33.5 3.5L29.5 6.5L26.5 5L26.5 1.5C22 2 19.5 4 18.5 7'
               'C17.5 9.5 19 12 22.5 13Z"/>'
               '<path fill="none" stroke="#fff6a0" stroke-width="0.8" stroke-opacity="0.8" d="M24 15V40"/>'
               '</g>\n')
    pliers = ('<g transform="rotate(-45 25.5 25.5)%s">' % grow +
              # Jaws.
              '<path fill="url(#steel)" stroke="#444444" stroke-width="0.8" stroke-linejoin="round" '
              'd="M23.5 21L22.5 9C22.5 5 24 3 25.5 2.5C27 3 28.5 5 28.5 9L27.5 21Z"/>'
              '<path fill="none" stroke="#444444" stroke-width="0.6" d="M25.5 4V20"/>'
              '<circle cx="25.5" cy="22" r="3" fill="url(#steel)" stroke="#444444" stroke-width="0.8"/>'
              '<circle cx="25.5" cy="22" r="1" fill="#555555"/>'
              # Cyan handles, slightly apart.
              '<path fill="url(#cy)" stroke="#05606e" stroke-width="0.9" stroke-linejoin="round" '
              'd="M23 25L19 47C19 49 21.5 49.5 22 47.5L25 26Z"/>'
              '<path fill="url(#cy)" stroke="#05606e" stroke-width="0.9" stroke-linejoin="round" '
              'd="M28 25L32 47C32 49 29.5 49.5 29 47.5L26 26Z"/>'
              '</g>\n')
    button("btn_141.svg", defs, spanner + pliers)


KEY_DEFS = ('<linearGradient id="key" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#2f5cc4"/><stop offset="0.5" stop-color="#163a94"/>'
            '<stop offset="1" stop-color="#0a2266"/></linearGradient>'
            '<linearGradient id="gloss" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#ffffff" stop-opacity="0.7"/>'
            '<stop offset="1" stop-color="#ffffff" stop-opacity="0.08"/></linearGradient>'
            '<linearGradient id="low" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#5c9cff" stop-opacity="0"/>'
            '<stop offset="1" stop-color="#6cb0ff" stop-opacity="0.55"/></linearGradient>')
KEY_BODY = ('<rect x="4.5" y="4.5" width="42" height="42" rx="8" fill="#9aa6bc"/>\n'
            '<rect x="5.5" y="5.5" width="40" height="40" rx="7" fill="url(#key)" stroke="#07184a" stroke-width="1"/>\n'
            '<rect x="7" y="7" width="37" height="18" rx="6" fill="url(#gloss)"/>\n'
            '<rect x="9" y="32" width="33" height="11" rx="5" fill="url(#low)"/>\n')


def key(name, symbol):
    button(name, KEY_DEFS, KEY_BODY + symbol)


def dot(col, edge):
    return ('<circle cx="25.5" cy="25.5" r="9.5" fill="%s" stroke="%s" stroke-width="1"/>\n'
            '<ellipse cx="23.5" cy="22" rx="4" ry="2.5" fill="#ffffff" fill-opacity="0.45"/>\n'
            % (col, edge))


def floppy():
    defs = ('<linearGradient id="disk" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#4a5878"/><stop offset="1" stop-color="#1a2238"/></linearGradient>'
            '<linearGradient id="metal" x1="0" y1="0" x2="1" y2="0">'
            '<stop offset="0" stop-color="#f0f0f0"/><stop offset="0.6" stop-color="#c4c8cc"/>'
            '<stop offset="1" stop-color="#9a9ea4"/></linearGradient>')
    body = ('<path fill="url(#disk)" stroke="#0e1424" stroke-width="1" '
            'd="M6.5 8.5A2 2 0 0 1 8.5 6.5H40.5L44.5 10.5V42.5A2 2 0 0 1 42.5 44.5H8.5A2 2 0 0 1 6.5 42.5Z"/>\n'
            # Shutter with its window.
            '<rect x="14.5" y="6.5" width="22" height="13" fill="url(#metal)" stroke="#5c6068" stroke-width="1"/>\n'
            '<rect x="29" y="9" width="5" height="8" fill="#1a2238"/>\n'
            # Label.
            '<rect x="11.5" y="25.5" width="28" height="19" rx="1" fill="#fbfbf6" stroke="#8890a0" stroke-width="1"/>\n'
            '<path fill="none" stroke="#6f93d8" stroke-width="1" d="M14 30.5H37 M14 34.5H37 M14 38.5H37"/>\n'
            '<rect x="8" y="40" width="2" height="3" fill="#0e1424"/>\n')
    button("btn_145.svg", defs, body)


def needle_147():
    # (x, y, width, height) of each black run, in pixels of the 32 x 32 picture.
    runs = [(3, 0, 1, 2), (2, 2, 3, 2), (1, 4, 5, 2), (0, 6, 7, 13),
            (0, 20, 7, 1), (0, 22, 7, 1), (0, 24, 7, 1), (0, 26, 7, 1)]
    rects = "\n".join('<rect x="%d" y="%d" width="%d" height="%d" fill="#000000"/>' % r for r in runs)
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<!-- Pitch meter needle, a mask: black pixels are inverted on screen, the rest is\n'
           '     transparent. 32 x 32; the tip column is column 3.\n'
           '     rows 0-1:   column 3\n'
           '     rows 2-3:   columns 2-4\n'
           '     rows 4-5:   columns 1-5\n'
           '     rows 6-18:  columns 0-6\n'
           '     rows 20, 22, 24, 26: columns 0-6\n'
           '     everything else transparent -->\n'
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
           'width="32" height="32" viewBox="0 0 32 32" shape-rendering="crispEdges">\n'
           + rects + '\n</svg>\n')
    write("needle_147.svg", svg)


# ---------------------------------------------------------- player buttons
#
# The file player's buttons are 20 x 20 and shown at 1:1, so they are drawn
# pixel by pixel: each shape is rasterised here (a pixel belongs to a shape
# when its centre lies inside), given a one-pixel outline and a bevel (light
# along the top and left, dark along the bottom and right), and written as
# runs of whole-pixel rectangles. Nothing is anti-aliased, nothing blurs.

PLAYER = 20
PLAYER_GROUND = (247, 245, 241)
PLAYER_FRAME = (0, 128, 128)

# (outline, highlight, fill, shade) of each colour scheme.
PLAYER_SCHEMES = {
    "green": ((22, 98, 30), (148, 226, 120), (70, 180, 62), (40, 138, 40)),
    "blue": ((18, 52, 132), (130, 172, 240), (58, 112, 214), (34, 78, 170)),
    "grey": ((176, 174, 170), (230, 228, 224), (214, 212, 208), (200, 198, 194)),
    "yellow": ((136, 96, 8), (255, 236, 140), (246, 200, 48), (214, 160, 20)),
    "amber": ((136, 96, 8), (240, 204, 96), (222, 168, 32), (190, 136, 16)),
}


def inside(poly, x, y):
    """Even-odd test of a point against a polygon."""
    hit = False
    n = len(poly)
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def raster(poly):
    return {(x, y) for y in range(PLAYER) for x in range(PLAYER)
            if inside(poly, x + 0.5, y + 0.5)}


def paint(grid, mask, scheme):
    """Lays a shape over the grid: outline, bevel, flat fill."""
    edge, hi, fill, shade = PLAYER_SCHEMES[scheme]
    for (x, y) in mask:
        if any(n not in mask for n in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1))):
            col = edge
        elif (x, y - 2) not in mask or (x - 2, y) not in mask:
            col = hi
        elif (x, y + 2) not in mask or (x + 2, y) not in mask:
            col = shade
        else:
            col = fill
        grid[(x, y)] = col


def player_svg(name, grid, framed):
    rects = row_rects(grid, PLAYER, rgb)
    if framed:
        # Drawn last, over whatever reaches the edge.
        e = PLAYER - 1
        for x, y, w, h in ((0, 0, PLAYER, 1), (0, e, PLAYER, 1), (0, 1, 1, e - 1), (e, 1, 1, e - 1)):
            rects.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                         % (x, y, w, h, rgb(PLAYER_FRAME)))
    svg = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
           'width="%d" height="%d" viewBox="0 0 %d %d" shape-rendering="crispEdges">\n'
           '<rect width="%d" height="%d" fill="%s"/>\n%s\n</svg>\n'
           % (PLAYER, PLAYER, PLAYER, PLAYER, PLAYER, PLAYER, rgb(PLAYER_GROUND),
              "\n".join(rects)))
    write(name, svg)


def player_open():
    grid = {}
    # Back of the folder with its tab, darker: its inside is seen.
    paint(grid, raster([(2, 5), (7, 5), (8, 6), (13, 6), (13, 17), (2, 17)]), "amber")
    # The arrow leaving it, up and to the right.
    arrow = raster([(9, 11), (9, 4), (13, 4), (13, 1.5), (17, 5.5), (13, 9.5), (13, 7),
                    (12, 7), (12, 11)])
    paint(grid, arrow, "blue")
    # The front flap, tilted open.
    paint(grid, raster([(5, 10), (18, 10), (15, 17), (2, 17)]), "yellow")
    return grid


def player_play(scheme):
    grid = {}
    paint(grid, raster([(5, 4), (17, 10), (5, 16)]), scheme)
    return grid


def player_pause(scheme):
    grid = {}
    paint(grid, raster([(5, 4), (9, 4), (9, 16), (5, 16)]), scheme)
    paint(grid, raster([(11, 4), (15, 4), (15, 16), (11, 16)]), scheme)
    return grid


def player_stop(scheme):
    grid = {}
    paint(grid, raster([(4, 4), (16, 4), (16, 16), (4, 16)]), scheme)
    return grid


def player_buttons():
    player_svg("player_164.svg", player_open(), False)
    player_svg("player_165.svg", player_open(), True)
    player_svg("player_166.svg", player_play("green"), False)
    player_svg("player_167.svg", player_play("green"), True)
    player_svg("player_168.svg", player_pause("blue"), False)
    player_svg("player_169.svg", player_pause("blue"), True)
    player_svg("player_170.svg", player_stop("blue"), False)
    player_svg("player_171.svg", player_stop("blue"), True)
    player_svg("player_172.svg", player_stop("grey"), False)
    player_svg("player_173.svg", player_pause("grey"), False)
    player_svg("player_174.svg", player_play("grey"), False)


TOOL = "/tmp/text_path"


def main():
    global TOOL
    if "--text-path" in sys.argv:
        TOOL = sys.argv[sys.argv.index("--text-path") + 1]
    if not os.path.exists(TOOL):
        sys.exit("build text_path first (see text_path.cpp), or pass --text-path")
    background_133()
    icon_128()
    icon_128_16()
    logo_134(TOOL)
    speaker("btn_136.svg", False)
    speaker("btn_137.svg", True)
    help_badge()
    metronome("btn_139.svg", ("#a0a038", "#6a6a1c"), "#4a4a10")
    metronome("btn_140.svg", ("#ffffff", "#e4e4e4"), "#909090")
    tools_141()
    key("btn_142.svg", dot("#c0c0c0", "#707070"))
    key("btn_143.svg", '<rect x="18" y="18" width="15" height="15" fill="#ffffff"/>\n')
    key("btn_144.svg", '<path fill="#ffffff" d="M20 16.5V34.5L35.5 25.5Z"/>\n')
    floppy()
    key("btn_146.svg", dot("#99ff33", "#4a8a10"))
    key("btn_147.svg", dot("#33ff33", "#108a10"))
    needle_147()
    player_buttons()


if __name__ == "__main__":
    main()
