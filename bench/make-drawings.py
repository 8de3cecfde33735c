#!/usr/bin/env python3
"""Writes a large random drawing for the scale benchmarks: COUNT rectangles and paths on a
1920x1080 canvas, filled with flat colours and with linear and radial gradients, many of them
stroked. The same count and seed always give the same file.

    bench/make-drawings.py COUNT OUT.svg [--seed N]

About 95 bytes a shape: 50,000 shapes make a file of about 4.7 MB.
"""
import argparse
import random

W, H = 1920, 1080
GRADIENTS = 48


def colour(rng):
    return "#%02x%02x%02x" % (rng.randrange(256), rng.randrange(256), rng.randrange(256))


def gradients(rng):
    out = []
    for i in range(GRADIENTS):
        stops = "".join(
            '<stop offset="%.2f" stop-color="%s"/>' % (o, colour(rng)) for o in (0, 0.5, 1))
        if i % 2 == 0:
            out.append('<linearGradient id="g%d" x1="0" y1="0" x2="%.2f" y2="1">%s</linearGradient>'
                       % (i, rng.random(), stops))
        else:
            out.append('<radialGradient id="g%d" cx="0.5" cy="0.5" r="0.6">%s</radialGradient>'
                       % (i, stops))
    return out


def paint(rng):
    if rng.random() < 0.35:
        return "url(#g%d)" % rng.randrange(GRADIENTS)
    return colour(rng)


def stroke(rng):
    if rng.random() < 0.5:
        return ' stroke="%s" stroke-width="%.1f"' % (colour(rng), rng.uniform(0.5, 4))
    return ""


def shape(rng):
    x, y = rng.uniform(-40, W), rng.uniform(-40, H)
    size = rng.uniform(4, 90)
    if rng.random() < 0.5:
        return '<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"%s/>' % (
            x, y, size, size * rng.uniform(0.4, 1.6), paint(rng), stroke(rng))
    points = []
    for i in range(rng.randrange(3, 6)):
        px, py = x + rng.uniform(0, size), y + rng.uniform(0, size)
        if i == 0:
            points.append("M%.0f %.0f" % (px, py))
        elif rng.random() < 0.5:
            points.append("Q%.0f %.0f %.0f %.0f" % (px + rng.uniform(-20, 20), py + rng.uniform(-20, 20), px, py))
        else:
            points.append("L%.0f %.0f" % (px, py))
    return '<path d="%sZ" fill="%s"%s/>' % ("".join(points), paint(rng), stroke(rng))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", type=int)
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with open(args.out, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
                % (W, H, W, H))
        f.write("<defs>%s</defs>\n" % "".join(gradients(rng)))
        for _ in range(args.count):
            f.write(shape(rng))
            f.write("\n")
        f.write("</svg>\n")


if __name__ == "__main__":
    main()
