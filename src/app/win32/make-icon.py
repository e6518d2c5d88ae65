#!/usr/bin/env python3
"""Writes Thrumlet.ico: 48, 32, 24 and 16 pixels in 4-bit, 8-bit and 32-bit colour, plus a
256-pixel PNG image. The pictures come from data/icons/<size>/thrumlet.png when present, else
from a simple drawing; ImageMagick's convert does the drawing and the scaling.

    src/app/win32/make-icon.py [output.ico]
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SIZES = [48, 32, 24, 16]

# The 16 colours every display can show; a 4-bit image is quantised to them.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# 6x6x6 colour cube and 40 greys for 8-bit images with more than 256 colours.
CUBE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
CUBE += [(round(i * 255 / 41),) * 3 for i in range(1, 41)]


def convert(*args):
    return subprocess.run(["convert", *args], check=True, capture_output=True).stdout


def source_for(size, workdir):
    """The best picture to scale down to size: the project's own icon of that size or larger."""
    for candidate in [size] + [s for s in (24, 32, 48, 64, 128, 256) if s > size]:
        path = os.path.join(ROOT, "data", "icons", str(candidate), "thrumlet.png")
        if os.path.exists(path):
            return path
    drawing = os.path.join(workdir, "drawing.png")
    if not os.path.exists(drawing):
        # A gamepad with two sound waves above it.
        convert("-size", "256x256", "xc:none",
                "-fill", "#1f4e8c", "-draw", "roundrectangle 20,110 236,220 50,50",
                "-fill", "#ffffff", "-draw", "circle 70,165 70,140",
                "-draw", "rectangle 160,155 210,175", "-draw", "rectangle 175,140 195,190",
                "-fill", "none", "-stroke", "#e8772e", "-strokewidth", "16",
                "-draw", "path 'M 68,80 Q 128,20 188,80'", "-draw", "path 'M 98,95 Q 128,65 158,95'",
                "png32:" + drawing)
    return drawing


def rgba(source, size):
    raw = convert(source, "-background", "none", "-resize", f"{size}x{size}", "-gravity",
                  "center", "-extent", f"{size}x{size}", "-depth", "8", "rgba:-")
    return [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]


def nearest(palette, colour):
    r, g, b = colour
    return min(range(len(palette)),
               key=lambda i: (palette[i][0] - r) ** 2 + (palette[i][1] - g) ** 2 +
               (palette[i][2] - b) ** 2)


def rows_bottom_up(size, row_bytes):
    return b"".join(row_bytes(y) for y in reversed(range(size)))


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def dib(size, pixels, bits):
    opaque = [p[3] >= 128 for p in pixels]
    if bits == 32:
        palette = []
        xor = rows_bottom_up(size, lambda y: b"".join(
            bytes((p[2], p[1], p[0], p[3])) for p in pixels[y * size:(y + 1) * size]))
    else:
        if bits == 4:
            palette = VGA
        else:
            colours = sorted({p[:3] for p, o in zip(pixels, opaque) if o})
            palette = colours if len(colours) <= 256 else CUBE
            palette = palette + [(0, 0, 0)] * (256 - len(palette))
        cache = {}
        index = [cache.setdefault(p[:3], nearest(palette, p[:3])) if o else 0
                 for p, o in zip(pixels, opaque)]
        if bits == 4:
            def row(y):
                line = index[y * size:(y + 1) * size] + [0]
                return pad4(bytes((line[x] << 4) | line[x + 1] for x in range(0, size, 2)))
        else:
            def row(y):
                return pad4(bytes(index[y * size:(y + 1) * size]))
        xor = rows_bottom_up(size, row)
    mask = rows_bottom_up(size, lambda y: pad4(bytes(
        sum((0 if opaque[y * size + x + bit] else 1) << (7 - bit)
            for bit in range(8) if x + bit < size) for x in range(0, size, 8))))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, len(xor) + len(mask),
                         0, 0, len(palette), 0)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + colours + xor + mask


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                                "Thrumlet.ico")
    images = []  # (size, colour count, bits, data)
    with tempfile.TemporaryDirectory() as workdir:
        png = convert(source_for(256, workdir), "-background", "none", "-resize", "256x256",
                      "png32:-")
        images.append((256, 0, 32, png))
        for bits in (32, 8, 4):
            for size in SIZES:
                pixels = rgba(source_for(size, workdir), size)
                images.append((size, 16 if bits == 4 else 0, bits, dib(size, pixels, bits)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, count, bits, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, count, 0, 1, bits,
                                 len(data), offset)
        offset += len(data)
    with open(output, "wb") as ico:
        ico.write(directory + b"".join(image[3] for image in images))


if __name__ == "__main__":
    main()
