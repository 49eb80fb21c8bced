#!/usr/bin/env python3
"""Writes the input LUT presets and their manifest, presets.json.

Each preset is computed from the published formulas of its standard, so the
files are reproducible byte for byte: run `python3 generate.py` in this folder
and commit the result. Values are written with six decimals.
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def bt709_oetf(l):
    # ITU-R BT.709-6, 1.2: linear scene light to the video signal.
    return 4.5 * l if l < 0.018 else 1.099 * l ** 0.45 - 0.099


def bt709_inverse_oetf(v):
    return v / 4.5 if v < 0.081 else ((v + 0.099) / 1.099) ** (1 / 0.45)


def srgb_encode(l):
    # IEC 61966-2-1.
    return 12.92 * l if l <= 0.0031308 else 1.055 * l ** (1 / 2.4) - 0.055


def srgb_decode(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


# ITU-R BT.2087-0, linear BT.2020 RGB to linear BT.709 RGB.
BT2020_TO_BT709 = (
    (1.6605, -0.5876, -0.0728),
    (-0.1246, 1.1329, -0.0083),
    (-0.0182, -0.1006, 1.1187),
)


def clip(x):
    return min(1.0, max(0.0, x))


def row(r, g, b):
    return "%.6f %.6f %.6f\n" % (r, g, b)


def write_1d(name, title, size, f):
    lines = ['TITLE "%s"\n' % title, "LUT_1D_SIZE %d\n" % size]
    for i in range(size):
        v = f(i / (size - 1))
        lines.append(row(v, v, v))
    return name + ".cube", "".join(lines)


def write_rec2020_to_rec709(name, title, size):
    lines = ['TITLE "%s"\n' % title, "LUT_3D_SIZE %d\n" % size]
    # Red changes fastest, then green, then blue.
    for bi in range(size):
        for gi in range(size):
            for ri in range(size):
                lin = [bt709_inverse_oetf(c / (size - 1)) for c in (ri, gi, bi)]
                out = [clip(sum(m * c for m, c in zip(coeffs, lin))) for coeffs in BT2020_TO_BT709]
                lines.append(row(*(bt709_oetf(c) for c in out)))
    return name + ".cube", "".join(lines)


PRESETS = {
    "linear-to-rec709": write_1d("linear-to-rec709", "Linear to Rec.709", 1024, bt709_oetf),
    "rec709-to-linear": write_1d("rec709-to-linear", "Rec.709 to Linear", 1024, bt709_inverse_oetf),
    "linear-to-srgb": write_1d("linear-to-srgb", "Linear to sRGB", 1024, srgb_encode),
    "srgb-to-linear": write_1d("srgb-to-linear", "sRGB to Linear", 1024, srgb_decode),
    "rec2020-to-rec709": write_rec2020_to_rec709("rec2020-to-rec709", "Rec.2020 to Rec.709", 17),
}


def main():
    manifest = {}
    for name, (file_name, text) in sorted(PRESETS.items()):
        with open(os.path.join(HERE, file_name), "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        manifest[name] = file_name
    with open(os.path.join(HERE, "presets.json"), "w", encoding="utf-8", newline="\n") as out:
        json.dump(manifest, out, indent=2, sort_keys=True)
        out.write("\n")


if __name__ == "__main__":
    main()
