#!/usr/bin/env python3
"""Makes examples/particles.png: a 128 x 128 8-bit grey image of Gaussian particles.

A synthetic particle image, like those of particle image velocimetry: bright round spots of
random position, size and brightness on a dark background. Particles wrap around the borders,
so the image is periodic, as the estimator's default border condition assumes.

Deterministic (fixed seed, Python's own generator, no third-party module):
    python3 tools/make_particle_image.py [output.png]
"""
import math
import random
import struct
import sys
import zlib

SIZE = 128          # width and height, pixels
PARTICLES = 900     # number of particles
SEED = 20261213
BACKGROUND = 12.0   # grey level between particles


def particle_image():
    rng = random.Random(SEED)
    img = [[BACKGROUND] * SIZE for _ in range(SIZE)]
    for _ in range(PARTICLES):
        cx, cy = rng.uniform(0, SIZE), rng.uniform(0, SIZE)
        sigma = rng.uniform(0.7, 1.4)       # particle radius, pixels
        peak = rng.uniform(80.0, 230.0)     # particle brightness
        reach = int(math.ceil(3 * sigma))
        for dy in range(-reach, reach + 1):
            for dx in range(-reach, reach + 1):
                x, y = int(cx) + dx, int(cy) + dy
                r2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
                img[y % SIZE][x % SIZE] += peak * math.exp(-r2 / (2 * sigma * sigma))
    return [[min(255, int(round(v))) for v in row] for row in img]


def png_bytes(rows):
    """An 8-bit greyscale PNG of the given rows (no filtering)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "examples/particles.png"
    with open(out, "wb") as f:
        f.write(png_bytes(particle_image()))
