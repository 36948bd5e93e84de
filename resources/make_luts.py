#!/usr/bin/env python3
"""Writes the four built-in grades as 33-point .cube files next to this script.

Each grade maps an sRGB-encoded colour to an sRGB-encoded colour; the cube is sampled with the
red index fastest, as the LUT library and the colour cube read it. Run it again after changing a
grade and look at the result before committing.
"""
import colorsys
import os

SIZE = 33


def clamp(x):
    return 0.0 if x < 0 else 1.0 if x > 1 else x


def mix(a, b, t):
    return a + (b - a) * t


def smoothstep(x):
    x = clamp(x)
    return x * x * (3 - 2 * x)


def luma(r, g, b):
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def saturate(rgb, amount):
    l = luma(*rgb)
    return tuple(l + (c - l) * amount for c in rgb)


def split_tone(rgb, shadow, highlight, l):
    """Adds a tint to the shadows and another to the highlights, weighted by luma."""
    ws = (1 - l) ** 1.5
    wh = l ** 1.5
    return tuple(c + s * ws + h * wh for c, s, h in zip(rgb, shadow, highlight))


def pull_hue(h, centre, width, strength):
    """Moves hue h (0..1) toward centre when it lies within width of it, softly at the edges."""
    d = (h - centre + 0.5) % 1.0 - 0.5
    if abs(d) >= width:
        return h
    w = strength * (1 - abs(d) / width)
    return (h - d * w) % 1.0


def velva_pastel(r, g, b):
    # Soft and airy: lifted blacks, tamed highlights, gentle saturation, lavender shadows and
    # peach highlights.
    rgb = saturate((r, g, b), 0.62)
    rgb = tuple(0.1 + 0.84 * c for c in rgb)
    l = luma(*rgb)
    rgb = split_tone(rgb, (0.05, -0.01, 0.08), (0.05, 0.015, -0.005), l)
    mid = 1 - abs(2 * l - 1)
    rgb = (rgb[0] + 0.03 * mid, rgb[1] - 0.005 * mid, rgb[2] + 0.02 * mid)
    return tuple(clamp(c) for c in rgb)


def moonrise(r, g, b):
    # Dusk: a slightly darker, faded picture with blue-violet shadows and amber highlights.
    rgb = tuple(c ** 1.12 * 0.95 for c in (r, g, b))
    rgb = saturate(rgb, 0.72)
    l = luma(*rgb)
    ws, wh = (1 - l) ** 1.2, l ** 1.3
    tint = ((-0.07, -0.03, 0.13), (0.1, 0.045, -0.08))
    rgb = tuple(c + s * ws + h * wh for c, s, h in zip(rgb, *tint))
    rgb = tuple(0.06 + 0.92 * c for c in rgb)
    return tuple(clamp(c) for c in rgb)


def noir(r, g, b):
    # Black and white with a red-leaning channel mix and a firm S-curve; deep but not crushed
    # blacks, a barely cool paper tone.
    l = clamp(0.36 * r + 0.54 * g + 0.10 * b)
    l = mix(l, smoothstep(l), 0.65)
    l = clamp((l - 0.02) / 0.98)
    return (clamp(l * 0.99), clamp(l), clamp(l * 1.012 + 0.004))


def teal_orange(r, g, b):
    # Warm skin against cool surroundings: orange-ish hues gather at orange and gain a little
    # saturation, greens to blues gather at teal; teal shadows, warm highlights, a mild S-curve.
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    orange, teal = 28 / 360, 188 / 360
    h2 = pull_hue(h, orange, 45 / 360, 0.45)
    near_orange = h2 != h or abs((h - orange + 0.5) % 1.0 - 0.5) < 1e-9
    h2 = pull_hue(h2, teal, 110 / 360, 0.5)
    s2 = clamp(s * (1.12 if near_orange else 0.95))
    rgb = colorsys.hsv_to_rgb(h2, s2, v)
    l = luma(*rgb)
    ws, wh = (1 - l) ** 0.9, l ** 1.6
    tint = ((-0.11, 0.035, 0.075), (0.08, 0.02, -0.07))
    rgb = tuple(c + s * ws + h * wh for c, s, h in zip(rgb, *tint))
    rgb = tuple(mix(c, smoothstep(c), 0.4) for c in rgb)
    return tuple(clamp(c) for c in rgb)


GRADES = {
    "velva-pastel": velva_pastel,
    "moonrise": moonrise,
    "noir": noir,
    "teal-orange": teal_orange,
}


def write(name, grade):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".cube")
    lines = [f'TITLE "{name}"', f"# Tavelin built-in grade, {SIZE}-point", f"LUT_3D_SIZE {SIZE}",
             "DOMAIN_MIN 0.0 0.0 0.0", "DOMAIN_MAX 1.0 1.0 1.0"]
    n = SIZE - 1
    for bi in range(SIZE):
        for gi in range(SIZE):
            for ri in range(SIZE):
                out = grade(ri / n, gi / n, bi / n)
                lines.append(" ".join(f"{c:.6f}" for c in out))
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    for grade_name, fn in GRADES.items():
        write(grade_name, fn)
