#!/usr/bin/env python3
"""Draws the progress window's twelve pictures (logo and close glyph, light and dark, normal and
double size) as PNG files with transparent backgrounds. Standard library only.

Usage: draw_artwork.py OUTPUT_FOLDER

Shapes are given at the normal size and scaled for the double-size set; edges are smoothed by
supersampling each pixel on a SS x SS grid.
"""
import math
import os
import struct
import sys
import zlib

SS = 4

INK_DARK = (0x0A, 0x21, 0x32)   # the status text colour of the light theme
BLUE = (0x1A, 0x76, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)


def write_png(path, width, height, rgba):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = bytearray()
    stride = width * 4
    for y in range(height):
        rows.append(0)  # filter: none
        rows += rgba[y * stride:(y + 1) * stride]
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


class Canvas:
    """A grid of subsamples, each holding the index of the last colour painted on it (0: none)."""

    def __init__(self, width, height, scale):
        self.width, self.height, self.scale = width, height, scale
        self.sw, self.sh = width * SS, height * SS
        self.grid = bytearray(self.sw * self.sh)
        self.colours = [None]

    def _index(self, colour):
        if colour not in self.colours:
            self.colours.append(colour)
        return self.colours.index(colour)

    def _fill(self, x0, y0, x1, y1, inside, colour):
        """Paints every subsample centre in the box (picture units) for which inside(x, y) holds."""
        idx = self._index(colour)
        k = self.scale
        sx0 = max(0, int(math.floor(x0 * k * SS)))
        sy0 = max(0, int(math.floor(y0 * k * SS)))
        sx1 = min(self.sw, int(math.ceil(x1 * k * SS)) + 1)
        sy1 = min(self.sh, int(math.ceil(y1 * k * SS)) + 1)
        step = 1.0 / (k * SS)
        for sy in range(sy0, sy1):
            y = (sy + 0.5) * step
            row = sy * self.sw
            for sx in range(sx0, sx1):
                if inside((sx + 0.5) * step, y):
                    self.grid[row + sx] = idx

    def stroke(self, points, width, colour):
        """A polyline of round-capped segments of the given width."""
        r = width / 2.0
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy or 1e-12

            def inside(x, y, ax=ax, ay=ay, dx=dx, dy=dy, length2=length2):
                t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
                px, py = ax + t * dx - x, ay + t * dy - y
                return px * px + py * py <= r * r

            self._fill(min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r,
                       inside, colour)

    def ring(self, cx, cy, radius, width, colour):
        lo, hi = (radius - width / 2.0) ** 2, (radius + width / 2.0) ** 2
        e = radius + width / 2.0
        self._fill(cx - e, cy - e, cx + e, cy + e,
                   lambda x, y: lo <= (x - cx) ** 2 + (y - cy) ** 2 <= hi, colour)

    def disc(self, cx, cy, radius, colour):
        self._fill(cx - radius, cy - radius, cx + radius, cy + radius,
                   lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius, colour)

    def rgba(self):
        out = bytearray(self.width * self.height * 4)
        n = SS * SS
        for y in range(self.height):
            for x in range(self.width):
                counts = {}
                for sy in range(y * SS, y * SS + SS):
                    row = sy * self.sw
                    for sx in range(x * SS, x * SS + SS):
                        c = self.grid[row + sx]
                        if c:
                            counts[c] = counts.get(c, 0) + 1
                covered = sum(counts.values())
                if not covered:
                    continue
                rgb = [round(sum(self.colours[c][i] * m for c, m in counts.items()) / covered)
                       for i in range(3)]
                o = (y * self.width + x) * 4
                out[o:o + 4] = bytes(rgb + [round(255 * covered / n)])
        return out


def arc(cx, cy, rx, ry, start_deg, end_deg, steps=14):
    return [(cx + rx * math.cos(math.radians(a)), cy + ry * math.sin(math.radians(a)))
            for a in (start_deg + (end_deg - start_deg) * i / steps for i in range(steps + 1))]


# Capital letters of the word mark as polylines in a unit box (x right, y down).
GLYPHS = {
    "T": [[(0, 0), (1, 0)], [(0.5, 0), (0.5, 1)]],
    "A": [[(0, 1), (0.5, 0), (1, 1)], [(0.22, 0.64), (0.78, 0.64)]],
    "V": [[(0, 0), (0.5, 1), (1, 0)]],
    "E": [[(0.95, 0), (0, 0), (0, 1), (0.95, 1)], [(0, 0.5), (0.8, 0.5)]],
    "X": [[(0, 0), (1, 1)], [(1, 0), (0, 1)]],
    "L": [[(0, 0), (0, 1), (0.95, 1)]],
    "U": [[(0, 0), (0, 0.55)] + arc(0.5, 0.55, 0.5, 0.45, 180, 0) + [(1, 0)]],
    "M": [[(0, 1), (0, 0), (0.5, 0.62), (1, 0), (1, 1)]],
    "O": [arc(0.5, 0.5, 0.5, 0.5, 0, 360, 28)],
    "R": [[(0, 1), (0, 0), (0.6, 0)] + arc(0.6, 0.26, 0.36, 0.26, -90, 90) + [(0, 0.52)],
          [(0.5, 0.52), (1, 1)]],
}
def word(canvas, text, x, y, cap, advance, weight, colour):
    w = advance * 0.72
    for ch in text:
        for line in GLYPHS[ch]:
            canvas.stroke([(x + px * w, y + py * cap) for px, py in line], weight, colour)
        x += advance


def logo(scale, dark):
    c = Canvas(205 * scale, 64 * scale, scale)
    emblem = WHITE if dark else BLUE
    upper = WHITE if dark else INK_DARK
    lower = WHITE if dark else BLUE
    # Emblem: a lens-like ring with a bright core and a beam from the core to the rim.
    c.ring(32, 32, 22, 5, emblem)
    c.disc(32, 32, 7, emblem)
    c.stroke([(32, 32), (32 + 15 * math.cos(math.radians(-45)), 32 + 15 * math.sin(math.radians(-45)))],
             3.5, emblem)
    word(c, "TAVEX", 68, 10, 19, 26, 3.6, upper)
    word(c, "LUMORA", 68, 37, 16, 21.5, 3.0, lower)
    return c


def close_glyph(scale, colour):
    c = Canvas(24 * scale, 24 * scale, scale)
    c.stroke([(7, 7), (17, 17)], 2, colour)
    c.stroke([(17, 7), (7, 17)], 2, colour)
    return c


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {
        "logoT205_64.png": lambda: logo(1, False),
        "back_logoT205_64.png": lambda: logo(1, True),
        "logoT410_128.png": lambda: logo(2, False),
        "back_logoT410_128.png": lambda: logo(2, True),
    }
    glyph_colours = {"close": (0x0A, 0x21, 0x32), "close_hover": (0x87, 0xA7, 0xF0),
                     "back_close": WHITE, "back_close_hover": (0x30, 0x82, 0xFF)}
    for stem, colour in glyph_colours.items():
        pictures["%s24_24.png" % stem] = lambda colour=colour: close_glyph(1, colour)
        pictures["%s48_48.png" % stem] = lambda colour=colour: close_glyph(2, colour)
    for name, draw in sorted(pictures.items()):
        canvas = draw()
        write_png(os.path.join(out, name), canvas.width, canvas.height, canvas.rgba())
        print(name, canvas.width, "x", canvas.height)


if __name__ == "__main__":
    main()
